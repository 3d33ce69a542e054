#include "services.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state.h"

namespace {

const char* message_of(int code) {
    switch (code) {
    case 1: return "\nProgram aborted by user";
    case 10: return "\nUnable to change to directory '%s'";
    case 20: return "\nFile open error for '%s'";
    case 21: return "\nFile read error for '%s'";
    case 22: return "\nFile write error for '%s'";
    case 23: return "\nERROR: unable to generate a unique filename '%s'";
    case 29: return "\nUnexpected end of file error on input";
    case 40: return "\nMemory allocation error for '%s'";
    case 41: return "\nMemory linkage error";
    case 130: return "\nSCSI RESET error";
    case 131: return "\nSCSI READY error";
    case 132: return "\nSCSI MODE error";
    case 133: return "\nSCSI LOW-LEVEL FORMAT error";
    case 134: return "\nSCSI KOLVANE FORMAT error";
    case 135: return "\nSCSI READ error";
    case 136: return "\nSCSI WRITE error";
    default: return "\nUnknown error: processing terminated. (%s)";
    }
}

}  // namespace

void shut_down(int code, const char* text) { kv_exit(code, message_of(code & 0xFF), text ? text : ""); }

void kv_exit(int status, const char* format, ...) {
    kv::fcloseall();
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    throw KvExit{status & 0xFF};
}

namespace {

// open(2) flags of a standard fopen mode, and the mode fdopen takes for them.
struct OpenMode {
    int flags = -1;  // -1: no mode
    bool writes = false;
    char stream[3] = {};
};

OpenMode open_mode(const char* mode) {
    OpenMode m;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': m.flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return m;
    }
    if (std::strchr(mode, 'x')) m.flags |= O_EXCL;
    m.writes = plus || mode[0] != 'r';
    m.stream[0] = mode[0];
    m.stream[1] = plus ? '+' : '\0';
    return m;
}

