// The scenario format is described in doc/kvgen.md.

#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

namespace kvgen {

// Turns the text of a scenario into a file of packets. Each line is split into words and handed to
// a Generator, which collects an event and its channels until a later statement or the end of the
// text closes the event. Closing it computes the waves, encodes them into data packets, sorts
// these by time and numbers them between the event's opening and closing packets. Finished packets
// go straight to the output or, while interleaving is on, are held back and merged by time. The
// random generator is shared by the whole scenario, so the order of statements decides the bytes
// it yields. Helpers report errors without a line number, and the reading loop adds it.
ScenarioError::ScenarioError(int line_, const std::string& what)
    : std::runtime_error("line " + std::to_string(line_) + ": " + what), line(line_) {}

namespace {

// Thrown by the helpers, which don't know the line they work on. It has no standard exception as
// base, so a handler for std::logic_error lets it through, and generate_scenario turns it into a
// ScenarioError.
struct Fail {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Fail{what}; }

// Splits at spaces, tabs and carriage returns, so files with CRLF line ends read the same. A '#'
// starts a comment only where a word could start: in "a#b" it belongs to the word. Quotes likewise
// count only at the start of a word, and "" gives an empty word.
std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string w;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                // A backslash that is the last character of the line has nothing to escape and is
                // kept as text; the quote is then reported as unclosed.
                if (d != '\\' || i >= line.size()) {
                    w += d;
                    continue;
                }
                char e = line[i++];
                switch (e) {
                case 'r': w += '\r'; break;
                case 'n': w += '\n'; break;
                case 't': w += '\t'; break;
                case 'x': {
                    // Checked first, since substr would quietly return fewer than two digits at
                    // the end of the line. With both present, \x41 gives the byte 0x41.
                    if (i + 2 > line.size()) fail("\\x needs two hexadecimal digits");
                    w += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                    i += 2;
                    break;
                }
                default: w += e;
                }
            }
            if (!closed) fail("unclosed quote");
            words.push_back(w);
        } else {
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
            words.push_back(line.substr(i, j - i));
            i = j;
        }
    }
    return words;
}

// The whole word must be used up: "12x" converts to 12 with two characters used out of three, and
// fails. That Fail passes the handler below, which catches the two exceptions of stoll, for no
// digits and for a value out of range. Base 16 takes digits with or without 0x.
long long number(const std::string& w, int base = 10) {
    try {
        size_t used = 0;
        long long v = std::stoll(w, &used, base);
        if (used != w.size()) fail("not a number: " + w);
        return v;
    } catch (const std::logic_error&) {
        fail("not a number: " + w);
    }
}

// Same whole-word rule as number(). stod also accepts "nan" and "inf", so range checks on the
// result have to be written with NaN in mind.
double real(const std::string& w) {
    try {
        size_t used = 0;
        double v = std::stod(w, &used);
        if (used != w.size()) fail("not a number: " + w);
        return v;
    } catch (const std::logic_error&) {
        fail("not a number: " + w);
    }
}

bool yes_no(const std::string& w) {
    if (w == "yes") return true;
    if (w == "no") return false;
    fail("yes or no expected: " + w);
}

// Turns the exception of a malformed time into a Fail, so that it is reported with its line like
// every other scenario error.
Time time_of(const std::string& w) {
    try {
        return Time::parse(w);
    } catch (const std::invalid_argument& e) {
        fail(e.what());
    }
}

// Reads words in order; every option takes a fixed number of words.
class Words {
public:
    explicit Words(std::vector<std::string> w) : w_(std::move(w)) {}
    bool more() const { return i_ < w_.size(); }
    // The returned reference points into this object's own list and lives as long as the object
    // does. Running out of words names the word before the gap, so "rate" at the end of a line
    // gives: missing value after 'rate'.
    const std::string& next() {
        if (i_ >= w_.size()) fail("missing value after '" + (i_ ? w_[i_ - 1] : std::string()) + "'");
        return w_[i_++];
    }

private:
    std::vector<std::string> w_;
    size_t i_ = 0;
};

struct UnitDef {
    uint16_t id = 0;
    std::string station;
    std::string position;
};

