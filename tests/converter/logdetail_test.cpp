// Detail text of each packet type, compared byte for byte with expected
// files. Packets are built by hand here: the bodies are blank text with the
// fields each case needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "kv_test.h"
#include "logdetail.h"

namespace {

using kvtest::capture;
using kvtest::expect_fixture;

// Blank text after the first sixteen bytes of the header.
struct Packet : kvtest::RawPacket {
    explicit Packet(const char* type) : RawPacket(type, ' ') {}
};

// Base packet for the event header and trailer tests, which change single fields of their own
// copy. Row fields lie in parallel arrays, each with its own stride: row i has its bit weight at
// 160 + 8 * i and its gain code at 416 + i. Byte 22 stays blank (0x20), which leaves bit 0x04
// clear and so numbers the rows from 1.
Packet eh_standard() {
    Packet p("EH");
    p.text(57, "23CAB12").text(64, "Main stream").text(88, "100 EVT ");
    p.text(96, "2008123140509250").text(112, "2008123140500000");
    p.text(128, "2008123140610000").text(144, "2008123140615000");
    const char* bw[3] = {"1.589uV ", "2.000uV ", "0.5mV   "};
    for (int i = 0; i < 3; ++i) {
        p.text(160 + 8 * i, bw[i]);
        // The middle row leaves this field blank while its neighbours fill it, so the fixture
        // covers both cases.
        p.text(288 + 8 * i, i == 1 ? "        " : "1.600uV ");
        p.text(464 + 4 * i, "HNZ ");
        p.text(544 + 6 * i, "2.500 ");
        p.text(656 + 3 * i, "ab");
    }
    // gains: '8' shows 100, 'A' 3.98 rounded, a blank takes the next
    // non-blank code (row 3's 'C'), a letter that is no hex digit shows '?'.
    p.text(416, "8A C");
    // Row 4, counting from 0: its bit weight is at 192 and its gain code at 420. The letter 'Z' is
    // the case that shows '?'.
    p.text(160 + 8 * 4, "9.000uV ").text(420, "Z");
    // row 5: everything but the bit weight; not shown
    p.text(288 + 8 * 5, "1.000uV ").text(421, "1").text(544 + 30, "1.000 ");
    p.text(432, "3344").text(448, "2211").text(528, "2222").text(640, "GGGG");
    p.text(860, "05")
        .text(862, "Station comment text")
        .text(902, "FIR2")
        .text(918, "N 19 25.500W 99 08.250  2240");
    return p;
}

TEST(LogDetail, EventHeaderStandardForm) {
    expect_fixture("logdetail/eh_standard.txt", capture([](FILE* f) { log_eh_et(f, eh_standard().b); }));
}

TEST(LogDetail, EventTrailerSecondBlockQxr) {
    Packet p = eh_standard();
    std::memcpy(p.b, "ET", 2);
    p.b[22] = 0x04;          // second block: rows 17..
    p.text(88, "200.0000");  // 8-character rate, no trigger type
    p.b[57] = '7';           // unknown time source
    p.text(954, "000012").text(960, "QV1.02  QF433.92QID00017QS-north");
    p.text(992, "QSENS-01QR-south").text(1012, "0015").text(1016, "02").text(1018, "0003");
    expect_fixture("logdetail/et_block2_qxr.txt", capture([&](FILE* f) { log_eh_et(f, p.b); }));
}

TEST(LogDetail, EventHeaderShortFormBelow58Bytes) {
    Packet p("EH");
    p.bytes(12, {0x00, 0x57});
    p.text(24, "0123456789012345678901234567890123456789");
    EXPECT_EQ(capture([&](FILE* f) { log_eh_et(f, p.b); }), "0123456789012345678901234567890\r\n");
    Packet q("EH");
    q.bytes(12, {0x00, 0x58});
    EXPECT_NE(capture([&](FILE* f) { log_eh_et(f, q.b); }).find("Channel Info"), std::string::npos);
}

TEST(LogDetail, FirstBlockFlagOtherBitsNumberFromOne) {
    Packet p = eh_standard();
    // Sets a bit other than 0x04, the one that makes the rows start at 17, so the first row must
    // still be numbered 1.
    p.b[22] = 0x10;
    std::string got = capture([&](FILE* f) { log_eh_et(f, p.b); });
    EXPECT_NE(got.find("    Chn  1(ab ) : "), std::string::npos);
}

TEST(LogDetail, GainCodeWhiteSpaceStopsAtPacketEnd) {
    // Last row's code blank and everything after it blank up to the end.
    Packet p = eh_standard();
    // Row 15 is the last of 16, with its bit weight at 280 and its gain code at 431. The blank
    // code makes the search for a non-blank one run on beyond the gain codes.
    p.text(160 + 8 * 15, "1.000uV ").b[431] = ' ';
    // Clears the texts eh_standard placed from 432 on. Otherwise the search would stop at the
    // "3344" there and never reach the packet's end.
    std::memset(p.b + 432, ' ', 1024 - 432);
    std::string got = capture([&](FILE* f) { log_eh_et(f, p.b); });
    EXPECT_NE(got.find("    Chn 16(   ) : 1.000uV" + std::string(18, ' ') + "?  "), std::string::npos) << got;
}

TEST(LogDetail, NetworkHeaderAndTrailer) {
    Packet nh("NH");
    nh.text(64, "Network stream").text(88, "50  TIM ");
    nh.text(96, "2008123140509250").text(112, "2008123140500000");
    nh.text(128, "2008123140610000").text(144, "2008123140615000");
    Packet nt = nh;
    std::memcpy(nt.b, "NT", 2);
    nt.text(88, "50.00000").text(960, "CV1.00  CF433.92CID00001CSITE-A CF433.00CSITE-B ");
    nt.text(1012, "0007").text(1016, "01").text(1018, "0002");
    expect_fixture("logdetail/nh_nt.txt", capture([&](FILE* f) {
                       log_nh_nt(f, nh.b);
                       log_nh_nt(f, nt.b);
                   }));
}

TEST(LogDetail, StationConfiguration) {
    Packet p("SC");
    p.text(16, "07Experiment seven").text(42, "Comment on the experiment");
    p.text(82, "0042Station forty-two").text(110, "On the hill");
    p.text(150, "DAS-9000").text(162, "SN-12345").text(174, "20081231405000");
    p.text(188, "GPS ").text(192, "CLK-778");
    size_t e = 202;  // first description
    p.text(e, "01Vertical  0         90        0.0       0.0       1.5       M   M   x1  ");
    p.text(e + 74, "AC-7/1      S/N 5511    First channel comment").text(e + 138, "2.500000");
    // second description skipped (blank first byte), third shown
    p.text(202 + 2 * 146, "03East").zero(202 + 2 * 146 + 6, 1);
    expect_fixture("logdetail/sc.txt", capture([&](FILE* f) { log_sc(f, p.b); }));
}

// Fills stream k, a 230-byte block from 16 + 230 * k. k must be 0 to 3: the fourth block ends at
// 936 and a fifth would run past the packet.
void ds_stream(Packet& p, int k, const char* no, const char* trig) {
    size_t e = 16 + 230 * size_t(k);
    p.text(e, no).text(e + 2, "Stream name").text(e + 26, "YYY YYY         ");
    p.text(e + 42, "100 C2").text(e + 64, trig);
    // Running letters fill the 162 bytes behind the trigger type, up to the block's end at 230, so
    // a field read at a wrong offset or width shows different letters in the fixture. The channel
    // flags must be written afterwards, since they replace the first 16 letters.
    for (size_t i = 0; i < 162; ++i) p.b[e + 68 + i] = uint8_t('A' + (i % 26));
    std::memcpy(p.b + e + 68, "Y Y Y           ", 16);
}

TEST(LogDetail, DataStreamEveryTriggerType) {
    Packet a("DS"), b("DS"), c("DS");
    ds_stream(a, 0, "01", "EVT ");
    ds_stream(a, 1, "02", " tim");
    ds_stream(a, 2, "03", "LEV ");
    ds_stream(a, 3, "04", "con ");
    ds_stream(b, 0, "05", "EXT ");
    ds_stream(b, 1, "06", "rad ");
    ds_stream(b, 2, "07", "CRS ");
    ds_stream(b, 3, "08", "TML ");
    // Tim with a capital matches nothing; a blank first byte is skipped.
    ds_stream(c, 0, "09", "Tim ");
    ds_stream(c, 1, " 0", "EVT ");
    // A fifth description would start at 936 and run past the packet: not
    // shown, whatever its first byte.
    c.b[936] = '1';
    expect_fixture("logdetail/ds.txt", capture([&](FILE* f) {
                       log_ds(f, a.b);
                       log_ds(f, b.b);
                       log_ds(f, c.b);
                   }));
}

TEST(LogDetail, CalibrationStepOnlyWhenOn) {
    Packet on("CD"), off("CD");
    for (Packet* p : {&on, &off}) {
        p->text(16, "20081231405000").text(30, "00010000").text(38, "0003").text(42, "00000060");
        p->text(54, "00000010").text(62, "00000020").text(70, "00000030").text(78, "OUT1");
    }
    on.text(50, "on  ");
    off.text(50, "OFF ");
    expect_fixture("logdetail/cd.txt", capture([&](FILE* f) {
                       log_cd(f, on.b);
                       log_cd(f, off.b);
                   }));
}

TEST(LogDetail, OperatingModeWakeSequences) {
    Packet p("OM");
    p.text(16, "ONCT12T").b[23] = 'D';
    p.text(24, "YN50").text(28, "0030").text(32, "NYOT");
    p.text(48 + 64 * 2, "03081231405000000060000120").text(48 + 64 * 2 + 26, "05");
    p.text(48 + 64 * 7, "08").zero(48 + 64 * 7 + 2, 12);
    expect_fixture("logdetail/om.txt", capture([&](FILE* f) { log_om(f, p.b); }));
    Packet none("OM");
    std::string got = capture([&](FILE* f) { log_om(f, none.b); });
    EXPECT_EQ(got.substr(got.size() - 34), "     Wake Sequence Information\r\n\r\n");
}

TEST(LogDetail, AuxiliaryData) {
    Packet p("AD");
    p.text(18, "YY  Y          Y").text(34, "0.010000").text(42, "16").text(44, "00001000");
    expect_fixture("logdetail/ad.txt", capture([&](FILE* f) { log_ad(f, p.b); }));
}

// Writes the low n bytes of v, highest byte first: a v of 80 with n = 2 gives 00 50. Directory
// fields are binary, unlike the text and BCD fields of the other packets.
void be(Packet& p, size_t at, uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) p.b[at++] = uint8_t(v >> (8 * i));
}

