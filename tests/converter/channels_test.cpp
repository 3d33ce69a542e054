// Channel records: defaults, event-header entries, trace-file names and the
// count of open files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "channels.h"
#include "kv_test.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"
#include "tracefiles.h"

namespace {

using testsupport::ScratchDir;

class Channels : public ::testing::Test {
protected:
    ScratchDir dir;
    UNITLST_T unit{};
    EVTLST_T ev{};
    std::vector<CHNLST_T*> made;

    void SetUp() override {
        kvtest::fresh_state(dir.path());
        unit.unit_id = 0x1A2B;
        unit.latitude = 19.25;
        unit.longitude = -99.5;
        unit.altitude = 2240;
        ev.unit = &unit;
        ev.unit_id = 0x1A2B;
        ev.event_no = 12;
        ev.lo_channel = 99;
        ev.time_quality = -1;
        std::memcpy(ev.station, "STA01", 6);
        std::memset(ev.chn_info, ' ', sizeof ev.chn_info);
    }
    void TearDown() override {
        for (CHNLST_T* c : made) Chn_free(c);
    }

    CHNLST_T* create(unsigned channel, unsigned stream = 0, const char* time = "2003123101530250") {
        CHNLST_T* c = Chn_create(&ev, channel, ev.event_no, stream, time);
        made.push_back(c);
        return c;
    }
    std::string name_of(const CHNLST_T* c) const {
        return std::string(c->file_name).substr(dir.path().size() + 1);
    }
    // Runs f, which must end the run; returns the status and what it printed.
    template <class F>
    int status_of(F f, std::string* out) {
        ::testing::internal::CaptureStdout();
        int status = 0;
        try {
            f();
        } catch (const KvExit& e) {
            status = e.status;
        }
        std::fflush(stdout);
        *out = ::testing::internal::GetCapturedStdout();
        return status;
    }
};

TEST_F(Channels, DefaultsOfANewRecord) {
    ::Run.Smp_skip = 150;
    for (unsigned n = 0; n < 9; ++n) {
        CHNLST_T* c = create(n);
        EXPECT_EQ(c->axis, "ZNEZNEZNE"[n]) << n;
        EXPECT_EQ(c->bits, 24);
        EXPECT_EQ(c->band, ' ');
        EXPECT_EQ(c->inst_type, ' ');
        EXPECT_EQ(c->skip_left, 150u);
        EXPECT_EQ(c->channel, n);
        EXPECT_EQ(c->event_no, 12);
        EXPECT_EQ(c->unit_id, 0x1A2B);
        EXPECT_EQ(c->event, &ev);
        EXPECT_EQ(c->unit, &unit);
        EXPECT_DOUBLE_EQ(c->latitude, 19.25);
        EXPECT_DOUBLE_EQ(c->longitude, -99.5);
        EXPECT_DOUBLE_EQ(c->altitude, 2240);
        EXPECT_EQ(c->file, nullptr);
        EXPECT_EQ(c->file_made, 0);
    }
    // No file is created by the record itself.
    EXPECT_TRUE(dir.list().empty());
}

TEST_F(Channels, TraceFileNames) {
    EXPECT_EQ(name_of(create(2)), "2003123101530250_STA01_1_3.atr");
    EXPECT_EQ(name_of(create(15)), "2003123101530250_STA01_1_10.atr");
    EXPECT_EQ(name_of(create(0, 1)), "2003123101530250_STA01_2_1.atr");
}

TEST_F(Channels, PathOptionSubdirectories) {
    struct Case {
        unsigned option;
        const char* sub;
    } cases[] = {
        {0, ""}, {1, "2003_123/"}, {2, "2003_123/10/"}, {3, "2003_123/10_15/"}, {4, "2003_123/10_15_30/"},
        {5, ""},
    };
    for (const Case& k : cases) {
        char out[32];
        unsigned n = Chn_path_part(out, "2003123101530250", k.option);
        EXPECT_STREQ(out, k.sub) << k.option;
        EXPECT_EQ(n, std::strlen(k.sub));
    }
    // The directory is made when the record is created.
    ::Run.Path_option = 4;
    CHNLST_T* c = create(0);
    EXPECT_EQ(name_of(c), "2003_123/10_15_30/2003123101530250_STA01_1_1.atr");
    EXPECT_TRUE(dir.exists("2003_123/10_15_30"));
}

TEST_F(Channels, NameOptionParts) {
    struct Case {
        unsigned option;
        const char* station;
        const char* part;
    } cases[] = {
        {0, "STA01", "STA01"},
        {0, "AB CD", "AB_CD"},
        {0, "     ", "01A2B"},
        {1, "STA01", "01A2B"},
        {7, "STA01", "01A2B"},
        {2, "STA01", "STA01"},
        {2, "     ", "_____"},
        // Bytes that could leave the directory or make odd names.
        {0, "../x/", ".._x_"},
        {0, "A/B\x01\x7f", "A_B__"},
        {2, "AB", "AB___"},
        {0, "", "01A2B"},
        {0, "  ", "01A2B"},
        {2, "", "_____"},
        {0, "\xe9t\xe9  ", "_t___"},
    };
    for (const Case& k : cases) {
        char out[8];
        EXPECT_EQ(Chn_name_part(out, k.station, 0x1A2B, k.option), 5u);
        EXPECT_STREQ(out, k.part) << k.option << " '" << k.station << "'";
    }
}

TEST_F(Channels, HostileTimeTextStaysInItsDirectory) {
    // Time texts of gathered files come from event headers: no field may
    // name "..", and no '/' may enter.
    char out[32];
    Chn_path_part(out, "../..../../../..", 4);
    EXPECT_STREQ(out, "________/________/");
    Chn_path_part(out, "2003123", 2);
    EXPECT_STREQ(out, "2003_123/__/");
    Chn_path_part(out, "2003:?;10", 2);
    EXPECT_STREQ(out, "2003_:?;/10/");
}

TEST_F(Channels, UniqueNameTakesTheFirstFreeCandidate) {
    for (const char* taken : {"2003123101530250_STA01_1_3.atr", "2003123101530250_STA01_1A3.atr",
                              "2003123101530250_STA01_1B3.atr"})
        dir.write(taken, "x");
    EXPECT_EQ(name_of(create(2)), "2003123101530250_STA01_1C3.atr");
    // The 25th candidate is used when it alone is free.
    for (char c = 'C'; c <= 'W'; ++c) dir.write(std::string("2003123101530250_STA01_1") + c + "3.atr", "x");
    EXPECT_EQ(name_of(create(2)), "2003123101530250_STA01_1X3.atr");
    // Two-digit stream: index 24 is the stream's second digit.
    dir.write("2003123101530250_STA01_12_1.atr", "x");
    EXPECT_EQ(name_of(create(0, 11)), "2003123101530250_STA01_1A_1.atr");
}

TEST_F(Channels, AllCandidatesTakenEndsWithStatus23) {
    dir.write("2003123101530250_STA01_1_3.atr", "x");
    for (char c = 'A'; c <= 'X'; ++c) dir.write(std::string("2003123101530250_STA01_1") + c + "3.atr", "x");
    std::string out;
    EXPECT_EQ(status_of([&] { create(2); }, &out), 23);
    EXPECT_EQ(out, "\n\nERROR!!!!!\n   Unable to create an unique filename.");
    // 'Y' is never tried: with it free the run still stops.
    EXPECT_FALSE(dir.exists("2003123101530250_STA01_1Y3.atr"));
}

TEST_F(Channels, TooLongNameIsRefusedBeforeAnyDirectory) {
    // 100 + 18 + 26 + 4 characters: more than 131.
    std::string deep = dir.path() + "/" + std::string(99 - dir.path().size(), 'd');
    ASSERT_EQ(deep.size(), 100u);
    std::snprintf(::Run.DirOut, sizeof ::Run.DirOut, "%s/", deep.c_str());
    ::Run.Path_option = 4;
    std::string out;
    EXPECT_EQ(status_of([&] { create(0); }, &out), 23);
    EXPECT_NE(out.find("File name too long (more than 131 characters): '" + deep +
                       "/2003_123/10_15_30/2003123101530250_STA01_1_1.atr'"),
              std::string::npos)
        << out;
    EXPECT_TRUE(dir.list().empty());
    // Exactly 131 fits.
    ::Run.Path_option = 3;  // 15 + 26 + 4 = 45: a DirOut of 86
    deep.resize(85);
    std::snprintf(::Run.DirOut, sizeof ::Run.DirOut, "%s/", deep.c_str());
    EXPECT_EQ(std::strlen(create(0)->file_name), 131u);
}

TEST_F(Channels, OutOfMemoryEndsWithStatus40) {
    Kv_options.Record_calloc = [](size_t, size_t) -> void* { return nullptr; };
    std::string out;
    int status = status_of([&] { create(0); }, &out);
    Kv_options.Record_calloc = std::calloc;
    EXPECT_EQ(status, 40);
    EXPECT_EQ(out, " Out of Heap allocating CHNLST_T pointer");
}

TEST_F(Channels, EventHeaderEntry) {
    CHN_INFO_T& b0 = ev.chn_info[0];
    auto set = [](char(&field)[8], const char* text) { std::memcpy(field, text, 8); };
    set(b0.true_weight[0], "1.589 uV");
    set(b0.true_weight[1], "1.589mV ");
    set(b0.true_weight[2], " 9.9 uV ");
    set(b0.bit_weight[2], "2.5   mV");
    set(b0.true_weight[3], "3.0   nV");
    b0.gain[0] = 'C';
    b0.gain[1] = 'c';
    b0.gain[2] = 'x';
    b0.res[0] = '2';
    b0.res[1] = '5';
    b0.fsv[0] = '1';
    b0.fsv[1] = '4';
    b0.fsv[2] = '9';
    std::memcpy(b0.seed[0], "HNE ", 4);
    std::memcpy(b0.seed[1], "  Q ", 4);
    b0.sfsv[0] = '3';
    std::memcpy(b0.svpu[0], "1.2500", 6);
    ev.chn_info[1].gain[1] = 'F';  // channel 17

    CHNLST_T* c0 = create(0);
    EXPECT_DOUBLE_EQ(c0->true_bit_weight, 1.589e-6);
    EXPECT_EQ(c0->gain_index, 12);
    EXPECT_EQ(c0->bits, 16);
    EXPECT_DOUBLE_EQ(c0->fsa, 3.75);
    EXPECT_EQ(c0->band, 'H');
    EXPECT_EQ(c0->inst_type, 'N');
    EXPECT_EQ(c0->axis, 'E');
    EXPECT_DOUBLE_EQ(c0->sensor_fsa, 10.0);
    EXPECT_DOUBLE_EQ(c0->sensor_vpu, 1.25);

    CHNLST_T* c1 = create(1);
    EXPECT_DOUBLE_EQ(c1->true_bit_weight, 1.589);  // 'V' at index 6 scales nothing
    EXPECT_EQ(c1->gain_index, 12);
    EXPECT_EQ(c1->bits, 24);  // code 5 is no resolution
    EXPECT_DOUBLE_EQ(c1->fsa, 20.0);
    EXPECT_EQ(c1->band, ' ');
    EXPECT_EQ(c1->axis, 'Q');
    EXPECT_DOUBLE_EQ(c1->sensor_vpu, 0.0);

    CHNLST_T* c2 = create(2);
    EXPECT_DOUBLE_EQ(c2->true_bit_weight, 0.0025);  // bit weight when the true one is blank
    EXPECT_EQ(c2->gain_index, 0);                   // 'x' is no hexadecimal digit
    EXPECT_DOUBLE_EQ(c2->fsa, 10.0);                // any other code

    EXPECT_DOUBLE_EQ(create(3)->true_bit_weight, 3.0e-9);
    EXPECT_EQ(create(17)->gain_index, 15);
    // Above channel 31 the header has no entry: defaults stay.
    CHNLST_T* c40 = create(40);
    EXPECT_EQ(c40->gain_index, 0);
    EXPECT_EQ(c40->axis, 'N');
}

// Channel 32 takes the table's last row; channel 33 has no row: it keeps the
// defaults, in the record and in the trace header, and reads nothing past the
// table (here bytes that would give values of their own).
TEST_F(Channels, EventHeaderTableEndsAtChannel32) {
    struct alignas(EVTLST_T) Room {
        unsigned char b[sizeof(EVTLST_T) + sizeof(CHN_INFO_T)];
    };
    auto room = std::make_unique<Room>();
    std::memset(room->b, '1', sizeof room->b);
    auto* big = reinterpret_cast<EVTLST_T*>(room->b);
    std::memcpy(static_cast<void*>(big), &ev, offsetof(EVTLST_T, evt_file_name));
    CHN_INFO_T& b1 = big->chn_info[1];
    std::memcpy(b1.bit_weight[15], "5.000 mV", 8);
    b1.gain[15] = 'C';
    b1.res[15] = '2';
    b1.fsv[15] = '1';
    b1.sfsv[15] = '4';
    std::memcpy(b1.seed[15], "HNQ ", 4);
    std::memcpy(b1.svpu[15], "2.500 ", 6);

    struct Case {
        unsigned channel;  // 0-based
        double weight, fsa, sensor_fsa, vpu;
        unsigned gain, bits;
        char band, axis;
        const char* header;  // $BitWeight and $Gain
    } cases[] = {
        {31, 0.005, 3.75, 20.0, 2.5, 12, 16, 'H', 'Q', "$BitWeight=5.000 mV\r\n$Gain=63.100\r\n"},
        {32, 0.0, 0.0, 0.0, 0.0, 0, 24, ' ', 'E', "$BitWeight=        \r\n$Gain= 1.000\r\n"},
    };
    for (const Case& k : cases) {
        CHNLST_T* c = Chn_create(big, k.channel, ev.event_no, 0, "2003123101530250");
        made.push_back(c);
        EXPECT_DOUBLE_EQ(c->true_bit_weight, k.weight) << k.channel;
        EXPECT_DOUBLE_EQ(c->fsa, k.fsa) << k.channel;
        EXPECT_DOUBLE_EQ(c->sensor_fsa, k.sensor_fsa) << k.channel;
        EXPECT_DOUBLE_EQ(c->sensor_vpu, k.vpu) << k.channel;
        EXPECT_EQ(c->gain_index, k.gain) << k.channel;
        EXPECT_EQ(c->bits, k.bits) << k.channel;
        EXPECT_EQ(c->band, k.band) << k.channel;
        EXPECT_EQ(c->axis, k.axis) << k.channel;  // 32 modulo 6 gives 'E'
        EXPECT_EQ(Chn_file_open(c, "a+b"), 1);
        Asc_dhdr_out(c);
        Chn_file_close(c);
        std::string text = dir.read(name_of(c));
        size_t from = text.find("$BitWeight="), to = text.find("$SensorVPU=");
        EXPECT_EQ(to != std::string::npos && from < to ? text.substr(from, to - from) : text, k.header);
    }
}

TEST_F(Channels, FullScaleCodes) {
    // Recorder and sensor full scale share one code table; a blank code
    // leaves what the settings gave.
    struct Case {
        char code;
        double volts;
    } cases[] = {
        {'1', 3.75}, {'2', 5.0},  {'3', 10.0}, {'4', 20.0},
        {'0', 10.0}, {'Z', 10.0}, {' ', 0.0},  // unchanged: no settings here
    };
    unsigned n = 0;
    for (const Case& k : cases) {
        ev.chn_info[0].fsv[n] = k.code;
        ev.chn_info[0].sfsv[n] = k.code;
        ++n;
    }
    n = 0;
    for (const Case& k : cases) {
        CHNLST_T* c = create(n++);
        EXPECT_DOUBLE_EQ(c->fsa, k.volts) << k.code;
        EXPECT_DOUBLE_EQ(c->sensor_fsa, k.volts) << k.code;
    }
}

TEST_F(Channels, OpenAndCloseKeepTheCount) {
    CHNLST_T* a = create(0);
    CHNLST_T* b = create(1);
    Chn_file_close(a);  // nothing open: nothing changes
    EXPECT_EQ(Cvt.N_opn_fls, 0);
    EXPECT_EQ(Chn_file_open(a, "a+b"), 1);
    EXPECT_EQ(Chn_file_open(a, "a+b"), 1);  // already open: not counted twice
    EXPECT_EQ(Chn_file_open(b, "a+b"), 1);
    EXPECT_EQ(Cvt.N_opn_fls, 2);
    Chn_file_close(a);
    Chn_file_close(a);
    EXPECT_EQ(Cvt.N_opn_fls, 1);
    EXPECT_EQ(a->file, nullptr);
    EXPECT_EQ(a->file_open, 0);
    // Events and units left behind keep their channels but their files are
    // closed: a closed file holds no write buffer, so memory follows the
    // open files, not every channel met.
    EXPECT_EQ(a->io_buf, nullptr);
    EXPECT_NE(b->io_buf, nullptr);
    // A failed open leaves the count.
    CHNLST_T* c = create(2);
    std::snprintf(c->file_name, sizeof c->file_name, "%s/no/such/dir/x.atr", dir.path().c_str());
    EXPECT_EQ(Chn_file_open(c, "rb"), 0);
    EXPECT_EQ(Cvt.N_opn_fls, 1);
}

// A -P directory stays open once walked; a file is made only in the one at
// the path now, also when the kept one was removed or moved away.
TEST_F(Channels, DirectoriesWalkedStayOpenAndFilesAreMadeAtThePath) {
    ::Run.Path_option = 2;
    Dir_out_lock();
    CHNLST_T* a = create(0);
    EXPECT_EQ(Cvt.Kept_open, 1u);  // 2003_123/10/
    ASSERT_EQ(Chn_file_create(a), 1);
    EXPECT_EQ(Cvt.Kept_open, 2u);
    Chn_file_close(a);
    ASSERT_EQ(std::rename(dir.file("2003_123").c_str(), dir.file("moved").c_str()), 0);
    CHNLST_T* b = create(1);
    ASSERT_EQ(Chn_file_create(b), 1);
    Chn_file_close(b);
    ASSERT_EQ(std::remove(b->file_name), 0);
    ASSERT_EQ(::rmdir(dir.file("2003_123/10").c_str()), 0);
    CHNLST_T* c = create(2);
    ASSERT_EQ(Chn_file_create(c), 1);
    Chn_file_close(c);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"2003_123", "2003_123/10",
                                                    "2003_123/10/2003123101530250_STA01_1_3.atr", "moved",
                                                    "moved/10", "moved/10/2003123101530250_STA01_1_1.atr"}));
    EXPECT_EQ(Cvt.Kept_open, 1u);
    Dir_out_unlock();
    EXPECT_EQ(Cvt.Kept_open, 0u);
    EXPECT_EQ(Cvt.Dirs, nullptr);
}

TEST_F(Channels, ShowPrintsTheRecord) {
    CHNLST_T* c = create(2);
    c->sample_count = 7;
    c->last_sample = -1;
    ::testing::internal::CaptureStdout();
    Chn_show(c);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nChan structure (1A2B):", 0), 0u);
    for (const char* line :
         {"\n            name = '", "\n             cnt =  7\n", "\n            last =  4294967295\n",
          "\n            axis = 'E'\n", "\n            bits =  24\n", "\n             dip =  0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(out.back(), '\n');
}

}  // namespace
