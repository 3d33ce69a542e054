// Packet logs: the file header, the summary line of each packet type with
// the pending mark, SH text blocks and hex dumps; then whole runs of the
// converter and what each log file receives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "logs.h"
#include "startup.h"
#include "state.h"
#include "tool_run.h"

namespace {

std::string capture(const std::function<void(FILE*)>& write)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* m = open_memstream(&buf, &len);
    write(m);
    std::fclose(m);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

std::string fixture(const std::string& name)
{
    return testsupport::read_file(std::string(ZARVEK_FIXTURES) + "/logs/" + name);
}

struct Header {
    uint8_t b[1024];
    explicit Header(const char* type)
    {
        std::memset(b, 0, sizeof b);
        std::memcpy(b, type, 2);
        b[3] = 0x08;
        b[4] = 0x9C; b[5] = 0x2A;
        const uint8_t t[6] = {0x12, 0x31, 0x40, 0x50, 0x92, 0x50};
        std::memcpy(b + 6, t, 6);
        b[12] = 0x10; b[13] = 0x24;
        b[14] = 0x00; b[15] = 0x37;
        b[16] = 0x00; b[17] = 0x12;
        b[19] = 0x02;
        b[20] = 0x05; b[21] = 0x00;
        b[23] = 0x16;
    }
};

class Logs : public ::testing::Test {
protected:
    void SetUp() override { state_reset(); }
};

TEST_F(Logs, SummaryLines)
{
    const std::string time = "08:123:14:05:09.250 U:9C2A";
    struct Case {
        const char* type;
        int code;
        std::function<void(Header&)> change;
        std::string line;
    };
    const Case cases[] = {
        {"DT", 3, [](Header&) { Cvt.Blk_cnt = 41; },
         "DT " + time + " E:0012 D:1 C:3 S:0500 F:16 N:0037 B:0000000041\r\n"},
        {"DT", 3, [](Header& h) { h.b[18] = 0x09; h.b[19] = 0x15; Cvt.sign = 5; },
         "DT+" + time + " E:0012 D:10 C:G S:0500 F:16 N:0037 B:0000000000\r\n"},
        {"DT", 3, [](Header& h) { h.b[19] = 0x09; h.b[20] = 0; h.b[21] = 0x07; Cvt.sign = -1; },
         "DT-" + time + " E:0012 D:1 C:A S:0007 F:16 N:0037 B:0000000000\r\n"},
        {"EH", 1, [](Header& h) { h.b[23] = 0xC2; },
         "EH " + time + " E:0012 D:1" + std::string(11, ' ') + " F:C2 N:0037 B:0000000000\r\n"},
        {"NT", 12, [](Header&) {},
         "NT " + time + " E:0012 D:1" + std::string(11, ' ') + " F:16 N:0037 B:0000000000\r\n"},
        {"SC", 5, [](Header& h) { h.b[14] = 0x0A; Cvt.Blk_cnt = 4294967295u; },
         "SC " + time + std::string(27, ' ') + " N:0:37 B:4294967295\r\n"},
        {"FD", 13, [](Header& h) { h.b[4] = 0; h.b[5] = 0; },
         "FD 08:123:14:05:09.250 U:0000" + std::string(27, ' ') + " N:0037 B:0000000000\r\n"},
    };
    for (const Case& k : cases) {
        state_reset();
        Header h(k.type);
        k.change(h);
        EXPECT_EQ(capture([&](FILE* f) { log_head(f, h.b, k.code); }), k.line);
        EXPECT_EQ(Cvt.sign, 0);
    }
}

TEST_F(Logs, MarkShowsOnceOnTheNextLine)
{
    Header h("DT");
    Cvt.sign = 1;
    std::string two = capture([&](FILE* f) {
        log_head(f, h.b, 3);
        log_head(f, h.b, 3);
    });
    EXPECT_EQ(two[2], '+');
    EXPECT_EQ(two[two.find('\n') + 3], ' ');
}

std::string sh_block(const std::string& body, const uint8_t count[2])
{
    Header h("SH");
    std::memcpy(h.b + 24, body.data(), body.size());
    h.b[12] = count[0];
    h.b[13] = count[1];
    return capture([&](FILE* f) { log_block(f, h.b, 4); });
}

// BCD byte count of a text body.
std::string sh_text(const std::string& body)
{
    unsigned n = unsigned(24 + body.size());
    uint8_t c[2] = {uint8_t((n / 1000) << 4 | (n / 100 % 10)), uint8_t((n / 10 % 10) << 4 | (n % 10))};
    return sh_block(body, c);
}

TEST_F(Logs, TextBlocks)
{
    EXPECT_EQ(sh_text("Line one\r\nLine two\n"), "     Line one\r\n     Line two\n     \r\n");
    EXPECT_EQ(sh_text("abc"), "     abc\r\n\r\n");
    EXPECT_EQ(sh_text("ab\rc"), "     ab\rc\n\r\n");
    EXPECT_EQ(sh_text("a\nb\n\nc"), "     a\n     b\n     \n     c\r\n\r\n");
    // 24 bytes: nothing of the body; the header bytes 22-23 decide the end.
    const uint8_t c24[2] = {0x00, 0x24};
    EXPECT_EQ(sh_block("ignored", c24), "     \r\n\r\n");
    // Counts outside 24..1024 are taken as 24 or 1024; a half above 9 ends
    // the number.
    const uint8_t c0[2] = {0x00, 0x00}, c9999[2] = {0x99, 0x99}, c1A[2] = {0x1A, 0x24};
    EXPECT_EQ(sh_block("ignored", c0), "     \r\n\r\n");
    EXPECT_EQ(sh_block("ignored", c1A), "     \r\n\r\n");
    std::string all = sh_block("x", c9999);
    EXPECT_EQ(all.size(), 5u + 1000u + 4u);          // body to byte 1023, CR LF, empty line
}

TEST_F(Logs, HexDump)
{
    Header h("DT");
    for (int i = 24; i < 1024; ++i) h.b[i] = uint8_t(i * 7);
    EXPECT_EQ(capture([&](FILE* f) { log_block(f, h.b, 0); }), fixture("hexdump.txt"));
}

TEST_F(Logs, FileHeader)
{
    setenv("TZ", "UTC", 1);
    tzset();
    ::Run.Sys_time = 1230000000;                       // Tue Dec 23 02:40:00 2008
    std::strcpy(::Run.FileIn, "data/ev01.pkt");
    std::strcpy(::Run.FileIni, "kvu.ini - not found; using defaults");
    std::strcpy(::Run.DirOrg, "/home/obs");
    std::strcpy(::Run.DirOut, "out/");
    std::strcpy(::Run.FileLog, "out/ev01.kvl");
    std::strcpy(::Run.FileQcc, "out/ev01.qcc");
    std::strcpy(::Run.Cmd_line, "kvtext data/ev01.pkt out -p2 -ns -q+");
    ::Run.Path_option = 2;
    ::Run.Name_option = 2;
    ::Run.Qcc_on = 1;
    ::Run.Smp_limit = 120;
    ::Run.Smp_skip = 7;
    ::Run.Smp_rate_cmd = 0.25f;
    EXPECT_EQ(capture(Log_fhdr), fixture("header.txt"));
}

}  // namespace