// The output directory, opened as the path names it: the output path itself
// may be a link.
int open_dir_out() { return open(Run.DirOut, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The directory that holds the last part of a path. Below the output path it
// is reached from the output directory one part at a time, following no
// link; any other path is taken from the working directory as it stands.
class Parent {
public:
    explicit Parent(const char* path) : leaf_(path) {
        const size_t d = std::strlen(Run.DirOut);
        if (d == 0 || std::strncmp(path, Run.DirOut, d) != 0) return;
        fd_ = Cvt.FdDir;
        if (fd_ < 0) {
            fd_ = open_dir_out();
            own_ = fd_ >= 0;
        }
        const char* p = path + d;
        for (const char* slash; fd_ >= 0 && (slash = std::strchr(p, '/')); p = slash + 1) {
            char part[TEXT_LEN];
            const size_t n = size_t(slash - p);
            if (n == 0) continue;
            if (n >= sizeof part) {
                set(-1, ENAMETOOLONG);
                break;
            }
            std::memcpy(part, p, n);
            part[n] = '\0';
            const int next = openat(fd_, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            set(next, errno);
        }
        leaf_ = p;
    }
    ~Parent() {
        const int e = errno;
        if (own_) close(fd_);
        errno = e;
    }
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;

    bool ok() const { return fd_ != -1; }
    int fd() const { return fd_; }
    const char* leaf() const { return leaf_; }

private:
    void set(int fd, int err) {
        if (own_) close(fd_);
        fd_ = fd;
        own_ = fd >= 0;
        errno = err;
    }
    int fd_ = AT_FDCWD;
    bool own_ = false;
    const char* leaf_;
};

FILE* open_stream(const char* path, const char* mode) {
    const OpenMode m = open_mode(mode);
    if (m.flags < 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Read as named: the input and the settings file may well be links.
    if (!m.writes) return std::fopen(path, mode);
    Parent dir(path);
    if (!dir.ok()) return nullptr;
    const int fd = openat(dir.fd(), dir.leaf(), m.flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, m.stream);
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

// A directory below the output path, named without its final "/" (with it,
// lstat would follow a link): made when missing. A link in its place would
// put the files elsewhere; any other entry fails the open of the file in it.
void below_dir(const char* dir) {
    struct stat st;
    if (lstat(dir, &st) != 0) {
        mkdir(dir, 0777);  // a failure shows when the file in it is opened
        if (lstat(dir, &st) != 0) return;
    }
    if (S_ISLNK(st.st_mode)) shut_down(20, dir);
}

}  // namespace

FILE* fopen_kv(const char* path, const char* mode) {
    const time_t first = std::time(nullptr);
    for (;;) {
        if (FILE* f = open_stream(path, mode)) return f;
        const int e = errno;
        if (e == EEXIST || e == ELOOP || Kv_options.Retry_seconds <= 0 ||
            std::time(nullptr) > first + Kv_options.Retry_seconds) {
            errno = e;
            return nullptr;
        }
        usleep(50 * 1000);  // no busy wait while the file stays unavailable
    }
}

FILE* open_file(const char* name) {
    if (is_input_file(name)) shut_down(20, name);
    FILE* f = fopen_kv(name, "a+b");
    if (!f) shut_down(20, name);
    return f;
}

bool fexist(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool entry_exists(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

int remove_kv(const char* path) {
    Parent dir(path);
    if (!dir.ok()) return -1;
    return unlinkat(dir.fd(), dir.leaf(), 0);
}

bool is_input_file(const char* path) {
    struct stat in, st;
    return stat(Run.FileIn, &in) == 0 && stat(path, &st) == 0 && in.st_dev == st.st_dev &&
           in.st_ino == st.st_ino;
}

void Make_dir(const char* path) {
    const size_t out_len = std::strlen(Run.DirOut);
    const bool below = out_len > 0 && std::strncmp(path, Run.DirOut, out_len) == 0;
    char prefix[TEXT_LEN];
    for (size_t i = 0; path[i] && i < TEXT_MAX; ++i) {
        prefix[i] = path[i];
        if (path[i] != '/') continue;
        if (below && i >= out_len) {
            prefix[i] = '\0';
            below_dir(prefix);
            prefix[i] = '/';
            continue;
        }
        prefix[i + 1] = '\0';
        if (!fexist(prefix)) mkdir(prefix, 0777);
    }
}

void Dir_out_lock() {
    const int fd = open_dir_out();
    if (fd < 0) return;  // the opens below it report the fault
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::printf("\nWaiting for another run to finish in '%s'", Run.DirOut);
        std::fflush(stdout);
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    }
    Cvt.FdDir = fd;
}

void Dir_out_unlock() {
    if (Cvt.FdDir >= 0) close(Cvt.FdDir);
    Cvt.FdDir = -1;
}

void check_written(FILE* file, const char* name) {
    if (file && std::ferror(file)) shut_down(22, name);
}

bool fclose_ok(FILE*& file) {
    if (!file) return true;
    const bool failed = std::ferror(file) != 0;
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed && !failed;
}

void fclose_written(FILE*& file, const char* name) {
    if (!fclose_ok(file)) shut_down(22, name);
}

int any_key() {
    std::fflush(stdout);
    std::fputs("\r\nPress ENTER/RETURN to continue.", stderr);
    std::fflush(stderr);
    if (!Kv_options.Key_wait) return 0;
    return std::getchar();
}

namespace kv {
void fcloseall() {
    for (FILE** f : {&Cvt.FdIn, &Cvt.FdLog, &Cvt.FdQcc}) {
        if (*f) std::fclose(*f);
        *f = nullptr;
    }
}
}  // namespace kv

void c_break() { shut_down(1, ""); }

void gen_error() {
    std::printf("\r\n\n!!!ERROR!!! Processing halted.\n");
    kv::fcloseall();
}
