// Outside input that is wrong or hostile: a fault or a value, never a
// crash, an access out of bounds or a hang.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "textio.h"
#include "textio_impl.h"
#include "tool_run.h"

namespace {

using textio::Layout;

// Carries a fault's status out of the reader. textio calls the hook on a fault, throw_status turns
// the call into this exception, and status_of catches it, so one test process can go through many
// faults.
struct Stopped {
    int status;
};

void throw_status(int status) { throw Stopped{status}; }

// All tests read through unit 10. A test that only needs file bytes calls given() and then reads;
// one that expects a fault wraps the read in status_of, since a Stopped thrown elsewhere would end
// the test.
class BadInput : public ::testing::Test {
protected:
    void SetUp() override { textio::set_fault_hook(throw_status); }
    void TearDown() override {
        textio::reset();
        textio::set_fault_hook(nullptr);
    }
    // The reset comes first because the table tests call this once per case: unit 10 may still be
    // connected to the previous case's file, perhaps after a fault in the middle of a record.
    void given(const std::string& bytes) {
        textio::reset();
        dir.write("in", bytes);
        textio::open(10, dir.file("in"), textio::Mode::Old);
    }
    // Runs `read` and returns the status it stopped with (0: it returned).
    template <class F>
    int status_of(F read, std::string* err = nullptr, bool capture = true) {
        // googletest allows one capture of standard error at a time, so a test that already holds
        // one must pass `capture` false.
        if (capture) testing::internal::CaptureStderr();
        int st = 0;
        try {
            read();
        } catch (const Stopped& s) {
            st = s.status;
        }
        if (capture) {
            std::string e = testing::internal::GetCapturedStderr();
            if (err) *err = e;
        }
        return st;
    }
    // The record "1.5", `gap` blanks, "2.5" and `end`, then "7": both values
    // of the long record and the record after it are read.
    void expect_read_whole(std::size_t gap, const std::string& end) {
        // The long record has gap + 6 bytes before `end`, three for each number. A caller who
        // wants a record of N bytes passes N - 6.
        given("1.5" + std::string(gap, ' ') + "2.5" + end + "7\n");
        float a = 0, b = 0;
        ASSERT_TRUE(textio::read(10, {a, b}));
        EXPECT_EQ(a, 1.5f);
        EXPECT_EQ(b, 2.5f);
        std::int32_t n = 0;
        ASSERT_TRUE(textio::read(10, {n}));
        EXPECT_EQ(n, 7);
    }
    testsupport::ScratchDir dir;
};

// Free format tells two faults apart: 59 for a token that does not have the form of a number, 64
// for a well-formed number outside the integer range. The records with a NUL or a control byte
// check that such a byte counts as part of the token instead of ending it: "1.5" followed by NUL
// is a fault, not 1.5.
TEST_F(BadInput, FreeFormatFaults) {
    struct Case {
        std::string record;
        char item;  // r real, i integer
        int status;
    } cases[] = {
        {"abc", 'r', 59},
        {"1.5abc", 'r', 59},
        {"1e", 'r', 59},
        {"--1", 'r', 59},
        {".", 'r', 59},
        {"0*5", 'r', 59},
        {"'1.5'", 'r', 59},
        {"1.5.2", 'r', 59},
        {"1e5.0", 'r', 59},
        {std::string("1.5\0", 4), 'r', 59},
        {"+", 'i', 59},
        {"e5", 'r', 59},
        {"1.5\x01", 'i', 59},
        {"2147483648", 'i', 64},
        {"-2147483649", 'i', 64},
        {"1e10", 'i', 64},
        {"NaN", 'r', 59},
        {"-Infinity", 'r', 59},
        {"inf", 'i', 59},
        {"2147483648.5", 'i', 64},
        {std::string(1000, '9'), 'i', 64},
        {"2147483647", 'i', 0},
        {"-2147483648", 'i', 0},
        {"+2147483648", 'i', 64},
        {"2147483648.0", 'i', 64},
        {"-2147483648.0", 'i', 0},
        {std::string(1000, '0') + "1", 'i', 0},
    };
    for (const Case& c : cases) {
        given(c.record + "\n");
        float r;
        std::int32_t n;
        std::string err;
        int st = status_of([&] { c.item == 'r' ? textio::read(10, {r}) : textio::read(10, {n}); }, &err);
        EXPECT_EQ(st, c.status) << c.record.substr(0, 20);
        // The table holds no status but 0, 59 and 64, so the status alone selects the expected
        // wording. A new case with another status needs its own text here.
        if (st) {
            EXPECT_EQ(err, "zarvek: severe (" + std::to_string(st) + "): " +
                               (st == 59 ? "list-directed I/O syntax error" : "input conversion error") +
                               ", unit 10, file " + dir.file("in") + "\n");
        }
    }
}

// In a fixed field bad syntax and overflow both give 64, where free format gives 59 for syntax:
// "--1" is 64 here and 59 there. In the first case 11X skips "$BitWeight=" and the five columns
// left, "1.5uV", are the bad field. A blank inside a field is no fault, as "1.5 E1" shows.
TEST_F(BadInput, FixedColumnFaults) {
    struct Case {
        const char* layout;
        const char* record;
        int status;
    } cases[] = {
        {"(11X,F5.3)", "$BitWeight=1.5uV", 64},
        {"(F5.3)", "*****", 64},
        {"(F5.1)", "1.2.3", 64},
        {"(I3)", "1-2", 64},
        {"(I3)", "1.5", 64},
        {"(F3.0)", "--1", 64},
        {"(F3.0)", "1E", 64},
        {"(F4.0)", "1E+", 64},
        {"(I12)", "99999999999", 64},
        {"(I11)", "2147483648", 64},
        {"(I11)", "-2147483649", 64},
        {"(I11)", "2147483647", 0},
        {"(I11)", "-2147483648", 0},
        {"(F6.1)", "  -Inf", 64},
        {"(F5.1)", "  NaN", 64},
        {"(F6.2)", "1.5 E1", 0},
        {"(I3)", " -1", 0},
        {"(A3,F3.0)", "abc1.5", 0},
    };
    for (const Case& c : cases) {
        given(std::string(c.record) + "\n");
        float r;
        std::int32_t n;
        std::string t(3, ' ');
        Layout L(c.layout);
        int st = status_of([&] {
            // The character after the parenthesis selects the item type. The layout that begins
            // with 11X falls through to the last branch, which suits it because its one field is a
            // real.
            if (c.layout[1] == 'I') {
                textio::read(10, L, {n});
            } else if (c.layout[1] == 'A') {
                textio::read(10, L, {t, r});
            } else {
                textio::read(10, L, {r});
            }
        });
        EXPECT_EQ(st, c.status) << c.layout << " " << c.record;
    }
}

// The integer range ends exactly at -2^31 and 2^31 - 1, by free format and
// by fields, and for a real read into an integer item.
TEST_F(BadInput, IntegerBounds) {
    // The values with a decimal point are neighbours in single precision: 2147483520 is 2^31 -
    // 128, the largest float below 2^31, and -2147483904 is -(2^31 + 256), the next float below
    // -2^31. No float lies between them and the bounds, so these rows test the limits as tightly
    // as a float can. `value` is compared for status 0 alone.
    struct Case {
        std::string record;
        const char* layout;  // nullptr: free format
        int status;
        std::int32_t value;
    } cases[] = {
        {"2147483647", nullptr, 0, INT32_MAX},
        {"-2147483648", nullptr, 0, INT32_MIN},
        {"2147483648", nullptr, 64, 0},
        {"-2147483649", nullptr, 64, 0},
        {"2147483647", "(I10)", 0, INT32_MAX},
        {"-2147483648", "(I11)", 0, INT32_MIN},
        {"2147483648", "(I10)", 64, 0},
        {"-2147483649", "(I11)", 64, 0},
        {"2147483520.0", "(F12.1)", 0, 2147483520},
        {"-2147483648.0", "(F13.1)", 0, INT32_MIN},
        {"2147483648.0", "(F12.1)", 64, 0},
        {"-2147483904.0", "(F13.1)", 64, 0},
        {"2147483648.0", nullptr, 64, 0},
        {"-2147483648.0", nullptr, 0, INT32_MIN},
        {"-2147483904.0", nullptr, 64, 0},
    };
    for (const Case& c : cases) {
        given(c.record + "\n");
        std::int32_t n = 0;
        int st = status_of([&] {
            if (c.layout)
                textio::read(10, Layout(c.layout), {n});
            else
                textio::read(10, {n});
        });
        EXPECT_EQ(st, c.status) << c.record << " " << (c.layout ? c.layout : "free");
        if (st == 0) {
            EXPECT_EQ(n, c.value) << c.record;
        }
    }
}

TEST_F(BadInput, HugeRecordsAndNumbers) {
    // A record of 6 MB.
    expect_read_whole(6 << 20, "\r\n");

    // One token of 1 MB: a number beyond the range, then a text cut to its length.
    std::string token = "1" + std::string(1 << 20, '0');
    // The same token stands on three records because each read below takes one whole record,
    // whatever part of it the item uses.
    given(token + "\n" + token + "\n" + token + "\n");
    float a = 0;
    ASSERT_TRUE(textio::read(10, {a}));
    // Overflow of a real item gives infinity and no fault, unlike an integer item, which stops
    // with 64.
    EXPECT_EQ(a, std::numeric_limits<float>::infinity());
    std::string t(4, '?');
    ASSERT_TRUE(textio::read(10, {t}));
    EXPECT_EQ(t, "1000");
    // F8.2 takes the first eight columns, "10000000". With no decimal point in the field the last
    // two digits are decimals, hence 100000.00.
    ASSERT_TRUE(textio::read(10, Layout("(F8.2)"), {a}));
    EXPECT_EQ(a, 100000.0f);  // only the field's columns count
    EXPECT_FALSE(textio::read(10, {a}, true));
}

TEST_F(BadInput, RecordLengthBound) {
    using textio::detail::kMaxRecord;
    // A record of exactly the bound is read whole.
    expect_read_whole(kMaxRecord - 6, "\n");

    // One byte more, ended by a line feed or by the end of the file, is fault 22.
    std::string longest = "1.5" + std::string(kMaxRecord - 6, ' ') + "2.5";
    // `longest` is kMaxRecord bytes and the added blank makes it one too many. The second ending
    // leaves the record without a line feed, so the length must be checked at the end of the file
    // too.
    for (const char* end : {"\n7\n", ""}) {
        given(longest + " " + end);
        float a = 0, b = 0;
        std::string err;
        // The last argument, true, makes the end of the file a false return instead of a fault; it
        // must not hide fault 22.
        EXPECT_EQ(status_of([&] { textio::read(10, {a, b}, true); }, &err), 22);
        EXPECT_EQ(err, "zarvek: severe (22): input record too long, unit 10, file " + dir.file("in") + "\n");
    }
}

TEST_F(BadInput, NothingReadPastTheBound) {
    using textio::detail::kMaxRecord;
    // A pipe: what the reader left in it is what it did not take.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // One byte past the bound is what the reader needs to see that the record is too long. The
    // other 100000 must still be in the pipe afterwards.
    const std::size_t total = kMaxRecord + 1 + 100000;
    std::fflush(nullptr);
    // The data is more than a pipe holds by default, so a single process would block in its own
    // write before it came to read.
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(p[0]);
        ::alarm(60);
        // No line feed anywhere: the reader sees one record that does not end within the bound.
        std::string chunk(1 << 16, '7');
        for (std::size_t left = total; left > 0;) {
            // A write to a pipe may take fewer bytes than asked, so the count goes down by what
            // was really written.
            ssize_t w = ::write(p[1], chunk.data(), std::min(left, chunk.size()));
            if (w <= 0) ::_exit(1);
            left -= static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(p[1]);
    // The parent's write end is closed by now; otherwise the loop that drains the pipe would never
    // see its end. The read end p[0] stays open beside the unit, so reset() can drop the unit
    // without breaking the pipe under the writer.
    textio::open(10, "/dev/fd/" + std::to_string(p[0]), textio::Mode::Old);
    float a = 0;
    EXPECT_EQ(status_of([&] { textio::read(10, {a}); }), 22);
    textio::reset();
    std::size_t left = 0;
    char buf[1 << 16];
    for (ssize_t got; (got = ::read(p[0], buf, sizeof buf)) > 0;) left += static_cast<std::size_t>(got);
    ::close(p[0]);
    int st = 0;
    ::waitpid(writer, &st, 0);
    // The byte count below means something only if the writer delivered all of `total`, which its
    // exit status 0 tells.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(total - left, kMaxRecord + 1);
}

TEST_F(BadInput, BinaryBytesAndOpenQuotes) {
    std::string t(6, '?');
    // The explicit length 5 keeps the NUL in the string; without it the text would end after "a".
    given(std::string("a\0b\xff\x01", 5) + "\n'abc");  // the file ends inside a quoted text
    ASSERT_TRUE(textio::read(10, {t}));
    EXPECT_EQ(t, std::string("a\0b\xff\x01 ", 6));
    ASSERT_TRUE(textio::read(10, {t}));
    EXPECT_EQ(t, "abc   ");
    EXPECT_FALSE(textio::read(10, {t}, true));

    // Inside the open quote the comma, slash and blanks are plain text. The text ends with its
    // record, so the real comes from the next one.
    given("\"never closed, / 1 2\n3\n");
    float x = 0;
    ASSERT_TRUE(textio::read(10, {t, x}));
    EXPECT_EQ(t, "never ");
    EXPECT_EQ(x, 3.0f);
}

TEST_F(BadInput, RandomBytesNeverCrash) {
    // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 rng(7);
    const char alphabet[] = "0123456789+-.eEdDqQ*,/ \t\r\n'\"abcINFnaf\0\xff";
    testing::internal::CaptureStderr();  // the fault lines
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        std::size_t len = rng() % 400;
        // The subtraction drops the terminating NUL of the literal but keeps the one written
        // before \xff.
        for (std::size_t i = 0; i < len; ++i) bytes.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
        given(bytes);
        for (int k = 0; k < 40; ++k) {
            float r[3];
            std::int32_t n[2];
            std::string t(1 + rng() % 9, ' ');
            int st = status_of(
                [&] {
                    // Free and fixed reads are mixed on one unit, so each kind also starts where
                    // the other stopped, after a fault as well.
                    switch (rng() % 4) {
                    case 0: textio::read(10, {std::span<float>(r), t}, true); break;
                    case 1: textio::read(10, {n[0], r[0], n[1]}, true); break;
                    case 2:
                        textio::read(10, Layout("(A2,F5.2,1X,I3,E9.2)"), {t, r[0], n[0], r[1]}, true);
                        break;
                    default: textio::read(10, {}, true); break;
                    }
                },
                nullptr, false);
            // After a fault the unit still reads on from its next record.
            if (st) {
                // The end of the file comes back as false, so status 24 would be a failure here
                // like any status but these two.
                EXPECT_TRUE(st == 59 || st == 64) << st;
            }
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST_F(BadInput, OpenAfterAFaultIsClean) {
    // The hook lets a caller go on: reset() leaves no unit behind.
    given("abc\n");
    float r;
    EXPECT_EQ(status_of([&] { textio::read(10, {r}); }), 59);
    textio::reset();
    EXPECT_EQ(textio::full_path(10), "");
    // After reset() unit 10 is not connected, and a read on it stops with 39 instead of going on
    // in the old file.
    EXPECT_EQ(status_of([&] { textio::read(10, {r}); }), 39);
}

}  // namespace