enum class WaveKind { Sine, Ramp, Random, Const, Widths };

// A deliberate defect for one packet of a channel. Packets are counted from 0 within the channel,
// not within the event.
struct Break {
    size_t packet;
    std::string what;
};

// What one channel statement asks for; nothing is computed until the event closes. The meaning of
// a and b depends on the wave: amplitude and period in seconds for a sine, first value and step
// per sample for a ramp. For random only a counts, as the amplitude, and for const as the value. A
// per of 0 sets no limit on samples per packet, and a format of -1 keeps the packet's own format
// code.
struct ChannelDef {
    unsigned number = 0;
    size_t samples = 0;
    Encoding enc = Encoding::Steim2;
    WaveKind wave = WaveKind::Sine;
    double a = 1000, b = 1.0;
    size_t per = 0;
    std::vector<unsigned> widths;
    int gain = 0;
    int format = -1;
    // Pairs of packet index and milliseconds. A gap moves its packet and all later ones of the
    // channel, and several gaps add up.
    std::vector<std::pair<size_t, long long>> gaps;
    std::vector<Break> breaks;
};

struct EventDef {
    unsigned number = 1;
    UnitDef unit;
    Time start;
    double rate = 100;
    unsigned stream = 0;
    std::string trigger = "STA";
    unsigned seq = 1;
    bool eh = true, et = true, qxr = false;
    char clock = '0';
    // Positions within the event, counted from 0 over all its packets, the EH and ET ones
    // included.
    std::vector<size_t> seqjumps;
    std::vector<ChannelDef> channels;
};

// A packet with the time used to merge interleaved events.
struct Timed {
    long long key;
    Packet packet;
};

class Generator {
public:
    void line(const std::vector<std::string>& words);
    void finish();
    PacketFile& out() { return out_; }

private:
    void close_event();
    void flush_interleaved();
    void emit(std::vector<Timed> packets);
    std::vector<int32_t> wave(const ChannelDef& c);

    PacketFile out_;
    // Starts from a fixed seed, so a scenario without a seed statement also gives the same bytes
    // on each run.
    std::mt19937 rng_{1};
    std::map<uint16_t, UnitDef> units_;
    std::unique_ptr<EventDef> open_;
    bool interleave_ = false;
    // One list per closed event or packet statement, in scenario order; the merge relies on that
    // order to settle ties.
    std::vector<std::vector<Timed>> held_;
};

// A wave value as a 32-bit count; a scenario whose wave leaves that range is wrong.
int32_t count_of(double v) {
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) fail("wave leaves the 32-bit range");
    return static_cast<int32_t>(std::lround(v));
}

// Reads the sampling rate from open_, so it may only run while an event is open.
std::vector<int32_t> Generator::wave(const ChannelDef& c) {
    std::vector<int32_t> x(c.samples);
    switch (c.wave) {
    case WaveKind::Sine:
        // The period times the rate is the number of samples in a cycle. With amplitude 1000,
        // period 1 and rate 100, a cycle takes 100 samples and sample 25 is the peak, 1000.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = count_of(c.a * std::sin(2.0 * M_PI * static_cast<double>(i) / (c.b * open_->rate)));
        break;
    case WaveKind::Ramp:
        for (size_t i = 0; i < x.size(); ++i) x[i] = count_of(c.a + c.b * static_cast<double>(i));
        break;
    case WaveKind::Random: {
        // A fraction in the amplitude is dropped. Amplitude 3 draws from 7 values, 0 to 6, and
        // shifts them to -3 to 3. The limit of 1e9 set when the channel is read keeps 2 * amp + 1
        // within 32 bits.
        auto amp = static_cast<uint32_t>(c.a);
        for (auto& v : x) v = static_cast<int32_t>(rng_() % (2 * amp + 1)) - static_cast<int32_t>(amp);
        break;
    }
    case WaveKind::Const: std::fill(x.begin(), x.end(), count_of(c.a)); break;
    case WaveKind::Widths: {
        // Bursts of differences that need each Steim-2 width in turn; each
        // difference points back towards zero, so the trace stays bounded.
        static const unsigned width[] = {4, 5, 6, 8, 10, 15, 30};
        static const unsigned count[] = {7, 6, 5, 4, 3, 2, 1};
        int32_t v = 0;
        size_t i = 0, k = 0;
        while (i < x.size()) {
            // The largest positive difference that fits the width: 7 for 4 bits, 15 for 5. From 0,
            // the first burst gives 7, 0, 7, 0, 7, 0, 7; the second then steps by 15 to -8, 7, -8
            // and so on.
            int32_t m = (int32_t(1) << (width[k % 7] - 1)) - 1;
            for (unsigned j = 0; j < count[k % 7] && i < x.size(); ++j) {
                v += v > 0 ? -m : m;
                x[i++] = v;
            }
            ++k;
        }
        break;
    }
    }
    return x;
}

