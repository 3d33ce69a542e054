// Channel lookup: the time-continuity mark, the rate estimate of an event
// without event header, the ring, and the bound on open trace files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channels.h"
#include "chnlookup.h"
#include "kv_test.h"
#include "kvgen.h"
#include "records.h"
#include "services.h"
#include "state.h"
#include "tool_run.h"
#include "tracefiles.h"

namespace {

using testsupport::ScratchDir;

// Day 123 of 2003, 10:15:30.250. The packets fed below are placed by a millisecond offset from
// this moment.
const kvgen::Time T0 = kvgen::Time::parse("2003123101530250");

class ChnLookup : public ::testing::Test {
protected:
    ScratchDir dir;
    UNITLST_T unit{};
    // Owned here and deleted in TearDown. Each event is allocated on its own because its channel
    // records point back to it, so its address must not move when this vector grows.
    std::vector<EVTLST_T*> events;

    void SetUp() override {
        kvtest::fresh_state(dir.path());
        unit.unit_id = 0x1A2B;
    }
    void TearDown() override {
        for (EVTLST_T* ev : events) {
            CHNLST_T* c = ev->channels;
            while (c) {
                // The ring has no null end: a record whose next is itself is the last one. The
                // successor is read before the record is unlinked and freed.
                CHNLST_T* next = c->next == c ? nullptr : c->next;
                c->prev->next = c->next;
                c->next->prev = c->prev;
                Chn_free(c);
                c = next;
            }
            delete ev;
        }
    }

    // A rate of 0 makes an event whose header has not been seen. lo_channel starts at 99 so that
    // the first, lower channel number replaces it, and chn_info is blank so that channels keep
    // their defaults.
    EVTLST_T* event(unsigned number, float rate = 100.0f) {
        auto* ev = new EVTLST_T{};
        ev->unit = &unit;
        ev->unit_id = unit.unit_id;
        ev->event_no = uint16_t(number);
        ev->lo_channel = 99;
        ev->time_quality = -1;
        ev->sample_rate = rate;
        ev->eh_seen = rate != 0.0f;
        std::memcpy(ev->station, "STA01", 6);
        std::memset(ev->chn_info, ' ', sizeof ev->chn_info);
        events.push_back(ev);
        return ev;
    }

    static kvgen::Packet dt(const EVTLST_T* ev, unsigned channel, const kvgen::Time& t, unsigned samples,
                            unsigned seq = 1) {
        kvgen::Header h;
        h.unit = 0x1A2B;
        h.time = t;
        h.event = ev->event_no;
        h.channel = channel;
        h.samples = samples;
        h.seq = seq;
        h.format = 0x32;
        return kvgen::Packet(h);
    }

    // One DT packet: lookup, then as many samples written as it says.
    CHNLST_T* feed(EVTLST_T* ev, unsigned channel, long long at_ms, unsigned samples) {
        // The packet carries header fields only. The samples are handed to Asc_data_out
        // separately, all with value 1, so each written sample is the line "1" in the trace file.
        kvgen::Packet p = dt(ev, channel, T0.plus_ms(at_ms), samples);
        CHNLST_T* c = Chn_find(ev, p.data());
        std::vector<int32_t> x(samples, 1);
        Asc_data_out(c, x.data(), uint16_t(samples));
        return c;
    }