TEST(LogDetail, DirectoryEntriesAndTimes) {
    Packet p("DR");
    p.zero(16, 1024 - 16);
    be(p, 16, 2000, 4);
    be(p, 20, 4001, 4);
    p.b[25] = 1;  // sectors: locations halved
    be(p, 26, 2, 2);
    be(p, 28, 77, 4);
    size_t e = 32;
    be(p, e, 76, 4);
    p.b[e + 4] = 1;
    p.b[e + 5] = 2;
    be(p, e + 6, 80, 2);
    be(p, e + 8, 0x9C2A, 2);
    be(p, e + 10, 12, 2);
    p.b[e + 12] = 1;
    p.b[e + 13] = 0;
    be(p, e + 14, 1, 2);
    std::memcpy(p.b + e + 16, "MAIN", 4);  // short name: padded to 8
    std::memcpy(p.b + e + 24, "EVT ", 4);
    be(p, e + 28, 24u << 25, 4);  // 2008:001:00:00:00
    be(p, e + 48, 7, 2);
    be(p, e + 32, (24u << 25) | (122u * 86400 + 14 * 3600 + 5 * 60 + 9), 4);
    be(p, e + 50, 250, 2);
    be(p, e + 56, 1234, 2);  // zero word: no value
    be(p, e + 58, 0xC2, 2);
    be(p, e + 60, 5, 4);
    be(p, e + 64, 300, 4);
    be(p, e + 68, 0, 4);
    e += 80;
    be(p, e, 77, 4);
    be(p, e + 6, 72, 2);
    be(p, e + 60, 0xFFFFFFFFu, 4);  // wraps past 2^32
    expect_fixture("logdetail/dr.txt", capture([&](FILE* f) { log_dr(f, p.b); }));
}

