// Inside of the text-record library: open files, record input and output,
// and the number texts shared by free-format and fixed-column records.
#pragma once

#include "textio.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace textio::detail {

inline constexpr int kLineWidth = 80;

// Longest record (bytes before its line feed) a read takes; a longer one is
// fault 22. No real file comes near it.
inline constexpr std::size_t kMaxRecord = 16u << 20;

struct Unit {
    int number = 0;
    std::string name;  // as given, blanks removed
    std::string path;  // as the diagnostics show it
    int fd = -1;
    bool is_stdout = false;
    bool writable = true;
    bool regular = false;
    bool cut_pending = false;   // existing file, no record written yet
    bool cut_at_flush = false;  // first record is in `out`: cut behind it on flush

    // Input: a block buffer and, for a record longer than the block, the
    // record gathered on its own.
    std::unique_ptr<char[]> in;
    std::size_t in_pos = 0, in_end = 0;
    bool in_eof = false;
    std::string long_record;

    // Output waiting to be written.
    std::string out;
};

// The unit a read or write names; faults 39 and 38 for a unit that is not open.
Unit& input_unit(int number);
Unit& output_unit(int number);

// Next record of `u` without its line end; false at the end of the file.
// The view stays valid until the next call for the same unit. A record
// longer than kMaxRecord is fault 22.
bool next_record(Unit& u, std::string_view& record);

// Called before the first byte of a record is put into `u.out`.
void begin_output(Unit& u);
// Called after a statement has put whole records into `u.out`.
void end_output(Unit& u);

// A read met the end of the file: false when the caller expects it, else fault 24.
bool end_of_file(Unit& u, bool end_expected);

[[noreturn]] void fault(int number, const Unit& u);

// Fault number of a failed open, from its errno.
int open_fault(int err, Mode mode);

// ---- number texts ----

// The float's value as a double, bit for bit, so that the denormal mode of
// the run cannot touch it.
double exact_double(float v);

// Appends the 15-column free-format real field / 12-column integer field.
void put_free_real(std::string& out, float v);
void put_free_int(std::string& out, std::int32_t v);

// Appends fixed-column fields of width w.
void put_fixed(std::string& out, float v, int w, int d);
void put_exponent(std::string& out, float v, int w, int d);
void put_int(std::string& out, std::int32_t v, int w);
void put_text(std::string& out, std::string_view t, int w);

// Decimal text to the nearest float. `digits` is a validated number text
// ("-12.5e3" form, exponent letter 'e'); any length.
float decimal_to_float(std::string_view digits);

}  // namespace textio::detail
