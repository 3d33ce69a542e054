// Recorder units: one record and one set of unit files per unit ID, files
// closed when the unit stops being current and reopened for appending.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "channels.h"
#include "chnlookup.h"
#include "events.h"
#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "scenario.h"
#include "state.h"
#include "tool_run.h"
#include "openfiles.h"
#include "units.h"

namespace {

using kvtest::count;
using kvtest::kv;
using kvtest::Result;
using testsupport::ScratchDir;

// The smallest packet that selects a unit: an SC packet with an empty text. It adds one line to
// the unit's log and belongs to no event.
kvgen::Packet sc(uint16_t unit) {
    kvgen::Header h;
    h.type = "SC";
    h.unit = unit;
    return kvgen::raw_packet(h, "");
}

// Begins the header of logs and QC files; counting it tells how often a header was written.
const char* const Header_mark = "KVTEXT - Version";

class Units : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string input(const std::vector<uint16_t>& units) {
        kvgen::PacketFile f;
        for (uint16_t u : units) f.add(sc(u));
        f.save(dir.file("in.kvp"));
        return dir.file("in.kvp");
    }
};

TEST_F(Units, OneUnitOneSetOfFiles) {
    ASSERT_EQ(kv({input({0x1A2B, 0x1A2B, 0x1A2B}), dir.path(), "-Q+"}).status, 0);
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{"ID1A2B.kvl", "ID1A2B.qcc", "in.kvl", "in.kvp", "in.qcc"}));
    EXPECT_EQ(count(dir.read("ID1A2B.kvl"), Header_mark), 1u);
    // The leading line end counts only lines that start with SC.
    EXPECT_EQ(count(dir.read("ID1A2B.kvl"), "\r\nSC "), 3u);
    EXPECT_EQ(count(dir.read("ID1A2B.qcc"), Header_mark), 1u);
}

// A, B, A, B: reopened files are appended to without a second header.
TEST_F(Units, InterleavedUnitsKeepTheirOwnLogs) {
    ASSERT_EQ(kv({input({0x000A, 0x000B, 0x000A, 0x000B}), dir.path(), "-Q+"}).status, 0);
    for (const char* name : {"ID000A.kvl", "ID000B.kvl", "ID000A.qcc", "ID000B.qcc"})
        EXPECT_EQ(count(dir.read(name), Header_mark), 1u) << name;
    EXPECT_EQ(count(dir.read("ID000A.kvl"), "\r\nSC "), 2u);
    // A packet logged while the wrong unit is current would show up here.
    EXPECT_EQ(count(dir.read("ID000A.kvl"), "U:000B"), 0u);
    EXPECT_EQ(count(dir.read("ID000B.kvl"), "U:000B"), 2u);
}

TEST_F(Units, IdZeroIsFFFF) {
    // The two IDs must share one record, so both packets land in the same log.
    ASSERT_EQ(kv({input({0x0000, 0xFFFF}), dir.path()}).status, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"IDFFFF.kvl", "in.kvl", "in.kvp"}));
    EXPECT_EQ(count(dir.read("IDFFFF.kvl"), "\r\nSC "), 2u);
}

TEST_F(Units, ExistingUnitFileIsAppendedTo) {
    dir.write("ID1A2B.kvl", "earlier run\r\n");
    ASSERT_EQ(kv({input({0x1A2B}), dir.path()}).status, 0);
    std::string log = dir.read("ID1A2B.kvl");
    EXPECT_EQ(log.rfind("earlier run\r\n", 0), 0u);
    // The earlier text is 11 characters and a line end, so the new header starts at 13. A new run
    // writes its own header even into a file that has content.
    EXPECT_EQ(log.find(Header_mark), 13u);
}

TEST_F(Units, OutputsOff) {
    ASSERT_EQ(kv({input({1, 2, 1}), dir.path(), "-L-"}).status, 0);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.kvp"}));

    // A second directory for the output alone, so its list holds no input file.
    ScratchDir qcc_only;
    ASSERT_EQ(kv({input({1, 2, 1}), qcc_only.path(), "-L-", "-Q+"}).status, 0);
    EXPECT_EQ(qcc_only.list(), (std::vector<std::string>{"ID0001.qcc", "ID0002.qcc", "in.qcc"}));
    // Unit 1 comes back after unit 2, and its reopened file must not get a second header.
    EXPECT_EQ(count(qcc_only.read("ID0001.qcc"), Header_mark), 1u);
}