    // Needs a closed ring, or it would not end. Testing after the step lets a single channel that
    // points to itself be listed once.
    static std::vector<unsigned> ring_from(CHNLST_T* c) {
        std::vector<unsigned> order;
        CHNLST_T* s = c;
        do {
            order.push_back(c->channel);
            c = c->next;
        } while (c != s);
        return order;
    }
};

TEST_F(ChnLookup, MarkOfTheTimeAgainstTheExpectedTime) {
    EVTLST_T* ev = event(12);
    struct Step {
        long long at_ms;
        int sign;
    } steps[] = {
        {0, 0},      // new channel
        {1000, 0},   // 100 samples at 100/s later: as expected
        {2500, 1},   // expected 2000: later
        {3000, -1},  // expected 3500: earlier
        {4000, 0},
    };
    for (const Step& s : steps) {
        // 99 is no possible mark, so a value left over from the previous step cannot pass.
        Cvt.sign = 99;
        CHNLST_T* c = feed(ev, 0, s.at_ms, 100);
        // The expected time restarts from each packet's own time, not from the earlier
        // expectation: after the late packet at 2500 it is 3500, and after the early one at 3000
        // it is 4000, so the last step is on time again.
        EXPECT_EQ(Cvt.sign, s.sign) << s.at_ms;
        EXPECT_STREQ(c->packet_time, T0.plus_ms(s.at_ms).text().c_str());
        EXPECT_STREQ(c->next_time, T0.plus_ms(s.at_ms + 1000).text().c_str());
        EXPECT_STREQ(ev->last_time, c->packet_time);
        EXPECT_EQ(ev->channels, c);
    }
}

TEST_F(ChnLookup, RateEstimateOfAnEventWithoutHeader) {
    EVTLST_T* ev = event(12, 0.0f);
    CHNLST_T* c = feed(ev, 0, 0, 1000);
    EXPECT_EQ(Cvt.sign, 0);
    EXPECT_EQ(ev->sample_rate, 0.0f);
    EXPECT_STREQ(c->next_time, c->packet_time);  // no rate: not advanced
    // Another channel's first packet gives no estimate either.
    feed(ev, 1, 0, 1000);
    // An estimate needs two packets of the same channel. Channel 1 has one packet so far, and so
    // does channel 0.
    EXPECT_EQ(ev->eh_seen, 0);

    feed(ev, 0, 10000, 1000);  // 1000 samples in 10 s
    EXPECT_EQ(Cvt.sign, 1);
    EXPECT_EQ(ev->sample_rate, 100.0f);
    // The estimate sets the same flag that event() sets for a known rate.
    EXPECT_EQ(ev->eh_seen, 1);
    // With no rate yet, the packet at 10000 left the expected time at 10000, so 20000 counts as
    // later. This packet does advance it, by 1000 samples at 100/s, to 30000, which the next one
    // meets.
    feed(ev, 0, 20000, 1000);  // advanced before the estimate: still later
    EXPECT_EQ(Cvt.sign, 1);
    feed(ev, 0, 30000, 1000);
    EXPECT_EQ(Cvt.sign, 0);
    EXPECT_EQ(ev->sample_rate, 100.0f);
}

TEST_F(ChnLookup, RateEstimateCountsSkippedAndDroppedSamples) {
    // 100 samples a second: -T and -S change what is written, never the rate.
    struct Case {
        uint32_t skip, limit;
    } cases[] = {{0, 0xFFFFFFFFu}, {150, 0xFFFFFFFFu}, {250, 0xFFFFFFFFu}, {0, 50}, {30, 20}};
    unsigned number = 20;
    // Counting written samples would fail here: -S50 lets 50 of the first 100 through and would
    // give 50/s, and -T150 lets none through and would give no rate.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "-T" << k.skip << " -S" << k.limit);
        ::Run.Smp_skip = k.skip;
        ::Run.Smp_limit = k.limit;
        // Each case needs a fresh event, because an estimate marks the header as seen, and a fresh
        // channel, because the skip count is copied from the settings when the record is created.
        EVTLST_T* ev = event(number++, 0.0f);
        feed(ev, 0, 0, 100);
        EXPECT_EQ(ev->sample_rate, 0.0f);
        feed(ev, 0, 1000, 100);
        EXPECT_EQ(ev->sample_rate, 100.0f);
        EXPECT_EQ(ev->eh_seen, 1);
    }
    ::Run.Smp_skip = 0;
    ::Run.Smp_limit = 0xFFFFFFFFu;

    // A repeated packet time gives no estimate (not an infinite rate).
    EVTLST_T* ev2 = event(13, 0.0f);
    feed(ev2, 0, 0, 100);
    feed(ev2, 0, 0, 100);
    EXPECT_EQ(ev2->sample_rate, 0.0f);
    EXPECT_EQ(ev2->eh_seen, 0);
}

