// Working files by number, record input and output, the floating-point mode
// of a run and the ways a run ends.
#include "textio_impl.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "std_streams.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace textio {
namespace detail {
namespace {

constexpr std::size_t kInBlock = 64 * 1024;
constexpr std::size_t kOutFlush = 64 * 1024;

struct State {
    Unit std_out;
    std::unordered_map<int, std::unique_ptr<Unit>> files;
    Unit* last = nullptr;  // most recently named unit
    int last_number = 0;
    void (*hook)(int) = nullptr;
    bool atexit_done = false;
};

void flush_all_quietly();

State& state() {
    // Never destroyed: a tool may end from anywhere, static destructors included.
    static State* s = [] {
        auto* st = new State;
        st->std_out.number = kStdout;
        st->std_out.fd = 1;
        st->std_out.is_stdout = true;
        st->std_out.name = st->std_out.path = "/dev/stdout";
        return st;
    }();
    if (!s->atexit_done) {
        s->atexit_done = true;
        std::atexit(flush_all_quietly);  // a tool that returns from main loses nothing
    }
    return *s;
}

std::string trimmed(std::string_view name) {
    std::size_t b = name.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = name.find_last_not_of(' ');
    return std::string(name.substr(b, e - b + 1));
}

std::string absolute(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    std::string cwd(256, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return name;
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd + "/" + name;
}

// Writes all of `out`; false on a refused write.
bool write_all(int fd, const std::string& out) {
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the waiting output; on the first flush after the first record of an
// existing file, cuts the file right behind what was written. Returns the
// fault number (0: none).
int flush(Unit& u) {
    if (u.out.empty() && !u.cut_at_flush) return 0;
    if (!u.writable) {
        u.out.clear();
        u.cut_at_flush = false;
        return 9;
    }
    bool ok = write_all(u.fd, u.out);
    u.out.clear();
    if (!ok) return 38;
    if (u.cut_at_flush) {
        u.cut_at_flush = false;
        if (u.regular) {
            off_t at = ::lseek(u.fd, 0, SEEK_CUR);
            if (at < 0 || ::ftruncate(u.fd, at) != 0) return 38;
        }
    }
    return 0;
}

void flush_all_quietly() {
    State& s = state();
    for (auto& [n, u] : s.files) flush(*u);
    flush(s.std_out);
}

// Flushes and closes `u`; fault number or 0.
int close_unit(Unit& u) {
    int f = flush(u);
    if (!u.is_stdout && u.fd >= 0) {
        if (::close(u.fd) != 0 && f == 0 && errno != EINTR) f = 38;
        u.fd = -1;
    }
    return f;
}

void forget_cache() { state().last = nullptr; }

Unit* find(int number) {
    State& s = state();
    if (s.last && s.last_number == number) return s.last;
    Unit* u = nullptr;
    auto it = s.files.find(number);
    if (it != s.files.end())
        u = it->second.get();
    else if (number == kStdout || number == kDefault)
        u = &s.std_out;
    if (u) {
        s.last = u;
        s.last_number = number;
    }
    return u;
}

[[noreturn]] void leave(int status) {
    State& s = state();
    if (s.hook) s.hook(status);
    std::exit(status);
}

[[noreturn]] void stop(int status, const std::string& line) {
    flush_all_quietly();
    std::string text = line + "\n";
    write_all(2, text);
    leave(status);
}

// Stand-in for a unit that was never opened, so the diagnostic can name it.
[[noreturn]] void fault_unopened(int number, int n) {
    Unit u;
    u.number = number;
    u.path = absolute("fort." + std::to_string(number));
    fault(n, u);
}

// An output FIFO is opened write-only: opened read-write the tool would be
// its own reader. Without a reader the open fails (ENXIO) instead of waiting
// for one; the data are then written with blocking writes.
int open_fifo_output(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

int open_fd(const std::string& path, Mode mode, bool& writable) {
    // A pipe or device is only read: a FIFO opened for writing as well would
    // hold its own write end and never see the end of the data.
    struct stat st;
    bool found = ::stat(path.c_str(), &st) == 0;
    if (mode == Mode::Old && found && !S_ISREG(st.st_mode)) {
        writable = false;
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    writable = true;
    if (found && S_ISFIFO(st.st_mode)) return open_fifo_output(path);
    int flags = O_RDWR | O_CLOEXEC;
    if (mode != Mode::Old) flags |= O_CREAT;
    if (mode == Mode::Replace) flags |= O_TRUNC;
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0 || mode == Mode::Replace) return fd;
    // An input may be read-only (or a directory, whose read then fails).
    int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS || e == EISDIR || e == ETXTBSY) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            writable = false;
            return fd;
        }
        if (errno == ENOENT) errno = e;  // missing file in a closed directory: keep the first reason
    }
    return -1;
}

const char* fault_message(int number) {
    switch (number) {
    case 9: return "permission to access file denied";
    case 22: return "input record too long";
    case 24: return "end-of-file during read";
    case 29: return "file not found";
    case 30: return "open failure";
    case 38: return "error during write";
    case 39: return "error during read";
    case 59: return "list-directed I/O syntax error";
    case 64: return "input conversion error";
    default: return "error";
    }
}

}  // namespace

int open_fault(int err, Mode mode) {
    if (err == EACCES || err == EPERM) return 9;
    if (mode == Mode::Old && err == ENOENT) return 29;
    return 30;
}

void fault(int number, const Unit& u) {
    stop(number, "zarvek: severe (" + std::to_string(number) + "): " + fault_message(number) + ", unit " +
                     std::to_string(u.number) + ", file " + u.path);
}

Unit& input_unit(int number) {
    Unit* u = find(number);
    if (!u) fault_unopened(number, 39);
    if (u->is_stdout) fault(39, *u);
    return *u;
}

Unit& output_unit(int number) {
    Unit* u = find(number);
    if (!u) fault_unopened(number, 38);
    return *u;
}

bool next_record(Unit& u, std::string_view& record) {
    if (!u.out.empty() || u.cut_at_flush) {
        if (int f = flush(u)) fault(f, u);
    }
    if (!u.in) u.in = std::make_unique<char[]>(kInBlock);
    char* b = u.in.get();
    bool gathering = false;
    for (;;) {
        const char* from = b + u.in_pos;
        std::size_t len = u.in_end - u.in_pos;
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', len));
        std::size_t n = nl ? static_cast<std::size_t>(nl - from) : len;
        // An endless record (a link to /dev/zero) stops here, not in the allocator.
        if (gathering && u.long_record.size() + n > kMaxRecord) fault(22, u);
        if (nl || (u.in_eof && (len > 0 || gathering))) {
            u.in_pos += nl ? n + 1 : n;
            if (gathering) {
                u.long_record.append(from, n);
                record = u.long_record;
            } else {
                record = std::string_view(from, n);
            }
            if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
            return true;
        }
        if (u.in_eof) return false;
        if (u.in_pos > 0) {
            std::memmove(b, from, len);
            u.in_end = len;
            u.in_pos = 0;
        }
        if (u.in_end == kInBlock) {
            // A record longer than the block: gather it piece by piece.
            if (!gathering) u.long_record.clear();
            gathering = true;
            u.long_record.append(b, u.in_end);
            u.in_end = 0;
        }
        // Of a long record, at most the one byte that shows it too long is
        // read past the bound.
        std::size_t room = kInBlock - u.in_end;
        if (gathering) room = std::min(room, kMaxRecord + 1 - u.long_record.size() - u.in_end);
        ssize_t got;
        do {
            got = ::read(u.fd, b + u.in_end, room);
        } while (got < 0 && errno == EINTR);
        if (got < 0) fault(39, u);
        if (got == 0)
            u.in_eof = true;
        else
            u.in_end += static_cast<std::size_t>(got);
    }
}

void begin_output(Unit& u) {
    if (!u.cut_pending) return;
    // The first record goes to the start of the file; the old content
    // behind it is cut when it is flushed.
    u.cut_pending = false;
    u.in_pos = u.in_end = 0;
    u.in_eof = false;
    if (u.writable && ::lseek(u.fd, 0, SEEK_SET) < 0 && u.regular) fault(38, u);
    u.cut_at_flush = true;
}

void end_output(Unit& u) {
    if (u.out.size() >= kOutFlush || u.cut_at_flush || !u.writable) {
        if (int f = flush(u)) fault(f, u);
    }
}

bool end_of_file(Unit& u, bool end_expected) {
    if (end_expected) return false;
    fault(24, u);
}

}  // namespace detail