TEST_F(Units, UnitFileThatCannotBeOpenedIsStatus20) {
    dir.write("ID1A2B.kvl/x", "");  // a directory in the way
    Result r = kv({input({0x1A2B}), dir.path()});
    EXPECT_EQ(r.status, 20);
    EXPECT_TRUE(r.out.ends_with("\nFile open error for '" + dir.file("ID1A2B.kvl") + "'"));
}

// 1200 units merged by time, each with an event of its own: under an
// open-file limit of 40 every file is the same as without one (the files
// kept open are bounded within the limit), and so are console and status.
TEST_F(Units, ManyUnitsUnderALowOpenFileLimitConvertAsWithout) {
    std::string scn = "seed 7\ninterleave on\n";
    for (unsigned u = 0; u < 1200; ++u) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04X", 0x1000 + u);
        scn += std::string("unit ") + unit + "\nevent 1 unit " + unit + " start 2010100120000000 rate 100\n" +
               "channel 0 samples 1000 encoding 16 wave random 100\n" +
               (u % 3 == 0 ? "channel 1 samples 1000 encoding steim1 wave random 100\n" : "") + "end\n";
    }
    scn += "interleave off\n";
    const kvgen::PacketFile packets = kvgen::generate_scenario(scn);
    struct Outcome {
        int status;
        std::string console;
        std::vector<std::string> files;
    };
    auto convert = [&](unsigned open_files) {
        ScratchDir run;
        packets.save(run.file("in.kvp"));
        run.write("out/.keep", "");
        kvtest::ProcessOptions opt;
        opt.console = run.file("console.txt");
        opt.env = {"KVU=none.ini"};
        opt.open_files = open_files;
        Outcome o;
        o.status =
            kvtest::finish(kvtest::start_kvtext({"in.kvp", "out", "-QY", "-GY", "-VN"}, run.path(), opt));
        std::string console = run.read("console.txt");
        for (size_t at; (at = console.find(run.path())) != std::string::npos;)
            console = console.substr(0, at) + "*" + console.substr(at + run.path().size());
        o.console = console;
        for (const std::string& name : run.list())
            if (name.rfind("out/", 0) == 0) o.files.push_back(name + "\n" + kvtest::masked(run.read(name)));
        return o;
    };
    const Outcome bounded = convert(40);
    const Outcome free = convert(0);
    EXPECT_EQ(bounded.status, 0) << bounded.console;
    EXPECT_EQ(bounded.status, free.status);
    EXPECT_EQ(bounded.console, free.console);
    ASSERT_EQ(bounded.files.size(), free.files.size());
    // .keep, the run's log and QC file, and a log, QC and gathered file a unit
    EXPECT_EQ(bounded.files.size(), 3 + 3u * 1200);
    for (size_t i = 0; i < free.files.size(); ++i)
        EXPECT_EQ(bounded.files[i], free.files[i]) << free.files[i].substr(0, free.files[i].find('\n'));
}

// In process: the ring, and the channel files of the unit left behind.
class UnitRing : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override { kvtest::fresh_state(dir.path()); }
    void TearDown() override {
        Unit_free_all();
        state_reset();
    }
};

TEST_F(UnitRing, NewUnitsGoAfterTheCurrentOne) {
    ::Run.Log_on = 0;
    // The packet is a temporary that ends with this statement; the returned record lives on.
    UNITLST_T* a = Unit_find(sc(1).data());
    UNITLST_T* b = Unit_find(sc(2).data());
    // Finding a known unit makes it current again without a new record, so unit 3 goes in after a
    // and not after b.
    EXPECT_EQ(Unit_find(sc(1).data()), a);
    UNITLST_T* c = Unit_find(sc(3).data());  // after a: a c b
    EXPECT_EQ(Cvt.start, c);
    EXPECT_EQ(a->next, c);
    EXPECT_EQ(c->next, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->prev, b);
    EXPECT_EQ(c->unit_id, 3);
    EXPECT_FALSE(dir.exists("ID0001.kvl"));
}

