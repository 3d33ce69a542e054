// Whole runs: open modes, the cut behind the first record, faults and the
// ways a run ends, watched through the driver program.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "textio_impl.h"
#include "tool_run.h"

namespace {

using testsupport::RunResult;
using testsupport::ScratchDir;

// Hands the statements, in order, to one fresh run of the driver, with the scratch directory's
// path beside them. A statement is an operation, a unit and its operands, parted by bars. A
// separate process is needed because a fault ends the run and shows as its exit status. Relative
// names in the statements are expected under dir.
RunResult drive(const ScratchDir& dir, const std::vector<std::string>& statements) {
    return testsupport::run(testsupport::test_bin("textio_driver"), statements, dir.path());
}

// Gives n lines numbered from first to first + n - 1, so records(1, 3) ends with "old record 3".
// None of the tests writes such text itself, so a line left over from the old content shows at
// once.
std::string records(int first, int n) {
    std::string s;
    for (int i = first; i < first + n; ++i) s += "old record " + std::to_string(i) + "\n";
    return s;
}

// Builds the whole standard error line of a fault, line feed included. Tests compare it for
// equality, so a second message or a changed path form fails them. The number is also the exit
// status expected of the run.
std::string severe(int n, const std::string& message, int unit, const std::string& path) {
    return "zarvek: severe (" + std::to_string(n) + "): " + message + ", unit " + std::to_string(unit) +
           ", file " + path + "\n";
}

// The record that "write|11|r:1" leaves: 15 characters and a line feed.
const std::string kOne = "   1.000000    \n";

TEST(Files, UnknownHoldsExactlyWhatWasWritten) {
    ScratchDir d;
    d.write("oufile", records(1, 10));
    // The ten old records take 131 bytes and the three new ones 48. Without the cut, 83 bytes of
    // old text would follow the new records.
    RunResult r = drive(d, {"open|11|oufile|unknown", "write|11|r:1", "write|11|r:1", "write|11|r:1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("oufile"), kOne + kOne + kOne);

    d.write("oufile", records(1, 10));
    // The same open with no write after it. The cut belongs to the first record written, not to
    // the open, so the old content must come through whole.
    r = drive(d, {"open|11|oufile|unknown"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("oufile"), records(1, 10));

    r = drive(d, {"open|11|new.dat|unknown"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(d.exists("new.dat"));
    EXPECT_EQ(d.read("new.dat"), "");
    struct stat st;
    ASSERT_EQ(::stat(d.file("new.dat").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 here and put back on the next
    // line.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, the new file must have mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

TEST(Files, ManyRecordsThenCutAndOldIsCutToo) {
    ScratchDir d;
    // The old text is about 329 000 bytes, so 5000 short records end well inside it, and a tail
    // that is not cut off would show.
    std::string big = records(1, 20000);  // more than one output block
    d.write("ofile", big);
    std::vector<std::string> st = {"open|12|ofile|unknown"};
    for (int i = 0; i < 5000; ++i) st.push_back("write|12|i:" + std::to_string(i));
    RunResult r = drive(d, st);
    EXPECT_EQ(r.status, 0);
    std::string want;
    // The expected text comes from the library's own free_int, so this comparison is about the cut
    // and the joins between output blocks, not about the form of a number.
    for (int i = 0; i < 5000; ++i) want += textio::free_int(i) + "\n";
    EXPECT_EQ(d.read("ofile"), want);

    // An "old" file that is read and then written holds only the new records.
    d.write("t1", records(1, 3));
    // The read takes the first ten characters of record 1. The write then comes with two records
    // still unread, and neither these nor the one already read may survive.
    r = drive(d, {"open|13|t1|old", "lread|13|(A10)|t10", "write|13|t:x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " t[old record]\n");
    EXPECT_EQ(d.read("t1"), " x\n");
}

TEST(Files, ReplaceIsEmptiedAtOpenEvenWhenTheRunFaults) {
    ScratchDir d;
    d.write("ofile", records(1, 4));
    // The second open is there to end the run by a fault. Nothing was written to unit 11 before
    // it, so the empty file can only come from the open as replace.
    RunResult r = drive(d, {"open|11|ofile|replace", "open|10|missing|old"});
    EXPECT_EQ(r.status, 29);
    EXPECT_EQ(d.read("ofile"), "");

    // Records written before a fault stay.
    r = drive(d, {"open|11|ofile|replace", "write|11|t:kept", "open|10|missing|old"});
    EXPECT_EQ(r.status, 29);
    EXPECT_EQ(d.read("ofile"), " kept\n");
}

TEST(Files, ReopenOnAnotherNameAndClose) {
    ScratchDir d;
    d.write("a", records(1, 2));
    d.write("b", records(1, 2));
    // The second open of unit 11 moves it from a to b, and each file is cut by its own first
    // write. Closing a unit twice, or one that was never opened, must do nothing: the status stays
    // 0.
    RunResult r = drive(d, {"open|11|a|unknown", "write|11|t:first", "open|11|b|unknown", "write|11|t:second",
                            "close|11", "close|11", "close|30"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("a"), " first\n");
    EXPECT_EQ(d.read("b"), " second\n");

    // Re-open on a name whose first file got nothing: that file keeps its content.
    d.write("a", records(1, 2));
    r = drive(d, {"open|11|a|unknown", "open|11|b|replace", "write|11|t:x"});
    EXPECT_EQ(d.read("a"), records(1, 2));
    EXPECT_EQ(d.read("b"), " x\n");

    // Opening a unit again on the file it holds leaves it where it was.
    d.write("a", "1\n2\n");
    // Blanks around a name do not count, so " a " is the file the unit already holds. Were it
    // taken as a new file, the second read would give 1 again.
    r = drive(d, {"open|11|a|old", "read|11|i", "open|11| a |old", "read|11|i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " i           1\n i           2\n");

    // Another unit sees what was written before it was opened.
    r = drive(d, {"open|11|c|replace", "write|11|r:2.5", "open|12|c|old", "read|12|r"});
    // Unit 11 is still open while unit 12 reads, so its record must have reached the file by then.
    // With an empty file the read would end the run with 24.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " r   2.500000    \n");
}

TEST(Files, StandardOutputAndDefaultInOrder) {
    ScratchDir d;
    // Unit -1 and unit 6 both go to standard output. Separate buffers for the two could swap the
    // lines.
    RunResult r = drive(d, {"write|6|t:one", "write|-1|t:two", "write|6|i:3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " one\n two\n           3\n");
    EXPECT_EQ(r.err, "");
    // Returning from main without the normal end still delivers the output.
    r = drive(d, {"open|11|f|replace", "write|11|t:a", "write|6|t:b", "noend"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " b\n");
    EXPECT_EQ(d.read("f"), " a\n");
}

TEST(Faults, EachNumberItsLine) {
    ScratchDir d;
    std::string cwd = d.path();
    // Record 1 is a good real, record 2 no number, record 3 above the 32-bit maximum of
    // 2147483647, and record 4 has "1.5uV" in columns 12 to 16. A read without items passes over
    // one record, so two such reads bring up record 3 and four reach the end.
    d.write("in", "1.5\nabc\n99999999999\n$BitWeight=1.5uV\n");
    ::mkdir(d.file("dir").c_str(), 0755);
    struct Case {
        std::vector<std::string> statements;
        int n;
        std::string line;
    } cases[] = {
        {{"open|10|  infile  |old"}, 29, severe(29, "file not found", 10, cwd + "/infile")},
        {{"open|10|/nonexistent-dir/x|unknown"}, 30, severe(30, "open failure", 10, "/nonexistent-dir/x")},
        {{"open|10|in|old", "read|10|r", "read|10|r"},
         59,
         severe(59, "list-directed I/O syntax error", 10, cwd + "/in")},
        {{"open|10|in|old", "read|10|", "read|10|", "read|10|i"},
         64,
         severe(64, "input conversion error", 10, cwd + "/in")},
        {{"open|10|in|old", "read|10|", "read|10|", "read|10|", "lread|10|(11X,F5.3)|r"},
         64,
         severe(64, "input conversion error", 10, cwd + "/in")},
        {{"open|10|in|old", "read|10|", "read|10|", "read|10|", "read|10|", "read|10|r"},
         24,
         severe(24, "end-of-file during read", 10, cwd + "/in")},
        {{"open|10|in|old", "read|10|", "read|10|", "read|10|", "read|10|", "lread|10|(F5.3)|r"},
         24,
         severe(24, "end-of-file during read", 10, cwd + "/in")},
        {{"open|11|/dev/full|unknown", "write|11|r:1"},
         38,
         severe(38, "error during write", 11, "/dev/full")},
        {{"open|12|dir|old", "read|12|r"}, 39, severe(39, "error during read", 12, cwd + "/dir")},
        {{"open|12|empty|unknown", "read|12|r"},
         24,
         severe(24, "end-of-file during read", 12, cwd + "/empty")},
        // A unit never opened, and standard output read from.
        {{"read|10|r"}, 39, severe(39, "error during read", 10, cwd + "/fort.10")},
        {{"write|15|t:x"}, 38, severe(38, "error during write", 15, cwd + "/fort.15")},
        {{"read|6|r"}, 39, severe(39, "error during read", 6, "/dev/stdout")},
        {{"fault|59|6"}, 59, severe(59, "list-directed I/O syntax error", 6, "/dev/stdout")},
    };
    // The cases run in order in one directory, so files left by one are there for the next. A new
    // case needs names that do not clash with these.
    for (const Case& c : cases) {
        RunResult r = drive(d, c.statements);
        EXPECT_EQ(r.status, c.n) << c.statements.back();
        EXPECT_EQ(r.err, c.line);
        // Just one case prints before its fault: it reads 1.5 well and then meets abc. The other
        // case with 59 has a single statement, hence the test on the size.
        EXPECT_EQ(r.out, c.n == 59 && c.statements.size() == 3 ? " r   1.500000    \n" : "");
    }
    EXPECT_TRUE(d.exists("in"));
    // The fault line names fort.15, but a write to a unit never opened must not create that file.
    EXPECT_FALSE(d.exists("fort.15"));
}

TEST(Faults, PermissionDenied) {
    // The number depends on the mode as well as on errno. ENOENT is 29 for an old file, but 30
    // where the open may create the file, since then it is the path to it that is missing.
    EXPECT_EQ(textio::detail::open_fault(EACCES, textio::Mode::Old), 9);
    EXPECT_EQ(textio::detail::open_fault(EPERM, textio::Mode::Unknown), 9);
    EXPECT_EQ(textio::detail::open_fault(ENOENT, textio::Mode::Old), 29);
    EXPECT_EQ(textio::detail::open_fault(ENOENT, textio::Mode::Unknown), 30);
    EXPECT_EQ(textio::detail::open_fault(EISDIR, textio::Mode::Replace), 30);
    // Root may open a file of mode 000: the runs then go as an ordinary user.
    testsupport::RunSetup as;
    if (::geteuid() == 0) {
        const char* env = std::getenv("ZARVEK_TEST_UID");
        // A user id from the environment goes before the account lookup and serves as group id
        // too. Text that is no number becomes 0 through atoi and ends in the skip below.
        if (env && *env) {
            as.uid = as.gid = std::atoi(env);
        } else if (const passwd* pw = ::getpwnam("nobody")) {
            as.uid = static_cast<int>(pw->pw_uid);
            as.gid = static_cast<int>(pw->pw_gid);
        }
        if (as.uid <= 0) GTEST_SKIP() << "running as root with no ordinary user to run as";
    }
    auto drive_as = [&](const ScratchDir& dir, const std::vector<std::string>& statements) {
        return testsupport::run_with(testsupport::test_bin("textio_driver"), statements, dir.path(), as);
    };
    ScratchDir d;
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);  // reachable by that user
    d.write("locked", "1\n");
    ::chmod(d.file("locked").c_str(), 0);
    RunResult r = drive_as(d, {"open|10|locked|old"});
    ASSERT_NE(r.status, 127) << "the driver did not start as uid " << as.uid << " in " << d.path();
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, severe(9, "permission to access file denied", 10, d.file("locked")));

    // A read-only file is still an input; as an output it stops the first
    // write, and its content stays.
    d.write("ro", "keep\n");
    ::chmod(d.file("ro").c_str(), 0444);
    r = drive_as(d, {"open|11|ro|old", "lread|11|(A4)|t4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " t[keep]\n");
    r = drive_as(d, {"open|11|ro|unknown", "write|11|t:x"});
    // A write refused for lack of permission keeps the permission number 9. It does not become the
    // 38 of a failing device.
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, severe(9, "permission to access file denied", 11, d.file("ro")));
    EXPECT_EQ(d.read("ro"), "keep\n");
}

TEST(Faults, OutputBeforeTheFaultComesFirst) {
    ScratchDir d;
    // Two outputs hold a record when the open of x faults, and both must be delivered. The last
    // statement must not run.
    RunResult r = drive(d, {"write|6|t:before", "open|11|f|replace", "write|11|t:in file", "open|10|x|old",
                            "write|6|t:after"});
    EXPECT_EQ(r.status, 29);
    EXPECT_EQ(r.out, " before\n");
    EXPECT_EQ(d.read("f"), " in file\n");
}

TEST(Ends, TooManyRecords) {
    ScratchDir d;
    d.write("infile", "1\n2\n");
    // The statement is given the limit itself, so two records are enough in the file. The message
    // has no "severe" and no number, which is why it is not built with severe().
    RunResult r = drive(d, {"open|10|infile|old", "write|6|t:x", "toomany|10|1000"});
    EXPECT_EQ(r.status, textio::kTooManyStatus);
    EXPECT_EQ(r.out, " x\n");
    EXPECT_EQ(r.err, "zarvek: too many records (more than 1000), unit 10, file " + d.file("infile") + "\n");
}

TEST(Ends, NormalEndIsSilent) {
    ScratchDir d;
    d.write("infile", "1\n");
    // The eof operand makes the end of the file an expected result. The second read then prints "
    // eof", where a plain read would end the run with 24.
    RunResult r = drive(d, {"open|10|infile|old", "read|10|r|eof", "read|10|r|eof"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, " r   1.000000    \n eof\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
