// Events: the ring per unit, the sequence check, the fields of EH and ET,
// the close at the trailer or at the end of the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channels.h"
#include "chnlookup.h"
#include "events.h"
#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"
#include "tracefiles.h"
#include "units.h"

namespace {

using kvtest::count;
using kvtest::dt16;
using kvtest::event_packet;
using kvtest::kv;
using kvtest::Result;
using testsupport::ScratchDir;

// In process: Evt_find and Evt_info on a unit record of the test's own.
class EventRing : public ::testing::Test {
protected:
    ScratchDir dir;
    UNITLST_T unit{};
    FILE* log = nullptr;

    // The unit is filled in by hand as one whose log is already open, with a temporary file as the
    // log, so messages can be read back without a run of the whole converter.
    void SetUp() override {
        kvtest::fresh_state(dir.path());
        unit.unit_id = 0x1A2B;
        log = std::tmpfile();
        unit.log_file = log;
        unit.log_open = 1;
    }
    // The events go first, while unit.log_file still points to an open stream; the shared state is
    // reset last.
    void TearDown() override {
        Evt_free_all(&unit);
        std::fclose(log);
        state_reset();
    }
    // The stream has only been written to, so its position is the length of the text. It has to be
    // taken before the rewind, which sets it to 0.
    std::string log_text() {
        std::fflush(log);
        std::string s(size_t(std::ftell(log)), '\0');
        std::rewind(log);
        size_t n = std::fread(s.data(), 1, s.size(), log);
        s.resize(n);
        return s;
    }
    EVTLST_T* find(const kvgen::Packet& p) { return Evt_find(&unit, p.data()); }
};

// The number after 9999 is 0, so the successor is counted modulo 10000. A plain comparison with
// last + 1 would expect 10000 here, log a message and mark the event bad.
TEST_F(EventRing, SequenceWrapsAfter9999) {
    for (unsigned seq : {9998u, 9999u, 0u, 1u, 2u}) find(dt16(3, seq, 0, {}));
    EXPECT_EQ(unit.event->bad, 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(EventRing, OutOfSequenceMarksTheEventBad) {
    find(dt16(3, 5, 0, {}));
    // After 5 the check expects 6. It reports 7 but also takes it as the new last number, so one
    // gap gives one message and not one for each packet that follows.
    find(dt16(3, 7, 0, {}));
    EXPECT_EQ(unit.event->bad, 1);
    find(dt16(3, 8, 0, {}));  // follows 7: no message, still bad
    // A repeated number counts as out of sequence too: 9 was due after 8. Trailers go through the
    // same check as data packets.
    find(event_packet("ET", 3, 8));
    EXPECT_EQ(unit.event->bad, 1);
    EXPECT_EQ(log_text(),
              "\nBlock sequence # 7 is out of sequence in Event #3\n\n"
              "\nBlock sequence # 8 is out of sequence in Event #3\n\n");
}

// The last number is kept per event: 41 follows 40 in event 1 although 900 of event 2 came
// between. The first packet of an event has nothing to be compared with, so any number is
// accepted.
TEST_F(EventRing, FirstPacketOfEachEventIsInSequence) {
    find(dt16(1, 40, 0, {}));
    find(dt16(2, 900, 0, {}));
    find(dt16(1, 41, 0, {}));
    EXPECT_EQ(log_text(), "");
    EXPECT_EQ(unit.event->seq, 41);
}

TEST_F(EventRing, NewEventsGoAfterTheCurrentOne) {
    EVTLST_T* e1 = find(dt16(1, 1, 0, {}));
    EVTLST_T* e2 = find(dt16(2, 1, 0, {}));
    // Finding a known event adds nothing to the ring but makes that event current. Without this
    // step event 2 would still be current and event 3 would go in after it.
    EXPECT_EQ(find(dt16(1, 2, 0, {})), e1);
    EVTLST_T* e3 = find(dt16(3, 1, 0, {}));  // after e1: e1 e3 e2
    EXPECT_EQ(unit.event, e3);
    EXPECT_EQ(e1->next, e3);
    EXPECT_EQ(e3->next, e2);
    EXPECT_EQ(e2->next, e1);
    EXPECT_EQ(e1->prev, e2);

    Evt_remove(e3);  // its previous event becomes current
    EXPECT_EQ(unit.event, e1);
    EXPECT_EQ(e1->next, e2);
    // With e1 gone e2 is alone in the ring; removing this last one must leave a null pointer, not
    // a link to a freed event.
    Evt_remove(e1);
    Evt_remove(e2);
    EXPECT_EQ(unit.event, nullptr);
}

// Leaving an event flushes its channel files, which stay open.
TEST_F(EventRing, ChangeOfEventFlushesTheFilesOfTheEventLeft) {
    kvgen::Packet a = dt16(1, 1, 0, {1});
    EVTLST_T* e1 = find(a);
    CHNLST_T* ch = Chn_find(e1, a.data());
    ASSERT_TRUE(ch->file_open);
    find(dt16(1, 2, 0, {2}));
    EXPECT_FALSE(kvtest::flushed(ch->file));  // the header waits in the buffer
    find(dt16(2, 1, 0, {3}));
    EXPECT_TRUE(ch->file_open);
    EXPECT_TRUE(kvtest::flushed(ch->file));
    EXPECT_EQ(Cvt.N_opn_fls, 1);
}

// A data packet has none of the event header's texts, so an event started by one gets blanks for
// the station and trigger type, an empty first time and -1 for the time quality.
TEST_F(EventRing, EventFromDataPacketHasDefaults) {
    EVTLST_T* ev = find(dt16(7, 123, 4, {}));
    EXPECT_EQ(ev->event_no, 7);
    EXPECT_EQ(ev->unit, &unit);
    EXPECT_EQ(ev->unit_id, 0x1A2B);
    EXPECT_EQ(ev->sample_rate, 0.0f);
    EXPECT_STREQ(ev->station, "     ");
    EXPECT_STREQ(ev->trigger_type, "    ");
    EXPECT_EQ(ev->time_quality, -1);
    EXPECT_EQ(ev->lo_channel, 99);
    EXPECT_EQ(ev->first_time[0], '\0');
    // The last character of the last channel in the second block: the blanks must reach the very
    // end of the table.
    EXPECT_EQ(ev->chn_info[1].svpu[15][5], ' ');
}

TEST_F(EventRing, EventHeaderFields) {
    kvgen::EventBody b;
    b.station = "AB CD";
    b.clock_quality = '7';
    b.rate = "200";
    b.trigger = "THR";
    b.first_time = "2003123101530000";
    b.last_time = "2003123101600000";
    b.chn[2].true_weight = "1.589 uV";
    b.position = kvgen::position_text('S', 33, 27.0, 'W', 70, 39.0, 520);
    EVTLST_T* ev = find(event_packet("EH", 9, 1, b));
    EXPECT_FLOAT_EQ(ev->sample_rate, 200.0f);
    // The trigger type is padded to four characters, so the three given gain a blank.
    EXPECT_STREQ(ev->trigger_type, "THR ");
    EXPECT_STREQ(ev->station, "AB CD");
    EXPECT_EQ(ev->time_quality, 7);
    EXPECT_STREQ(ev->first_time, "2003123101530000");
    EXPECT_STREQ(ev->last_time, "2003123101600000");
    EXPECT_EQ(std::string(ev->chn_info[0].true_weight[2], 8), "1.589 uV");
    // South and west turn the sign, and minutes are sixtieths of a degree: 33 degrees 27 minutes
    // south is -33.45, 70 degrees 39 minutes west is -70.65.
    EXPECT_DOUBLE_EQ(unit.latitude, -(33 + 27.0 / 60));
    EXPECT_DOUBLE_EQ(unit.longitude, -(70 + 39.0 / 60));
    EXPECT_DOUBLE_EQ(unit.altitude, 520);

    // Second block: only channels 17-32; blank station and position change nothing.
    kvgen::EventBody b2;
    b2.station = "     ";
    b2.clock_quality = '?';
    b2.chn[0].svpu = "9.999 ";
    b2.position = "";
    // With flag 0x04 the body's channel 0 is channel 17, stored at index 0 of chn_info[1]. The
    // clock quality is taken from this block as well: '?' becomes 10.
    find(event_packet("EH", 9, 2, b2, 0x04));
    EXPECT_EQ(std::string(ev->chn_info[1].svpu[0], 6), "9.999 ");
    EXPECT_EQ(std::string(ev->chn_info[0].true_weight[2], 8), "1.589 uV");
    EXPECT_STREQ(ev->station, "AB CD");
    EXPECT_EQ(ev->time_quality, 10);
    EXPECT_DOUBLE_EQ(unit.altitude, 520);

    kvgen::EventBody b3;
    b3.clock_quality = ' ';
    // A trailer updates the quality too, and a blank sets it back to -1, the value of an event
    // that never had one.
    find(event_packet("ET", 9, 3, b3));
    EXPECT_EQ(ev->time_quality, -1);
}

// Only a first character names a station: a fifth one alone is none, and
// the station given before stays.
TEST_F(EventRing, StationNeedsItsFirstCharacter) {
    struct Case {
        const char* bytes;  // as kvgen lays them: 60-63, then 59
        const char* station;
    } cases[] = {
        {"    X", "     "},
        {" BCDE", "     "},
        {"ABCD ", "ABCD "},
        {"A   E", "A   E"},
    };
    unsigned no = 20;
    for (const Case& k : cases) {
        kvgen::EventBody b;
        b.station = k.bytes;
        EVTLST_T* ev = find(event_packet("EH", no++, 1, b));
        EXPECT_STREQ(ev->station, k.station) << k.bytes;
    }
    kvgen::EventBody named, fifth;
    named.station = "AB CD";
    fifth.station = "    X";
    EVTLST_T* ev = find(event_packet("EH", 9, 1, named));
    find(event_packet("ET", 9, 2, fifth));
    EXPECT_STREQ(ev->station, "AB CD");
}

// The altitude is whole metres, a fraction cut toward zero.
TEST_F(EventRing, AltitudeIsCutToWholeMetres) {
    struct Case {
        const char* text;  // bytes 938-943
        double metres;
    } cases[] = {
        {"  2240", 2240}, {"2240.9", 2240}, {"-12.75", -12}, {"  0.99", 0}, {"  -0.5", 0}, {"    -0", 0},
    };
    for (const Case& k : cases) {
        kvgen::EventBody b;
        b.position = kvgen::position_text('N', 19, 25.5, 'W', 99, 8.25, 0).substr(0, 20) + k.text;
        find(event_packet("EH", 9, 1, b));
        EXPECT_EQ(unit.altitude, k.metres) << k.text;
        EXPECT_EQ(std::signbit(unit.altitude), std::signbit(k.metres)) << k.text;  // no "-0"
        EXPECT_DOUBLE_EQ(unit.latitude, 19 + 25.5 / 60) << k.text;
        Evt_free_all(&unit);
    }
}

TEST_F(EventRing, QxrFormReadsEightCharacterRate) {
    kvgen::EventBody b;
    b.qxr = true;
    b.rate = "  250.00";
    EVTLST_T* ev = find(event_packet("EH", 2, 1, b));
    EXPECT_FLOAT_EQ(ev->sample_rate, 250.0f);
    EXPECT_STREQ(ev->trigger_type, "MIM ");
}

// A zero byte ends the texts; the rate of a damaged packet never stops the run.
TEST_F(EventRing, ZeroBytesEndTexts) {
    kvgen::Packet p = event_packet("EH", 2, 1);
    // Byte 61 is the station's second character, 112 the first of the first time and 94 the third
    // of the trigger type, which leaves texts of 1, 0 and 2 characters.
    p[61] = 0;
    p[112] = 0;
    p[94] = 0;
    EVTLST_T* ev = find(p);
    EXPECT_STREQ(ev->station, "K");
    EXPECT_STREQ(ev->first_time, "");
    EXPECT_EQ(std::strlen(ev->trigger_type), 2u);
}

TEST_F(EventRing, UnreadableChannelFileAtClose) {
    kvgen::Packet dt = dt16(4, 1, 0, {1, 2, 3});
    EVTLST_T* ev = find(dt);
    CHNLST_T* ch = Chn_find(ev, dt.data());
    Asc_data_out(ch, nullptr, 0);
    std::string name = ch->file_name;
    Chn_file_close(ch);
    std::remove(name.c_str());
    testing::internal::CaptureStdout();
    int status = 0;
    try {
        Evt_remove(ev);
    } catch (const KvExit& e) {
        status = e.status;
    }
    std::string out = testing::internal::GetCapturedStdout();
    // Reported, and the run ends: the file is never made again with a
    // header that claims lines it does not hold.
    EXPECT_EQ(status, 21);
    EXPECT_EQ(out.rfind("\n!!!Could not re-open '" + name + "'!!!\nChan structure (1A2B):", 0), 0u);
    EXPECT_TRUE(
        out.ends_with("\nFile read error for '" + name + "': gone, or no longer the file this run made"))
        << out;
    EXPECT_FALSE(dir.exists(name.substr(dir.path().size() + 1)));
}

TEST_F(EventRing, ChnSortOrdersTheRing) {
    EVTLST_T* ev = find(dt16(4, 1, 0, {}));
    CHNLST_T chn[3] = {};
    const uint16_t numbers[3] = {2, 0, 1};
    // Links the three channels into a ring by hand in the order 2, 0, 1; (i + 2) % 3 is the index
    // before i, wrapping from 0 to 2.
    for (int i = 0; i < 3; ++i) {
        chn[i].channel = numbers[i];
        chn[i].next = &chn[(i + 1) % 3];
        chn[i].prev = &chn[(i + 2) % 3];
    }
    ev->channels = &chn[0];
    Evt_chn_sort(ev);
    // The head moves to the lowest channel number, and the links run 0, 1, 2 and back to 0 in both
    // directions.
    EXPECT_EQ(ev->channels, &chn[1]);
    EXPECT_EQ(chn[1].next, &chn[2]);
    EXPECT_EQ(chn[2].next, &chn[0]);
    EXPECT_EQ(chn[0].next, &chn[1]);
    EXPECT_EQ(chn[1].prev, &chn[0]);
    // The channels live on the stack, so they must be detached before TearDown frees the event and
    // whatever hangs on it.
    ev->channels = nullptr;
}

TEST_F(EventRing, ShowPrintsTheRecordAndWaits) {
    EVTLST_T* ev = find(dt16(4, 1, 0, {}));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Evt_show(ev);
    Unit_show(&unit);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\nEvent structure (1A2B):", 0), 0u);
    EXPECT_NE(out.find("\n   event     num =  4"), std::string::npos);
    EXPECT_NE(out.find("\nUnit structure (1A2B):"), std::string::npos);
    // The prompts go to stderr, one for each record shown, which keeps them out of the printed
    // records.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\r\nPress ENTER/RETURN to continue.\r\nPress ENTER/RETURN to continue.");
}

// Whole runs.
class EventRun : public kvtest::RunTest {
protected:
    // The tests index this list, so they depend on the order in which the directory is listed.
    std::vector<std::string> traces() {
        std::vector<std::string> names;
        for (const std::string& n : dir.list())
            if (n.ends_with(".atr")) names.push_back(n);
        return names;
    }
};

// Only the trailer of the first channel block closes the event; a later
// packet of the same number starts a new event.
TEST_F(EventRun, TrailerOfFirstBlockCloses) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 12, 1));
    f.add(dt16(12, 2, 0, {1, 2}));
    // Flag 0x04 makes this the trailer of the second block, so the event stays open and samples 3
    // and 4 join 1 and 2 in the same file.
    f.add(event_packet("ET", 12, 3, {}, 0x04));
    f.add(dt16(12, 4, 0, {3, 4}));
    f.add(event_packet("ET", 12, 5));
    f.add(dt16(12, 6, 0, {5}));
    ASSERT_EQ(kv({save(f), dir.path(), "-L-"}).status, 0);
    std::vector<std::string> names = traces();
    ASSERT_EQ(names.size(), 2u);
    // The new event has no EH: no station, so the unit ID names it.
    EXPECT_EQ(names[0], "2003123101530250_01A2B_1_1.atr");
    EXPECT_EQ(names[1], "2003123101530250_KOL01_1_1.atr");
    EXPECT_TRUE(dir.read(names[1]).ends_with("\r\n1\r\n2\r\n3\r\n4\r\n"));
    // Closed at the end of the input with its final count.
    EXPECT_NE(dir.read(names[0]).find("$Samples=1         \r\n"), std::string::npos);
    EXPECT_TRUE(dir.read(names[0]).ends_with("\r\n5\r\n"));
}