TEST_F(ChnLookup, RingOrderLowChannelAndFirstTime) {
    EVTLST_T* ev = event(12);
    // 17 bytes are the 16 digits and the closing null. This time, 30.999 s, is later than the
    // first packet's 30.750 s, so the packet's time replaces it.
    std::memcpy(ev->first_time, "2003123101530999", 17);  // from an event header
    feed(ev, 2, 500, 10);
    EXPECT_EQ(ev->lo_channel, 2);
    EXPECT_STREQ(ev->first_time, T0.plus_ms(500).text().c_str());
    CHNLST_T* c0 = feed(ev, 0, 0, 10);
    feed(ev, 1, 100, 10);
    EXPECT_EQ(ev->lo_channel, 0);
    EXPECT_STREQ(ev->first_time, T0.text().c_str());
    // A new channel goes in right after the current one, the channel of the last packet. With 2,
    // 0, 1 fed in turn, 1 lands between 0 and 2.
    EXPECT_EQ(ring_from(c0), (std::vector<unsigned>{0, 1, 2}));
    // Each channel number once; a known channel is found, not made again.
    EXPECT_EQ(feed(ev, 0, 100, 10), c0);
    EXPECT_EQ(ring_from(c0).size(), 3u);

    EVTLST_T* ev2 = event(13);
    CHNLST_T* d0 = feed(ev2, 0, 0, 10);
    feed(ev2, 2, 0, 10);
    feed(ev2, 1, 0, 10);
    // The ring is not sorted by number: 2 was current when 1 came, so 1 follows 2.
    EXPECT_EQ(ring_from(d0), (std::vector<unsigned>{0, 2, 1}));
    // An event header time earlier than every packet stays.
    EVTLST_T* ev3 = event(14);
    std::memcpy(ev3->first_time, "2003123101530000", 17);
    feed(ev3, 0, 0, 10);
    EXPECT_STREQ(ev3->first_time, "2003123101530000");
}

TEST_F(ChnLookup, CenturyOfThePacketYear) {
    struct Case {
        int year;
        const char* text;
    } cases[] = {
        {1985, "1985"},
        {2084, "2084"},
        {2000, "2000"},
        {1999, "1999"},
    };
    EVTLST_T* ev = event(12);
    // 1985 to 2084 is a span of exactly one hundred years, so the last two digits pick one year in
    // it: 85 and 99 belong to the 1900s, 00 and 84 to the 2000s.
    for (const Case& k : cases) {
        kvgen::Time t = T0;
        t.year = k.year;
        char out[17];
        Chn_packet_time(out, dt(ev, 0, t, 1).data());
        EXPECT_EQ(std::string(out), std::string(k.text) + "123101530250");
    }
}

TEST_F(ChnLookup, FileCreatedWithHeaderAndReopenedForAppending) {
    ::Run.Flag_info.trace_hdr = 0;
    EVTLST_T* ev = event(12);
    CHNLST_T* c = feed(ev, 0, 0, 2);
    EXPECT_EQ(c->file_made, 1);
    EXPECT_EQ(Cvt.N_opn_fls, 1);
    Chn_file_close(c);
    // Two samples at 100/s last 20 ms, so this packet follows on without a gap. Five lines in the
    // end show that reopening kept the first two.
    feed(ev, 0, 20, 3);
    Chn_file_close(c);
    EXPECT_EQ(testsupport::read_file(c->file_name), "1\r\n1\r\n1\r\n1\r\n1\r\n");
}

TEST_F(ChnLookup, HeaderAtCreationHoldsWhatIsKnownThen) {
    // Before any event header: no rate, no clock quality, no bit weight;
    // the start time is already the packet's.
    EVTLST_T* ev = event(12, 0.0f);
    kvgen::Packet p = dt(ev, 2, T0, 100);
    // The lookup alone creates the file and writes its header; no samples are written in this
    // test.
    CHNLST_T* c = Chn_find(ev, p.data());
    Chn_file_close(c);
    // Stream 0 and channel 2 are shown counted from 1, as 01 and 03, and the event number is
    // decimal.
    const std::string header =
        "$ChnID=1A2B:0012:01:03\r\n"
        "$Station=STA01\r\n"
        "$Samples=0         \r\n"
        "$Rate=0.0000\r\n"
        "$Time=2003:123:10:15:30.250\r\n"
        "$TimeQual=-1\r\n"
        "$BitWeight=        \r\n"
        "$Gain= 1.000\r\n"
        "$SensorVPU= 0.000 ???             \r\n"
        "$LLA= 0.000  0.000    0.0\r\n";
    EXPECT_EQ(testsupport::read_file(c->file_name), header);
    // hdr_len is the header's size in bytes, both characters of each line end included.
    EXPECT_EQ(c->hdr_len, header.size());
}

