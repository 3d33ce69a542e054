// Helpers for whole-program tests: a scratch directory per test and a way to
// run a built binary in it, capturing everything it prints.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// AddressSanitizer and ThreadSanitizer reserve far more address space than
// any limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kShadowSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kShadowSanitizer = true;
#else
constexpr bool kShadowSanitizer = false;
#endif
#else
constexpr bool kShadowSanitizer = false;
#endif

// A fresh directory under the real path of the system temp dir, removed
// with everything in it when the object goes out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;  // whole file, bytes as they are
    bool exists(const std::string& name) const;
    std::vector<std::string> list() const;  // names below the dir, sorted, recursive

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    bool signaled = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with `args` in working directory `cwd`, feeding `input` on
// standard input. `env` entries ("NAME=value") are added to the environment.
RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const std::string& input = "", const std::vector<std::string>& env = {});

// What run_with() does in the child before the program starts.
struct RunSetup {
    std::vector<int> closed;               // standard descriptors (0, 1, 2) it starts without
    unsigned long long address_space = 0;  // RLIMIT_AS in bytes; 0: no limit
    unsigned alarm_seconds = 0;            // killed by SIGALRM after this long; 0: never
    // RLIMIT_FSIZE in bytes, SIGXFSZ ignored, so that a write past it fails
    // with EFBIG as on a full disk; -1: no limit.
    long long file_size = -1;
    // SIGXFSZ left at its default (a kill) under the limit: the program must
    // ignore it itself.
    bool default_sigxfsz = false;
    std::string stdout_path;  // standard output opened write-only on this file; "": the captured pipe
    int uid = -1, gid = -1;   // the program runs as this user and group; -1: as the caller
};

// As run() without input, the program started as `setup` says. A closed
// stream's output is empty.
RunResult run_with(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                   const RunSetup& setup);

// Path of a built program: build/bin/<name>.
std::string bin(const std::string& name);

// Path of a program built only for the tests: build/tests/bin/<name>.
std::string test_bin(const std::string& name);

// Whole file as bytes; throws std::runtime_error when it can't be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

#ifdef ZARVEK_FIXTURES
// A file of the calling test folder's fixtures.
inline std::string read_fixture(const std::string& name) {
    return read_file(std::string(ZARVEK_FIXTURES) + "/" + name);
}
#endif

}  // namespace testsupport