// Carries out one statement. Most statements other than channel, seed and unit close the open
// event first, so that its packets come before whatever the statement adds. The caller passes at
// least one word.
void Generator::line(const std::vector<std::string>& words) {
    Words w(words);
    const std::string cmd = w.next();
    if (cmd == "seed") {
        rng_.seed(static_cast<uint32_t>(number(w.next())));
    } else if (cmd == "unit") {
        UnitDef u;
        u.id = static_cast<uint16_t>(number(w.next(), 16));
        char buf[8];
        // Default name from the low three hexadecimal digits: unit 9A12 becomes STA12, which just
        // fills the five characters a station may have.
        std::snprintf(buf, sizeof buf, "ST%03X", u.id & 0xFFF);
        u.station = buf;
        while (w.more()) {
            const std::string opt = w.next();
            if (opt == "station") {
                u.station = w.next();
                if (u.station.size() > 5) fail("station has at most 5 characters");
            } else if (opt == "position") {
                char ns = w.next()[0];
                int lat = static_cast<int>(number(w.next()));
                double latm = real(w.next());
                char ew = w.next()[0];
                int lon = static_cast<int>(number(w.next()));
                double lonm = real(w.next());
                int alt = static_cast<int>(number(w.next()));
                u.position = position_text(ns, lat, latm, ew, lon, lonm, alt);
            } else {
                fail("unknown unit option: " + opt);
            }
        }
        units_[u.id] = u;
    } else if (cmd == "event") {
        close_event();
        auto e = std::make_unique<EventDef>();
        e->number = static_cast<unsigned>(number(w.next()));
        bool have_unit = false, have_start = false;
        while (w.more()) {
            const std::string opt = w.next();
            if (opt == "unit") {
                auto id = static_cast<uint16_t>(number(w.next(), 16));
                auto it = units_.find(id);
                if (it == units_.end()) fail("unit not declared");
                // The event keeps its own copy, so a later unit statement for the same id changes
                // only events declared after it.
                e->unit = it->second;
                have_unit = true;
            } else if (opt == "start") {
                e->start = time_of(w.next());
                have_start = true;
            } else if (opt == "rate") {
                e->rate = real(w.next());
                // The negated test also refuses NaN. The rate is a divisor when packet times are
                // advanced.
                if (!(e->rate > 0)) fail("rate must be above 0");
            } else if (opt == "stream") {
                e->stream = static_cast<unsigned>(number(w.next()));
            } else if (opt == "trigger") {
                e->trigger = w.next();
            } else if (opt == "seq") {
                e->seq = static_cast<unsigned>(number(w.next())) % 10000;
            } else if (opt == "eh") {
                e->eh = yes_no(w.next());
            } else if (opt == "et") {
                e->et = yes_no(w.next());
            } else if (opt == "qxr") {
                e->qxr = yes_no(w.next());
            } else if (opt == "clock") {
                e->clock = w.next()[0];
            } else if (opt == "seqjump") {
                e->seqjumps.push_back(static_cast<size_t>(number(w.next())));
            } else {
                fail("unknown event option: " + opt);
            }
        }
        if (!have_unit || !have_start) fail("event needs unit and start");
        // A negative number has become a very large unsigned one by now, so -1 is refused here
        // too.
        if (e->number > 9999) fail("event number above 9999");
        open_ = std::move(e);
    } else if (cmd == "channel") {
        if (!open_) fail("channel outside an event");
        ChannelDef c;
        c.number = static_cast<unsigned>(number(w.next()));
        if (c.number > 98) fail("channel number above 98");
        // Numbers must be unique within the event because the EH and ET bodies look a channel up
        // by its number.
        for (const auto& o : open_->channels)
            if (o.number == c.number) fail("channel given twice");
        while (w.more()) {
            const std::string opt = w.next();
            if (opt == "samples") {
                c.samples = static_cast<size_t>(number(w.next()));
            } else if (opt == "encoding") {
                const std::string e = w.next();
                if (e == "16")
                    c.enc = Encoding::Int16;
                else if (e == "32")
                    c.enc = Encoding::Int32;
                else if (e == "steim1")
                    c.enc = Encoding::Steim1;
                else if (e == "steim2")
                    c.enc = Encoding::Steim2;
                else
                    fail("unknown encoding: " + e);
            } else if (opt == "wave") {
                const std::string k = w.next();
                if (k == "sine") {
                    c.wave = WaveKind::Sine;
                    c.a = real(w.next());
                    c.b = real(w.next());
                    if (!(c.b > 0)) fail("sine period must be above 0");
                } else if (k == "ramp") {
                    c.wave = WaveKind::Ramp;
                    c.a = real(w.next());
                    c.b = real(w.next());
                } else if (k == "random") {
                    c.wave = WaveKind::Random;
                    c.a = real(w.next());
                    if (c.a < 0 || c.a > 1e9) fail("random amplitude out of range");
                } else if (k == "const") {
                    c.wave = WaveKind::Const;
                    c.a = real(w.next());
                } else if (k == "widths") {
                    c.wave = WaveKind::Widths;
                } else {
                    fail("unknown wave: " + k);
                }
            } else if (opt == "per") {
                c.per = static_cast<size_t>(number(w.next()));
            } else if (opt == "widths") {
                std::stringstream ss(w.next());
                std::string item;
                while (std::getline(ss, item, ',')) c.widths.push_back(static_cast<unsigned>(number(item)));
            } else if (opt == "gain") {
                c.gain = static_cast<int>(number(w.next(), 16)) & 15;
            } else if (opt == "format") {
                c.format = static_cast<int>(number(w.next(), 16)) & 0xFF;
            } else if (opt == "gap") {
                auto k = static_cast<size_t>(number(w.next()));
                // Two statements are needed here: the packet index must be read before the
                // milliseconds, and the order in which function arguments are evaluated is not
                // fixed.
                c.gaps.emplace_back(k, number(w.next()));
            } else if (opt == "break") {
                auto k = static_cast<size_t>(number(w.next()));
                const std::string what = w.next();
                if (what != "x0" && what != "xn" && what != "count" && what != "start" && what != "dnib")
                    fail("unknown break: " + what);
                c.breaks.push_back({k, what});
            } else {
                fail("unknown channel option: " + opt);
            }
        }
        open_->channels.push_back(c);
    } else if (cmd == "end") {
        if (!open_) fail("end without event");
        close_event();
    } else if (cmd == "interleave") {
        // The open event is closed under the mode that was in force while it was described.
        // Turning interleaving off then writes out the held events, this one included, before
        // later packets can go straight to the file.
        close_event();
        bool on = w.next() == "on";
        if (!on) flush_interleaved();
        interleave_ = on;
    } else if (cmd == "packet") {
        close_event();
        Header h;
        h.type = w.next();
        if (h.type.size() != 2) fail("packet type has two characters");
        std::string body;
        int count = -1;
        int fill_byte = 0;
        while (w.more()) {
            const std::string opt = w.next();
            if (opt == "unit")
                h.unit = static_cast<uint16_t>(number(w.next(), 16));
            else if (opt == "time")
                h.time = time_of(w.next());
            else if (opt == "event")
                h.event = static_cast<unsigned>(number(w.next()));
            else if (opt == "seq")
                h.seq = static_cast<unsigned>(number(w.next()));
            else if (opt == "stream")
                h.stream = static_cast<unsigned>(number(w.next()));
            else if (opt == "count")
                count = static_cast<int>(number(w.next()));
            else if (opt == "text")
                body = w.next();
            else if (opt == "fill")
                fill_byte = static_cast<int>(number(w.next(), 0)) & 0xFF;
            else
                fail("unknown packet option: " + opt);
        }
        // Must come before the fill below, which starts behind the 24 header bytes and the body
        // and has to stay within the packet.
        if (body.size() > PACKET_SIZE - 24) fail("body longer than 1000 bytes");
        Packet p = raw_packet(h, body, count);
        p.fill(24 + body.size(), PACKET_SIZE, static_cast<uint8_t>(fill_byte));
        emit({{h.time.ms(), p}});
    } else if (cmd == "junk" || cmd == "partial") {
        close_event();
        // The bytes go directly to the output, so held packets have to be written first or they
        // would land behind them.
        flush_interleaved();
        auto n = static_cast<size_t>(number(w.next()));
        // junk counts whole blocks and partial counts bytes: "junk 2" gives 2048 bytes, "partial
        // 100" gives 100.
        size_t bytes = cmd == "junk" ? n * PACKET_SIZE : n;
        if (cmd == "partial" && n >= PACKET_SIZE) fail("a partial block is shorter than 1024 bytes");
        std::string b(bytes, '\0');
        // Draws from the same generator as random waves, so adding or resizing junk changes the
        // random waves of events closed later.
        for (size_t i = 0; i < bytes; ++i) b[i] = static_cast<char>(rng_() & 0xFF);
        // Junk never starts like a packet type: its first byte is not a letter.
        for (size_t i = 0; i < bytes; i += PACKET_SIZE) b[i] = '\0';
        out_.add_bytes(b);
    } else {
        fail("unknown statement: " + cmd);
    }
}

