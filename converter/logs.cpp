/*
 * Formats the text of the unit logs, the run's settings and the file headers, and passes it to the
 * writer queue. A Text object collects bytes in a buffer and sends them through Flushq_write when
 * the buffer fills or the object is destroyed. Its output therefore appears only at those points,
 * and two objects on one stream must not be alive with unsent text, or their lines would change
 * places. For a packet, log_head writes the summary line and log_block the body, while Log_note
 * adds single lines to a log that may be open or closed.
 */
#include "logs.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "flushq.h"
#include "packet.h"
#include "records.h"
#include "services.h"
#include "state.h"

namespace kvlog {

Text& Text::bytes(const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
        // Flushes only when more bytes are waiting, so a buffer that is exactly full stays until
        // the next byte or the final flush.
        if (n_ == sizeof buf_) flush();
        size_t k = sizeof buf_ - n_;
        if (k > n) k = n;
        std::memcpy(buf_ + n_, c, k);
        n_ += k;
        c += k;
        n -= k;
    }
    return *this;
}

Text& Text::s(const char* z) { return bytes(z, std::strlen(z)); }

// Stops at a zero byte but needs none: a field that fills its width is written whole.
Text& Text::field(const uint8_t* p, size_t width) {
    const void* nul = std::memchr(p, 0, width);
    return bytes(p, nul ? static_cast<const uint8_t*>(nul) - p : width);
}

// Aligned to the right: AB followed by a zero byte in a width of 5 gives three blanks, then AB.
Text& Text::padded(const uint8_t* p, size_t width) {
    const void* nul = std::memchr(p, 0, width);
    size_t n = nul ? static_cast<const uint8_t*>(nul) - p : width;
    for (size_t i = n; i < width; ++i) bytes(" ", 1);
    return bytes(p, n);
}

Text& Text::ch(uint8_t c) { return bytes(&c, 1); }