TEST_F(ChnLookup, NoFileWithoutSamples) {
    ::Run.Smp_limit = 0;
    EVTLST_T* ev = event(12, 0.0f);
    CHNLST_T* c = feed(ev, 0, 0, 100);
    feed(ev, 0, 1000, 100);
    EXPECT_EQ(c->file, nullptr);
    EXPECT_EQ(c->file_made, 0);
    EXPECT_EQ(Cvt.N_opn_fls, 0);
    // With a limit of 0 even two packets a second apart give no estimate, unlike the nonzero
    // limits tested above.
    EXPECT_EQ(ev->sample_rate, 0.0f);
    EXPECT_TRUE(dir.list().empty());
}

TEST_F(ChnLookup, OutOfSequenceEventStopsItsChannels) {
    for (uint32_t limit : {4294967295u, 120u}) {
        ::Run.Smp_limit = limit;
        EVTLST_T* ev = event(12 + limit % 7);
        CHNLST_T* c = feed(ev, 0, 0, 100);
        ev->bad = 1;
        feed(ev, 0, 1000, 100);
        // A stopped channel's count is set past the limit, to 121 for a limit of 120. At the
        // largest 32-bit value one more would wrap to 0, so there the count stays at the limit.
        EXPECT_EQ(c->sample_count, limit == 4294967295u ? limit : limit + 1);
        // The limit of 120 would still have allowed 20 samples of the second packet; none is
        // written because the event is marked bad.
        EXPECT_EQ(c->lines_written, 100u);
        EXPECT_NE(c->file, nullptr);  // kept open
    }
}

TEST_F(ChnLookup, OpenFilesBeyondTheBoundCloseTheLeastRecentlyUsed) {
    // Any event's file counts and may be closed; use makes a file recent.
    ::Cvt.Kept_max = 3;
    EVTLST_T* other = event(11);
    CHNLST_T* o = feed(other, 0, 0, 1);
    EVTLST_T* ev = event(12);
    CHNLST_T* a = feed(ev, 0, 0, 1);
    CHNLST_T* b = feed(ev, 1, 0, 1);
    EXPECT_EQ(Cvt.Kept_open, 3u);
    feed(other, 0, 10, 1);
    CHNLST_T* c = feed(ev, 2, 0, 1);
    EXPECT_EQ(a->file, nullptr);
    EXPECT_EQ(a->file_open, 0);
    EXPECT_NE(o->file, nullptr);
    EXPECT_NE(b->file, nullptr);
    EXPECT_NE(c->file, nullptr);
    EXPECT_EQ(Cvt.N_opn_fls, 3);
    EXPECT_EQ(Cvt.Kept_open, 3u);
    // Its next packet reopens it for appending; b is the oldest then.
    feed(ev, 0, 10, 1);
    EXPECT_NE(a->file, nullptr);
    EXPECT_EQ(b->file, nullptr);
    EXPECT_EQ(Cvt.Kept_open, 3u);
    Chn_file_close(a);
    EXPECT_EQ(Cvt.Kept_open, 2u);
    std::string text = testsupport::read_file(a->file_name);
    EXPECT_EQ(text.substr(text.size() - 6), "1\r\n1\r\n");
    EXPECT_EQ(text.find("$ChnID"), 0u);
    EXPECT_EQ(text.find("$ChnID", 1), std::string::npos);  // one header only
    // Without a bound of its own, a run keeps many more, one event's files
    // within the per-event limit.
    ::Cvt.Kept_max = 0;
    for (unsigned n = 3; n < 40; ++n) feed(event(20 + n), 0, 1000 * n, 1);
    EXPECT_EQ(Cvt.N_opn_fls, 39);
}