using namespace detail;

void start_run() {
    // A write past the file-size limit then fails with EFBIG and stops on
    // fault 38 instead of killing the tool without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Before any file is opened, so that none of them becomes descriptor 0, 1 or 2.
    if (int fd = ensure_std_streams(); fd >= 0) {
        Unit u;
        u.number = fd;
        u.path = "/dev/null";
        fault(30, u);
    }
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE__))
    // FTZ (bit 15), DAZ (bit 6), every exception masked (bits 7-12).
    unsigned csr = _mm_getcsr();
    csr |= 0x8000u | 0x0040u | 0x1f80u;
    _mm_setcsr(csr);
#elif defined(__aarch64__)
    // FZ (bit 24) flushes both results and operands; trap enables cleared.
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    fpcr |= (1ull << 24);
    fpcr &= ~((0x1full << 8) | (1ull << 15));
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
    std::feclearexcept(FE_ALL_EXCEPT);
    state();
}

void open(int unit, std::string_view name, Mode mode) {
    State& s = state();
    std::string nm = trimmed(name);
    std::string path = absolute(nm);
    auto it = s.files.find(unit);
    if (it != s.files.end()) {
        if (it->second->path == path) return;  // already open on this file: left as it is
        close(unit);
    }
    // Records written through other units must be in their files before
    // this one is read.
    for (auto& [n, u] : s.files)
        if (int f = flush(*u)) fault(f, *u);

    auto u = std::make_unique<Unit>();
    u->number = unit;
    u->name = nm;
    u->path = path;
    bool existed = ::access(path.c_str(), F_OK) == 0;
    u->fd = open_fd(path, mode, u->writable);
    if (u->fd < 0) fault(open_fault(errno, mode), *u);
    struct stat st;
    u->regular = ::fstat(u->fd, &st) == 0 && S_ISREG(st.st_mode);
    u->cut_pending = existed && mode != Mode::Replace;
    forget_cache();
    s.files[unit] = std::move(u);
}