TEST_F(EventRun, OpenEventsAtTheEndGetQcLines) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 12, 1));
    f.add(dt16(12, 2, 0, {1, 2}));
    // Event 13 is known only from a data packet, yet it must get its QC line like event 12, which
    // had a header.
    f.add(dt16(13, 1, 1, {3}));
    Result r = kv({save(f), dir.path(), "-Q+"});
    ASSERT_EQ(r.status, 0);
    std::string unit_qcc = dir.read("ID1A2B.qcc");
    EXPECT_EQ(count(unit_qcc, "No ET block for U:1A2B E:0012"), 1u);
    EXPECT_EQ(count(unit_qcc, "No ET block for U:1A2B E:0013"), 1u);
    EXPECT_NE(r.out.find("\nNo ET block for U:1A2B E:0013"), std::string::npos);
    ASSERT_EQ(traces().size(), 2u);
    EXPECT_NE(dir.read("2003123101530250_KOL01_1_1.atr").find("$Samples=2         \r\n"), std::string::npos);
}

// Events left open are closed from the unit's current event back along the
// ring; with equal names the first one closed takes the plain gathered name.
TEST_F(EventRun, OpenEventsCloseFromTheCurrentOneBackwards) {
    kvgen::EventBody body;
    body.first_time = "2003123101530250";
    kvgen::PacketFile f;
    for (unsigned e : {12u, 13u, 14u}) f.add(event_packet("EH", e, 1, body));  // ring 12, 13, 14
    f.add(dt16(12, 2, 0, {1}));
    f.add(dt16(13, 2, 0, {2}));
    f.add(dt16(14, 2, 0, {3}));
    f.add(dt16(13, 3, 0, {4}, kvgen::Time::parse("2003123101530260")));  // 13 is current
    ASSERT_EQ(kv({save(f), dir.path(), "-G+"}).status, 0);
    const struct {
        const char* name;
        const char* event;
        const char* tail;
    } gathered[] = {
        {"2003123101530250_KOL01_1.adt", "0013", "$Samples=2         \r\n"},
        {"2003123101530250_KOL01_1A.adt", "0012", "$Samples=1         \r\n"},
        {"2003123101530250_KOL01_1B.adt", "0014", "$Samples=1         \r\n"},
    };
    for (const auto& g : gathered) {
        SCOPED_TRACE(g.name);
        std::string text = dir.read(g.name);
        EXPECT_TRUE(text.starts_with(std::string("$ChnID=1A2B:") + g.event + ":01:01\r\n")) << text;
        EXPECT_NE(text.find(g.tail), std::string::npos) << text;
    }
    EXPECT_TRUE(traces().empty());
}