TEST_F(ChnLookup, OpenFileLimitClosesAFileOfTheSameEvent) {
    // Another event's file counts but is never closed by the limit.
    EVTLST_T* other = event(11);
    CHNLST_T* o = feed(other, 0, 0, 1);
    EVTLST_T* ev = event(12);
    std::vector<CHNLST_T*> c;
    for (unsigned n = 0; n < 32; ++n) c.push_back(feed(ev, n, 0, 1));
    // 32 files of this event and one of the other: 33 may be open before a further one makes the
    // lookup close a file.
    EXPECT_EQ(Cvt.N_opn_fls, 33);
    // The 34th file: the channel of the previous packet is closed first.
    c.push_back(feed(ev, 32, 0, 1));
    EXPECT_EQ(Cvt.N_opn_fls, 33);
    EXPECT_EQ(c[31]->file, nullptr);
    EXPECT_NE(o->file, nullptr);
    // Its next packet reopens it, closing the channel current then.
    feed(ev, 31, 10, 1);
    EXPECT_NE(c[31]->file, nullptr);
    EXPECT_EQ(c[32]->file, nullptr);
    EXPECT_EQ(Cvt.N_opn_fls, 33);
    // Closing writes out what is still buffered, so the file can be read back whole.
    Chn_file_close(c[31]);
    std::string text = testsupport::read_file(c[31]->file_name);
    EXPECT_EQ(text.substr(text.size() - 6), "1\r\n1\r\n");
    EXPECT_EQ(text.find("$ChnID"), 0u);
    EXPECT_EQ(text.find("$ChnID", 1), std::string::npos);  // one header only
}

TEST_F(ChnLookup, OpenFileLimitWalksBackPastChannelsWithoutFile) {
    // Ring 0, 1, ..., 32 with 31 and 32 closed: the walk from the current
    // channel (32) goes by prev to 30; forwards it would meet the new
    // channel at once and close nothing.
    EVTLST_T* other = event(11);
    feed(other, 0, 0, 1);
    EVTLST_T* ev = event(12);
    std::vector<CHNLST_T*> c;
    for (unsigned n = 0; n < 33; ++n) c.push_back(feed(ev, n, 0, 1));  // the 33rd closes channel 31
    ASSERT_EQ(c[31]->file, nullptr);
    Chn_file_close(c[32]);
    // Only 32 files are open at this point, so this one brings the count back to 33 and closes
    // nothing.
    feed(other, 1, 0, 1);
    ASSERT_EQ(Cvt.N_opn_fls, 33);
    CHNLST_T* c33 = feed(ev, 33, 0, 1);
    EXPECT_NE(c33->file, nullptr);
    EXPECT_EQ(c[30]->file, nullptr);
    EXPECT_EQ(c[30]->file_open, 0);
    // One file is closed for each one opened: the walk stops at 30 and leaves 29 alone.
    EXPECT_NE(c[29]->file, nullptr);
    EXPECT_NE(c[0]->file, nullptr);
    EXPECT_EQ(Cvt.N_opn_fls, 33);
}

TEST_F(ChnLookup, OpenFileLimitWithNoOpenFileInTheEvent) {
    EVTLST_T* other = event(11);
    for (unsigned n = 0; n < 33; ++n) feed(other, n, 0, 1);
    EVTLST_T* ev = event(12);
    feed(ev, 0, 0, 1);
    // The limit gives way here: with nothing of its own to close, the event still gets its file,
    // and the count goes to 34.
    EXPECT_EQ(Cvt.N_opn_fls, 34);
}

TEST_F(ChnLookup, FileThatCannotBeOpenedEndsWithStatus20) {
    ::Run.Path_option = 1;
    // A plain file takes the name of the day's subdirectory, so the trace file's path cannot exist
    // and opening it fails.
    dir.write("2003_123", "not a directory");
    EVTLST_T* ev = event(12);
    kvgen::Packet p = dt(ev, 0, T0, 1);
    ::testing::internal::CaptureStdout();
    int status = 0;
    try {
        Chn_find(ev, p.data());
    } catch (const KvExit& e) {
        status = e.status;
    }
    // Text still in the stdio buffer would be missing from the captured output.
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 20);
    EXPECT_EQ(out, "\n\nERROR!!!!\n   unable to open " + dir.path() +
                       "/2003_123/2003123101530250_STA01_1_1.atr for output.");
}

}  // namespace