void Generator::emit(std::vector<Timed> packets) {
    if (interleave_) {
        held_.push_back(std::move(packets));
        return;
    }
    for (const auto& t : packets) out_.add(t.packet);
}

// Only the first unwritten packet of each list is compared, so a list is never reordered. Lists
// with times 999, 1500 and 1200 come out as 999, 1200, 1500. A best equal to the number of lists
// means that none has been chosen yet, and at the end of a pass that all are used up.
void Generator::flush_interleaved() {
    // Merge by time, keeping each event's own order; ties go to the earlier event.
    std::vector<size_t> at(held_.size(), 0);
    for (;;) {
        size_t best = held_.size();
        for (size_t i = 0; i < held_.size(); ++i)
            if (at[i] < held_[i].size() &&
                (best == held_.size() || held_[i][at[i]].key < held_[best][at[best]].key))
                best = i;
        if (best == held_.size()) break;
        out_.add(held_[best][at[best]++].packet);
    }
    held_.clear();
}

// Builds all packets of the open event; without one it does nothing, so callers need not check.
// Wave and encoding errors surface here, and are therefore reported at the line that closes the
// event, not at the channel's own line.
void Generator::close_event() {
    if (!open_) return;
    EventDef& e = *open_;
    const float rate_f = static_cast<float>(e.rate);

    struct Pending {
        long long key;
        unsigned chn_order;
        Packet packet;
    };
    std::vector<Pending> dts;
    // Grows to the latest end of any channel. An event without samples ends at its start.
    long long end_ms = e.start.ms();
    bool upper_block = false;

    for (unsigned ci = 0; ci < e.channels.size(); ++ci) {
        const ChannelDef& c = e.channels[ci];
        if (c.number >= 16) upper_block = true;
        std::vector<int32_t> x = wave(c);
        long long t = e.start.ms();
        long long shift = 0;
        int32_t prev = 0;
        size_t k = 0;
        // The index k counts packets and i counts samples. The encoder decides how many samples a
        // packet takes, and the loop relies on it taking at least one.
        for (size_t i = 0; i < x.size(); ++k) {
            for (const auto& g : c.gaps)
                if (g.first == k) shift += g.second;
            Header h;
            h.unit = e.unit.id;
            h.time = Time::from_ms(t + shift);
            h.event = e.number;
            h.stream = e.stream;
            h.channel = c.number;
            Packet p(h);
            auto broken = [&](const char* what) {
                return std::any_of(c.breaks.begin(), c.breaks.end(),
                                   [&](const Break& b) { return b.packet == k && b.what == what; });
            };
            size_t room = x.size() - i;
            if (c.per) room = std::min(room, c.per);
            // The encoder gets the last sample of the previous packet, 0 for the first one. The
            // "start" break passes a value 5 too high, added unsigned so that it wraps around
            // instead of overflowing.
            int32_t from = broken("start") ? static_cast<int32_t>(static_cast<uint32_t>(prev) + 5) : prev;
            size_t n;
            try {
                n = encode_dt(p, c.enc, x.data() + i, room, from, c.widths);
            } catch (const std::invalid_argument& err) {
                fail("channel " + std::to_string(c.number) + ": " + err.what());
            }
            bool steim = c.enc == Encoding::Steim1 || c.enc == Encoding::Steim2;
            // These breaks change words that only Steim data has; with 16- or 32-bit samples they
            // have no effect. They come after encoding, which works on the correct values.
            if (steim) {
                if (broken("x0")) p.set_be32(68, p.be32(68) + 1);
                if (broken("xn")) p.set_be32(72, p.be32(72) + 1);
                if (broken("count")) p.set_samples(static_cast<unsigned>(n + 2));
                if (broken("dnib") && c.enc == Encoding::Steim2) {
                    // The first word of code 2 or 3 gets the dnib that is invalid for its code.
                    for (unsigned word = 3; word < 16; ++word) {
                        // Word 0 of the frame, at byte 64, holds a 2-bit code for each of the 16
                        // words, with word 15 in the lowest bits. Words 1 and 2 are the two values
                        // at bytes 68 and 72, so the search starts at 3.
                        unsigned code = p.be32(64) >> (30 - 2 * word) & 3;
                        if (code < 2) continue;
                        uint32_t v = p.be32(64 + 4 * word) & 0x3FFFFFFFu;
                        // The top two bits are the dnib. Code 2 gets 0 and code 3 gets 3, so a
                        // code 3 word 0x00000005 becomes 0xC0000005.
                        p.set_be32(64 + 4 * word, code == 2 ? v : v | 0xC0000000u);
                        break;
                    }
                }
            }
            if (c.format >= 0) p.set_format(static_cast<uint8_t>(c.format));
            dts.push_back({t + shift, ci, p});
            prev = x[i + n - 1];
            i += n;
            // Advanced as the converter predicts: whole milliseconds per packet.
            t += static_cast<long long>(1000.0 * static_cast<double>(n) / static_cast<double>(rate_f));
        }
        end_ms = std::max(end_ms, t + shift);
    }
    // Equal times go by the channels' order in the scenario. The sort must be stable so that
    // packets of one channel with the same time keep their order.
    std::stable_sort(dts.begin(), dts.end(), [](const Pending& a, const Pending& b) {
        return a.key != b.key ? a.key < b.key : a.chn_order < b.chn_order;
    });

    // EH/ET bodies: one per block of 16 channels.
    auto body_for = [&](unsigned block) {
        EventBody b;
        b.station = e.unit.station;
        b.position = e.unit.position;
        b.clock_quality = e.clock;
        b.qxr = e.qxr;
        char rate[32];
        if (e.qxr)
            std::snprintf(rate, sizeof rate, "%-8.3f", e.rate);
        else
            std::snprintf(rate, sizeof rate, "%-4g", e.rate);
        b.rate = rate;
        b.trigger = e.trigger;
        b.trigger_time = e.start.text();
        b.first_time = e.start.text();
        b.detrigger_time = Time::from_ms(end_ms).text();
        b.last_time = Time::from_ms(end_ms).text();
        char installed[8];
        // The remainder keeps the count at two digits.
        std::snprintf(installed, sizeof installed, "%02zu", e.channels.size() % 100);
        b.installed = installed;
        for (unsigned r = 0; r < 16; ++r) {
            ChannelEntry& ce = b.chn[r];
            auto it = std::find_if(e.channels.begin(), e.channels.end(),
                                   [&](const ChannelDef& c) { return c.number == block * 16 + r; });
            if (it == e.channels.end()) {
                // A channel the event doesn't have gets an entry of blanks, each text as wide as
                // its field.
                ce = ChannelEntry{"        ", "        ", ' ', ' ', ' ', "    ", ' ', "      ", ' ', "   "};
                continue;
            }
            ce.gain = "0123456789ABCDEF"[it->gain];
            // The last letter goes by the channel number modulo 3: channels 0, 1 and 2 give Z, N
            // and E, and channel 4 gives "HNN ".
            ce.seed = std::string("HN") + "ZNE"[it->number % 3] + " ";
        }
        return b;
    };

    std::vector<Timed> packets;
    unsigned seq = e.seq;
    size_t index = 0;
    // Every packet of the event gets its sequence number here, so calls must come in file order.
    // Starting at 1 with a jump at index 2, the numbers are 1, 2, 4, 5. After 9999 comes 0, since
    // the field has four digits.
    auto push = [&](long long key, Packet p) {
        if (std::find(e.seqjumps.begin(), e.seqjumps.end(), index) != e.seqjumps.end())
            seq = (seq + 1) % 10000;
        p.set_bcd(14, seq, 4);
        seq = (seq + 1) % 10000;
        ++index;
        packets.push_back({key, p});
    };
    auto event_packet = [&](const char* type, unsigned block, long long key, const Time& t) {
        Header h;
        h.type = type;
        h.unit = e.unit.id;
        h.time = t;
        h.event = e.number;
        h.stream = e.stream;
        h.flags = block ? 0x04 : 0x00;
        h.format = e.channels.empty() ? 0xC2 : format_code(e.channels[0].enc);
        Packet p(h);
        set_event_body(p, body_for(block));
        push(key, p);
    };
    if (e.eh) {
        // One millisecond before the start, so that in a merge this packet goes ahead of another
        // event's data stamped with the same start.
        event_packet("EH", 0, e.start.ms() - 1, e.start);
        if (upper_block) event_packet("EH", 1, e.start.ms() - 1, e.start);
    }
    for (auto& d : dts) push(d.key, d.packet);
    if (e.et) {
        Time last = Time::from_ms(end_ms);
        // The closing packets come in the reverse order of the opening ones, so block 0 is the
        // last packet of the event.
        if (upper_block) event_packet("ET", 1, end_ms, last);
        event_packet("ET", 0, end_ms, last);
    }
    // Ends the life of the object that e and the lambdas above refer to, so nothing after this
    // line may use them. The packets are independent copies.
    open_.reset();
    emit(std::move(packets));
}

