// Text records for the numerical tools: fixed-name working files by number,
// free-format (list-directed) and fixed-column (layout) reading and writing,
// the floating-point mode of a run and the two ways a tool ends.
//
// A tool reads like its steps:
//
//   textio::start_run();
//   textio::open(10, "infile", textio::Mode::Old);
//   float dt; int32_t n;
//   textio::read(10, {dt, n});
//   ...
//   textio::write(textio::kStdout, {"Frec = ", f});
//   static const textio::Layout rec("(F8.4,1X,F8.4)");
//   textio::write(11, rec, {a, b});
//   textio::end_run();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace textio {

// Standard output is open from the start as file number 6; kDefault names the
// default output, which is standard output too.
inline constexpr int kStdout = 6;
inline constexpr int kDefault = -1;

// Exit status of a tool that refuses an input it cannot hold (more records
// than an array's capacity). Distinct from every fault number.
inline constexpr int kTooManyStatus = 65;

enum class Mode {
    Old,      // input that must exist (fault 29 when missing)
    Unknown,  // output created or reused; cut behind the first record written
    Replace,  // output emptied at the open
};

// Gives each closed standard descriptor (0, 1, 2) /dev/null, then sets the
// floating-point mode: denormals flushed to zero and read as zero, every
// exception masked. First step of every tool, before any file is opened.
void start_run();

// Opens `name` (blanks around it removed) as file `unit`. A unit already open
// on another file is closed first. An Old file that is not a regular file (a
// pipe, FIFO or device) is opened read-only.
void open(int unit, std::string_view name, Mode mode);

// Ends the use of `unit`, keeping the file. A unit that is not open: nothing.
void close(int unit);

// Closes every file and exits with status 0, writing nothing.
[[noreturn]] void end_run();

// Stops the tool on fault `number` (9, 22, 24, 29, 30, 38, 39, 59, 64) for `unit`:
// "zarvek: severe (N): <message with unit and full path>" on standard error,
// exit status N.
[[noreturn]] void fault(int number, int unit);

// Stops the tool before it holds more than `capacity` records of `unit`:
// "zarvek: too many records (more than N), unit U, file P" on standard
// error, exit status kTooManyStatus.
[[noreturn]] void too_many(int unit, long capacity);

// Full path of an open unit as the diagnostics show it ("" when not open).
std::string full_path(int unit);

// For tests and fuzz targets: `hook` is called in place of exit() by fault,
// too_many and end_run, with the exit status, after every output has been
// flushed and the diagnostic written. A hook that throws lets the caller go
// on; one that returns still ends the process. nullptr restores exit().
void set_fault_hook(void (*hook)(int status));

// Flushes and closes every file and forgets every unit, without exiting.
void reset();

// One item of a read: an integer, a real or a fixed-length text (its
// declared length is the string's size), or an array of integers or reals.
class In {
public:
    In(std::int32_t& v) : kind_(Kind::Int), p_(&v), n_(1) {}
    In(float& v) : kind_(Kind::Real), p_(&v), n_(1) {}
    In(std::string& text) : kind_(Kind::Text), p_(&text), n_(1) {}
    In(std::span<std::int32_t> a) : kind_(Kind::Int), p_(a.data()), n_(a.size()) {}
    In(std::span<float> a) : kind_(Kind::Real), p_(a.data()), n_(a.size()) {}
    In(double&) = delete;

    enum class Kind { Int, Real, Text };
    Kind kind() const { return kind_; }
    std::size_t count() const { return n_; }
    std::int32_t& int_at(std::size_t i) const { return static_cast<std::int32_t*>(p_)[i]; }
    float& real_at(std::size_t i) const { return static_cast<float*>(p_)[i]; }
    std::string& text() const { return *static_cast<std::string*>(p_); }

private:
    Kind kind_;
    void* p_;
    std::size_t n_;
};

// One item of a write: an integer, a single-precision real or a text (written
// at its full length), or an array of integers or reals. Doubles are refused
// so that no computation slips out of single precision.
class Out {
public:
    Out(std::int32_t v) : kind_(Kind::Int), i_(v) {}
    Out(float v) : kind_(Kind::Real), f_(v) {}
    Out(std::string_view t) : kind_(Kind::Text), t_(t) {}
    Out(const char* t) : kind_(Kind::Text), t_(t) {}
    Out(const std::string& t) : kind_(Kind::Text), t_(t) {}
    Out(std::span<const std::int32_t> a) : kind_(Kind::IntArray), ia_(a) {}
    Out(std::span<const float> a) : kind_(Kind::RealArray), fa_(a) {}
    Out(double) = delete;
    Out(long) = delete;

    enum class Kind { Int, Real, Text, IntArray, RealArray };
    Kind kind() const { return kind_; }
    std::int32_t int_value() const { return i_; }
    float real_value() const { return f_; }
    std::string_view text() const { return t_; }
    std::span<const std::int32_t> ints() const { return ia_; }
    std::span<const float> reals() const { return fa_; }

private:
    Kind kind_;
    std::int32_t i_ = 0;
    float f_ = 0.0f;
    std::string_view t_;
    std::span<const std::int32_t> ia_;
    std::span<const float> fa_;
};

// A fixed-column record layout such as "(F8.4,1X,F8.4,1X,F9.4,1X,A2)", parsed
// once. Tools keep theirs as static constants.
class Layout {
public:
    explicit Layout(std::string_view text);
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Free-format read of the next record(s) of `unit`. Returns true when the
// items are filled; false at end of file, but only when `end_expected` (a
// reading loop that runs to the end); otherwise end of file is fault 24.
// No items: skips one record.
bool read(int unit, std::initializer_list<In> items, bool end_expected = false);

// Free-format write of one or more records to `unit` (kStdout or kDefault
// for standard output).
void write(int unit, std::initializer_list<Out> items);

// Fixed-column read and write of one record by `layout`.
bool read(int unit, const Layout& layout, std::initializer_list<In> items, bool end_expected = false);
void write(int unit, const Layout& layout, std::initializer_list<Out> items);

// The field texts, for tests and for tools that build records by hand.
std::string free_real(float v);        // 15-column free-format real
std::string free_int(std::int32_t v);  // 12-column free-format integer
std::string format_record(const Layout& layout, std::initializer_list<Out> items);

}  // namespace textio