void close(int unit) {
    State& s = state();
    auto it = s.files.find(unit);
    if (it == s.files.end()) {
        if (unit == kStdout || unit == kDefault) {
            if (int f = flush(s.std_out)) fault(f, s.std_out);
        }
        return;
    }
    std::unique_ptr<Unit> u = std::move(it->second);
    s.files.erase(it);
    forget_cache();
    if (int f = close_unit(*u)) fault(f, *u);
}

void end_run() {
    State& s = state();
    while (!s.files.empty()) close(s.files.begin()->first);
    if (int f = flush(s.std_out)) fault(f, s.std_out);
    leave(0);
}

void fault(int number, int unit) {
    Unit* u = find(unit);
    if (!u) fault_unopened(unit, number);
    detail::fault(number, *u);
}

void too_many(int unit, long capacity) {
    Unit* u = find(unit);
    std::string path = u ? u->path : absolute("fort." + std::to_string(unit));
    stop(kTooManyStatus, "zarvek: too many records (more than " + std::to_string(capacity) + "), unit " +
                             std::to_string(unit) + ", file " + path);
}

std::string full_path(int unit) {
    Unit* u = find(unit);
    return u ? u->path : std::string();
}

void set_fault_hook(void (*hook)(int)) { state().hook = hook; }

void reset() {
    State& s = state();
    for (auto& [n, u] : s.files) close_unit(*u);
    s.files.clear();
    flush(s.std_out);
    forget_cache();
}

}  // namespace textio
