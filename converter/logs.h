// Packet logs (.kvl): the file header shared with the QC files, the one-line
// packet summary, SH text blocks and hex dumps of whole packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct UNITLST_T;

// Writes the run header: program, start time and every setting of the run.
void Log_fhdr(FILE* file);

// A line end, then one line per setting of the run, each starting with a
// line end: "\n" on the console (which shows the input's base name), "\r\n"
// in the log and QC headers (which show the command line).
void Log_settings(FILE* file, bool console);

// One summary line of a recognised packet; type is 1..13 in the order
// EH ET DT SH SC DS CD OM AD DR NH NT FD. Shows and clears the pending
// time-discontinuity mark.
void log_head(FILE* file, const uint8_t* packet, int type);

// form PKT_SH: the packet body as indented text; form 0: hex dump of all
// 1024 bytes. Other forms write nothing.
void log_block(FILE* file, const uint8_t* packet, int form);

// One line of text in the unit's log when logs are on; a log that is closed
// is opened for it and closed again, one kept open for a unit that is not
// current is flushed.
void Log_note(UNITLST_T* unit, const char* text);

// Byte count of bytes 12-13 as the text block reads it: BCD digits up to the
// first half-byte above 9, clamped to 24..1024.
unsigned log_byte_count(const uint8_t* packet);

namespace kvlog {

// Small buffered text writer for the log and QC files: everything goes
// through one fwrite per buffer-full, bytes exactly as given.
class Text {
public:
    explicit Text(FILE* file) : file_(file) {}
    ~Text() { flush(); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    Text& s(const char* z);                        // NUL-terminated text
    Text& bytes(const void* p, size_t n);          // raw bytes
    Text& field(const uint8_t* p, size_t width);   // "%.Ns": stops at a zero byte
    Text& padded(const uint8_t* p, size_t width);  // "%N.Ns": blank-padded on the left
    Text& ch(uint8_t c);                           // "%c": the byte unchanged
    Text& dec(unsigned long long v, int width = 0, char fill = '0');
    Text& hex(unsigned long long v, int width = 0);  // upper-case
    Text& crlf() { return bytes("\r\n", 2); }
    Text& fmt(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void flush();

private:
    FILE* file_;
    char buf_[4096];
    size_t n_ = 0;
};

}  // namespace kvlog