// Digits are produced lowest first and written backwards. The width is a minimum: 42 in width 4
// gets two fill characters, while 12345 is written in full. The 24 bytes hold the 20 digits of the
// largest 64-bit value.
Text& Text::dec(unsigned long long v, int width, char fill) {
    char d[24];
    int n = 0;
    do {
        d[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = n; i < width; ++i) bytes(&fill, 1);
    while (n > 0) bytes(&d[--n], 1);
    return *this;
}

Text& Text::hex(unsigned long long v, int width) {
    static const char digits[] = "0123456789ABCDEF";
    char d[20];
    int n = 0;
    // The test comes after the first digit, so that 0 still gives one; in width 4 it becomes 0000.
    do {
        d[n++] = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    for (int i = n; i < width; ++i) bytes("0", 1);
    while (n > 0) bytes(&d[--n], 1);
    return *this;
}

Text& Text::fmt(const char* format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have, so 600 is cut to the 511 characters
    // held in line. A negative result writes nothing.
    if (n > 0) bytes(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    return *this;
}

void Text::flush() {
    // Behind the flushes of the units left, so that the decoding goes on.
    // Run from the destructor too, so it never ends the run itself: the
    // stream's error indicator, looked at once a packet, tells.
    if (n_ > 0 && file_) Flushq_write(file_, buf_, n_, nullptr);
    // Cleared even without a file or after a failed write; otherwise bytes() would find the buffer
    // full forever and never end.
    n_ = 0;
}

}  // namespace kvlog

using kvlog::Text;

namespace {

const char* yes_no(unsigned on) { return on ? "YES" : "NO"; }

const char* name_option(unsigned option) {
    return option == 0 ? "Auto" : option == 1 ? "Unit ID" : "Station";
}

// The lines of the run's settings, in the order shown; only the console
// shows the input's base name, only the log and QC headers the command line.
enum : unsigned { ON_CONSOLE = 1, IN_FILES = 2, BOTH = 3 };

// The value is a function, so that Run is read when the line is printed and not when the table is
// built.
struct SETTING_LINE_T {
    const char* label;
    unsigned where;
    void (*value)(Text& t);
};

const SETTING_LINE_T Setting_lines[] = {
    {"     Input File : ", BOTH, [](Text& t) { t.s(Run.FileIn); }},
    {"       INI File : ", BOTH, [](Text& t) { t.s(Run.FileIni); }},
    {"  Original Path : ", BOTH, [](Text& t) { t.s(Run.DirOrg); }},
    {"    Output Path : ", BOTH, [](Text& t) { t.s(Run.DirOut); }},
    {"    Path Option : ", BOTH, [](Text& t) { t.dec(Run.Path_option); }},
    {"    Name Option : ", BOTH, [](Text& t) { t.s(name_option(Run.Name_option)); }},
    {"         Gather : ", BOTH, [](Text& t) { t.s(yes_no(Run.Flag_info.gather)); }},
    {"      trace Hdr : ", BOTH, [](Text& t) { t.s(yes_no(Run.Flag_info.trace_hdr)); }},
    {"     Log enable : ", BOTH, [](Text& t) { t.s(yes_no(Run.Log_on)); }},
    {"    Log DT Blks : ", BOTH, [](Text& t) { t.s(yes_no(Run.Log_dt)); }},
    {"       Log File : ", BOTH, [](Text& t) { t.s(Run.FileLog); }},
    {"     QCC enable : ", BOTH, [](Text& t) { t.s(yes_no(Run.Qcc_on)); }},
    {"       QCC File : ", BOTH, [](Text& t) { t.s(Run.FileQcc); }},
    {"    Sample Rate : ", BOTH, [](Text& t) { t.fmt("%.4f", double(Run.Smp_rate_cmd)); }},
    {"    Max Samples : ", BOTH, [](Text& t) { t.dec(Run.Smp_limit); }},
    {"   Skip Samples : ", BOTH, [](Text& t) { t.dec(Run.Smp_skip); }},
    {"      TEMP File : ", ON_CONSOLE, [](Text& t) { t.s(Run.File_temp); }},
    {"   Command Line : ", IN_FILES, [](Text& t) { t.s(Run.Cmd_line); }},
};

}  // namespace

// Each line end comes before its line, so the last line is left open and the caller must end it.
void Log_settings(FILE* file, bool console) {
    const char* const eol = console ? "\n" : "\r\n";
    const unsigned where = console ? ON_CONSOLE : IN_FILES;
    Text t(file);
    t.s(eol);
    for (const SETTING_LINE_T& line : Setting_lines) {
        // The places are bits: BOTH is 3 and matches either, while 1 and 2 share none.
        if (!(line.where & where)) continue;
        t.s(eol).s(line.label);
        line.value(t);
    }
}

void Log_fhdr(FILE* file) {
    char when[64];
    std::tm tm{};
    time_t start = Run.Sys_time;
    localtime_r(&start, &tm);
    std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);

    {
        // The inner scope destroys this object, and so sends its text, before Log_settings writes
        // to the same file through its own.
        Text t(file);
        t.s(Program).s(" - Version ").s(Version);
        // In the C locale the pattern gives 3+1+3+1+2+1+8+1+4 = 24 characters.
        t.s("\r\nSystem time: ").field(reinterpret_cast<const uint8_t*>(when), 24);
    }
    Log_settings(file, false);
    // The first line end closes the last setting, the second leaves an empty line.
    Text(file).s("\r\n\r\n");
}

void log_head(FILE* file, const uint8_t* pkt, int type) {
    Text t(file);
    t.bytes(pkt + HDR_CODE, 2);
    // The mark serves one line only: it is cleared after use, so the next packet shows a blank
    // unless it is set again.
    int32_t& sign = Cvt.sign;
    t.ch(sign == 0 ? ' ' : sign < 0 ? '-' : '+');
    sign = 0;

    char d[12];
    unbcd(d, pkt + HDR_YEAR, 1);
    t.bytes(d, 2).ch(':');
    // Six bytes give twelve digits, which fill d with no terminator, hence the explicit lengths
    // below. They split 3, 2, 2, 2 and 3: 123140709250 reads 123:14:07:09.250.
    unbcd(d, pkt + HDR_TIME, 6);
    t.bytes(d, 3).ch(':').bytes(d + 3, 2).ch(':').bytes(d + 5, 2).ch(':');
    t.bytes(d + 7, 2).ch('.').bytes(d + 9, 3);
    t.s(" U:").hex(pkt_unit_raw(pkt), 4);

    // EH ET DT NH NT carry event, stream and format in the header.
    bool event_type = type == PKT_EH || type == PKT_ET || type == PKT_DT || type == PKT_NH || type == PKT_NT;
    if (event_type) {
        unbcd(d, pkt + HDR_EVENT, 2);
        t.s(" E:").bytes(d, 4);
        t.s(" D:").dec(pkt_stream(pkt) + 1u);
        if (type == PKT_DT) {
            unsigned c = pkt_channel(pkt) + 1u;
            // Channels above 9 become letters: 10 + 55 is 65, the code of A.
            t.s(" C:").ch(uint8_t(c <= 9 ? '0' + c : c + 55));
            t.s(" S:").dec(pkt_samples(pkt), 4);
        } else {
            // As wide as the channel and sample fields, 3 + 1 + 3 + 4 = 11, so that the format
            // stays in its column.
            t.s("           ");
        }
        t.s(" F:").hex(pkt_format(pkt), 2);
    } else {
        // Fills the 7 + 4 + 11 + 5 = 27 columns of the event fields, counting one digit for the
        // stream.
        t.s("                           ");
    }
    unbcd(d, pkt + HDR_SEQ, 2);
    t.s(" N:").bytes(d, 4);
    t.s(" B:").dec(Cvt.Blk_cnt, 10).crlf();
}

unsigned log_byte_count(const uint8_t* pkt) {
    unsigned n = 0;
    for (unsigned i = 0; i < 4; ++i) {
        const uint8_t byte = pkt[HDR_BYTE_COUNT + i / 2];
        unsigned half = (i & 1) ? (byte & 15) : (byte >> 4);
        // A half byte above 9 ends the number: 0x10 0x2F gives 102, while 0x10 0x24 gives 1024.
        if (half > 9) break;
        n = n * 10 + half;
    }
    // The limits keep log_block inside the packet whatever the header says.
    return n < HDR_SIZE ? HDR_SIZE : n > PACKET_SIZE ? PACKET_SIZE : n;
}

// SH bodies are written as indented text and form 0 as a hex dump; any other form writes nothing.
void log_block(FILE* file, const uint8_t* pkt, int form) {
    Text t(file);
    if (form == PKT_SH) {
        unsigned n = log_byte_count(pkt);
        t.s("     ");
        // Start of the text not yet written; it moves past each newline so that every line gets
        // the margin.
        unsigned from = HDR_SIZE;
        for (unsigned i = HDR_SIZE; i < n; ++i) {
            if (pkt[i] == '\n') {
                t.bytes(pkt + from, i + 1 - from).s("     ");
                from = i + 1;
            }
        }
        // What follows the last newline, empty when the text ended with one.
        t.bytes(pkt + from, n - from);
        if (pkt[n - 1] != '\n') {
            if (pkt[n - 2] != '\r') t.ch('\r');
            t.ch('\n');
        }
        t.crlf();
    } else if (form == 0) {
        // A 1024-byte packet gives 64 rows, with offsets from 000 to 3F0.
        for (unsigned r = 0; r < PACKET_SIZE / 16; ++r) {
            char row[80];
            hex_str(row, pkt + 16 * r);
            t.s("     ").hex(16 * r, 3).s("   ").s(row).crlf();
        }
        t.crlf();
    }
}

void Log_note(UNITLST_T* unit, const char* text) {
    if (!Run.Log_on || !unit) return;
    FILE* f = unit->log_open ? unit->log_file : open_file(unit->log_name);
    // The temporary sends its text at the end of this statement, before the close, flush or check
    // below.
    Text(f).s(text).crlf();
    // A log opened just for this note is closed again; one kept open is flushed, except that of
    // Cvt.start, which is only checked for errors.
    if (!unit->log_open)
        fclose_written(f, unit->log_name);
    else if (unit != Cvt.start)  // kept open: as a close leaves it
        fflush_written(f, unit->log_name);
    else
        check_written(f, unit->log_name);
}