// An out-of-sequence packet stops the channel; the header counts the sample
// lines the file holds.
TEST_F(EventRun, OutOfSequenceHeaderCountsLinesWritten) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 12, 1));
    f.add(dt16(12, 2, 0, {1, 2, 3}));
    f.add(dt16(12, 5, 0, {4, 5, 6}, kvgen::Time::parse("2003123101530280")));
    f.add(event_packet("ET", 12, 6));
    ASSERT_EQ(kv({save(f), dir.path()}).status, 0);
    ASSERT_EQ(traces().size(), 1u);
    std::string trace = dir.read(traces()[0]);
    EXPECT_NE(trace.find("$Samples=3         \r\n"), std::string::npos);
    EXPECT_TRUE(trace.ends_with("\r\n1\r\n2\r\n3\r\n"));
    EXPECT_EQ(count(dir.read("ID1A2B.kvl"), "\nBlock sequence # 5 is out of sequence in Event #12\n\n"), 1u);
}

// With -S0 no trace file exists: the close neither waits nor complains.
TEST_F(EventRun, NoTraceFilesWithS0) {
    kvgen::PacketFile f;
    f.add(event_packet("EH", 12, 1));
    f.add(dt16(12, 2, 0, {1, 2, 3}));
    f.add(event_packet("ET", 12, 3));
    f.add(dt16(13, 1, 0, {1}));
    Kv_options.Retry_seconds = 5;  // a reopen attempt would show as a wait
    Result r = kv({save(f), dir.path(), "-S0", "-G+"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Could not re-open"), std::string::npos);
    EXPECT_TRUE(traces().empty());
}

}  // namespace