TEST(LogDetail, DirectoryEntriesStayInsidePacket) {
    // Zero entry length: the same entry again for each count; the entry
    // count runs far past what fits, so listing stops at the packet's end.
    Packet z("DR");
    z.zero(16, 1024 - 16);
    be(z, 26, 3, 2);
    std::string got = capture([&](FILE* f) { log_dr(f, z.b); });
    size_t n = 0;
    for (size_t at = 0; (at = got.find("Entry Number", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 4u);  // "Last Entry Number" and three entries

    Packet big("DR");
    big.zero(16, 1024 - 16);
    be(big, 26, 65535, 2);
    for (size_t e = 32; e + 8 <= 1024; e += 100) be(big, e + 6, 100, 2);
    got = capture([&](FILE* f) { log_dr(f, big.b); });
    n = 0;
    for (size_t at = 0; (at = got.find("      Entry Number", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 10u);  // 32, 132, ... 932; 1032 would not fit

    // A second entry ending exactly at the packet's end is listed; one
    // starting a byte later is not.
    for (unsigned second : {952u, 953u}) {
        Packet edge("DR");
        edge.zero(16, 1024 - 16);
        be(edge, 26, 2, 2);
        be(edge, 32 + 6, uint16_t(second - 32), 2);
        be(edge, second, 4242, 4);
        got = capture([&](FILE* f) { log_dr(f, edge.b); });
        EXPECT_EQ(got.find("      Entry Number                : 4242\r\n") != std::string::npos,
                  second == 952)
            << second;
    }
}

TEST(LogDetail, FileDirectoryWritesNothing) {
    Packet p("FD");
    EXPECT_EQ(capture([&](FILE* f) { log_fd(f, p.b); }), "");
}

TEST(LogDetail, UncalledFormatters) {
    Packet p("EH");
    p.text(58, "2008123140509250").text(74, "2008123140500000").text(90, "2008123140610000");
    p.text(106, "2008123140615000").text(122, "100 EVT ").text(130, "1.589uV 2.000uV ");
    uint8_t rec[48];
    for (int i = 0; i < 48; ++i) rec[i] = uint8_t(i % 4 == 3 ? i / 4 + 1 : 0);
    rec[0] = 0x01;  // first word 16777217
    expect_fixture("logdetail/ehet_dkfmt.txt", capture([&](FILE* f) {
                       log_ehet(f, p.b);
                       log_dk_fmt(f, rec);
                   }));
}

TEST(LogDetail, RandomBodiesStayInsideThePacket) {
    // Under the address sanitizer this catches any read past the packet.
    uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wraparound. The fixed seed makes a
    // failing round repeatable, and callers take the top byte because the low bits of such a
    // generator repeat quickly.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    FILE* sink = std::fopen("/dev/null", "wb");
    ASSERT_NE(sink, nullptr);
    auto* pkt = new uint8_t[1024];  // exactly the packet, nothing after it
    for (int round = 0; round < 500; ++round) {
        for (int i = 0; i < 1024; ++i) pkt[i] = uint8_t(next() >> 24);
        if (round % 3 == 0) std::memset(pkt + 416, ' ', 1024 - 416);  // gain codes run to the end
        // Each formatter gets each body whatever its type bytes say. The list compiles because the
        // functions share one signature, so one with other parameters needs a call of its own.
        for (auto f : {log_eh_et, log_nh_nt, log_sc, log_ds, log_cd, log_om, log_ad, log_dr, log_fd, log_ehet,
                       log_dk_fmt})
            f(sink, pkt);
    }
    delete[] pkt;
    std::fclose(sink);
}

}  // namespace