// The order matters: while interleaving is on, closing the last event only adds it to the held
// lists, which the second call then writes. An event without an end statement is completed this
// way.
void Generator::finish() {
    close_event();
    flush_interleaved();
}

}  // namespace

PacketFile generate_scenario(std::string_view text) {
    Generator g;
    std::string s(text);
    std::istringstream in(s);
    std::string line;
    int n = 0;
    try {
        while (std::getline(in, line)) {
            ++n;
            auto words = split_words(line);
            if (!words.empty()) g.line(words);
        }
        // An error found while finishing belongs to no line of the text and is reported as one
        // past the last.
        ++n;
        g.finish();
    } catch (const Fail& f) {
        throw ScenarioError(n, f.what);
    }
    // out() returns a reference to a member, which would be copied without the move; the generator
    // is not used again.
    return std::move(g.out());
}

// The output is saved only after the whole scenario has been worked through, so a scenario error
// leaves an existing output file untouched. Returns the packet count that the file object reports.
size_t generate_file(const std::string& scenario_path, const std::string& out_path) {
    std::ifstream in(scenario_path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + scenario_path);
    std::stringstream ss;
    ss << in.rdbuf();
    PacketFile f = generate_scenario(ss.str());
    f.save(out_path);
    return f.packets();
}

}  // namespace kvgen