TEST_F(UnitRing, SwitchFlushesLogAndChannelFilesAndKeepsThemOpen) {
    for (uint8_t log_on : {1, 0}) {
        SCOPED_TRACE(log_on ? "logs on" : "logs off: the channel files are flushed all the same");
        Unit_free_all();
        kvtest::fresh_state(dir.path());
        ::Run.Log_on = log_on;
        kvgen::Header h;
        h.unit = 1;
        h.time = kvgen::Time::parse("2003123101530250");
        kvgen::Packet dt(h);
        dt.set_samples(0);
        dt.set_format(0x16);

        UNITLST_T* a = Unit_find(dt.data());
        EVTLST_T* ev = Evt_find(a, dt.data());
        CHNLST_T* ch = Chn_find(ev, dt.data());
        ASSERT_TRUE(ch->file_open);
        EXPECT_FALSE(kvtest::flushed(ch->file));
        FILE* const log = a->log_file;
        FILE* const trace = ch->file;

        UNITLST_T* b = Unit_find(sc(2).data());
        EXPECT_EQ(Cvt.start, b);
        EXPECT_EQ(a->log_open, log_on);
        EXPECT_EQ(b->log_open, log_on);
        EXPECT_TRUE(ch->file_open);
        EXPECT_TRUE(kvtest::flushed(ch->file));
        if (log_on) {
            EXPECT_TRUE(kvtest::flushed(a->log_file));
        }
        EXPECT_EQ(Cvt.N_opn_fls, 1);
        EXPECT_EQ(Cvt.Kept_open, 1u + 2u * log_on);

        // Back to the unit: the same files, not opened again.
        EXPECT_EQ(Unit_find(dt.data()), a);
        EXPECT_EQ(a->log_file, log);
        EXPECT_EQ(Chn_find(ev, dt.data()), ch);
        EXPECT_EQ(ch->file, trace);
        Unit_find(sc(3).data());
        EXPECT_TRUE(kvtest::flushed(ch->file));
    }
}

TEST_F(UnitRing, FilesOfUnitsLeftCloseFirstWhenTheBoundIsReached) {
    // The current unit's files are never closed for room; the least
    // recently used of the others are, and open again when needed.
    ::Cvt.Kept_max = 2;
    UNITLST_T* a = Unit_find(sc(1).data());
    UNITLST_T* b = Unit_find(sc(2).data());
    EXPECT_TRUE(a->log_open);
    UNITLST_T* c = Unit_find(sc(3).data());
    EXPECT_FALSE(a->log_open);
    EXPECT_EQ(a->log_file, nullptr);
    EXPECT_TRUE(b->log_open);
    EXPECT_TRUE(c->log_open);
    EXPECT_EQ(Unit_find(sc(1).data()), a);
    EXPECT_TRUE(a->log_open);
    EXPECT_FALSE(b->log_open);
    EXPECT_EQ(Cvt.Kept_open, 2u);
    Unit_free_all();
    EXPECT_EQ(Cvt.Kept_open, 0u);
    EXPECT_EQ(Cvt.Kept_first, nullptr);
    // Each log holds its header once and nothing else: none was cut or made twice.
    for (const char* name : {"ID0001.kvl", "ID0002.kvl", "ID0003.kvl"}) {
        const std::string text = dir.read(name);
        EXPECT_EQ(kvtest::count(text, "KVTEXT - Version"), 1u) << name;
    }
}

TEST_F(UnitRing, NothingIsClosedForRoomOnceTheRunIsEnding) {
    // The end of a run lets its files go; a close made for room then could
    // fail and end a run that has already ended.
    UNITLST_T* a = Unit_find(sc(1).data());
    Unit_find(sc(2).data());  // a is left, its log kept open
    ::Cvt.Kept_max = 1;
    ::Cvt.Ending = 1;
    Kept_room();
    EXPECT_TRUE(a->log_open);
    EXPECT_NE(a->log_file, nullptr);
    ::Cvt.Ending = 0;
    Kept_room();
    EXPECT_FALSE(a->log_open);
}

}  // namespace
