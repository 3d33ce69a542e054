#include "services.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <new>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flushq.h"
#include "openfiles.h"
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

namespace {

// Memory held back so that the exception that ends a run (KvExit, or
// bad_alloc) can still be made when the memory has run out; without it the
// run would abort ("terminate called") instead of ending with its status.
constexpr size_t RESERVE = 64 * 1024;
void* Reserve = nullptr;

void release_reserve() {
    std::free(Reserve);
    Reserve = nullptr;
}

void out_of_memory() {
    if (!Reserve) shut_down(40, "start-up");
    std::set_new_handler(nullptr);
    release_reserve();
    throw std::bad_alloc();
}

void (*Last_resort)(int status) = nullptr;

// After the reserve is given back: memory for the exception that ends the run.
bool can_throw(bool had_reserve) {
    if (had_reserve) return true;
    void* p = std::malloc(1024);
    std::free(p);
    return p != nullptr;
}

}  // namespace

void Memory_reserve(void (*last_resort)(int status)) {
    if (!Reserve) Reserve = std::malloc(RESERVE);
    Last_resort = last_resort;
    std::set_new_handler(out_of_memory);
}

void shut_down(int code, const char* text) { kv_exit(code, message_of(code & 0xFF), text ? text : ""); }

void kv_exit(int status, const char* format, ...) {
    // A flush handed before came first: the run ends at it.
    if (const char* failed = Flushq_settle()) shut_down(22, failed);
    const bool had_reserve = Reserve != nullptr;
    release_reserve();
    kv::fcloseall();
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    if (!can_throw(had_reserve) && Last_resort) Last_resort(status & 0xFF);
    throw KvExit{status & 0xFF};
}

namespace {

// open(2) flags of a standard fopen mode, and the mode fdopen takes for
// them; errno EINVAL for no mode.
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
    default: errno = EINVAL; return m;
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

}  // namespace

// A directory below the locked output directory, held open once walked:
// rel is its path from there, ending in '/'.
struct KEPT_DIR_T {
    KEPT_T kept;
    KEPT_DIR_T* next;
    int fd;
    char rel[TEXT_LEN];
};

namespace {

void drop_dir(KEPT_DIR_T* d) {
    for (KEPT_DIR_T** at = &Cvt.Dirs; *at; at = &(*at)->next) {
        if (*at != d) continue;
        *at = d->next;
        break;
    }
    Kept_closed(&d->kept);
    close(d->fd);
    std::free(d);
}

void shut_dir(KEPT_T* kept) { drop_dir(static_cast<KEPT_DIR_T*>(kept->owner)); }

KEPT_DIR_T* kept_dir(const char* rel, size_t len) {
    for (KEPT_DIR_T* d = Cvt.Dirs; d; d = d->next)
        if (std::strncmp(d->rel, rel, len) == 0 && d->rel[len] == '\0') return d;
    return nullptr;
}

// Keeps fd, walked to rel; false (nothing kept) when memory is short.
bool keep_dir(int fd, const char* rel, size_t len) {
    if (len >= TEXT_LEN) return false;
    auto* d = static_cast<KEPT_DIR_T*>(std::calloc(1, sizeof(KEPT_DIR_T)));
    if (!d) return false;
    d->fd = fd;
    std::memcpy(d->rel, rel, len);
    d->kept.shut = shut_dir;
    d->kept.owner = d;
    d->next = Cvt.Dirs;
    Cvt.Dirs = d;
    Kept_opened(&d->kept, false);
    return true;
}

// The directory that holds the last part of a path. Below the output path it
// is reached from the output directory one part at a time, following no
// link; with make, a missing part is made there (mkdirat), and a link in
// place of one ends the run with status 20 and its name. Below the locked
// output directory, the directory reached is kept open for the next path
// in it. Any other path is taken from the working directory as it stands.
class Parent {
public:
    explicit Parent(const char* path, bool make = false) : leaf_(path) {
        const size_t d = std::strlen(Run.DirOut);
        if (d == 0 || std::strncmp(path, Run.DirOut, d) != 0) return;
        const char* rel = path + d;
        const char* last = std::strrchr(rel, '/');
        const size_t rel_len = last ? size_t(last + 1 - rel) : 0;
        if (Cvt.FdDir >= 0 && rel_len > 0) {
            if (KEPT_DIR_T* kept = kept_dir(rel, rel_len)) {
                // Files are made only in the directory at the path now,
                // never in one removed or moved away meanwhile.
                if (!make) {
                    Kept_touch(&kept->kept);
                    fd_ = kept->fd;
                    leaf_ = rel + rel_len;
                    return;
                }
                drop_dir(kept);
            }
            Kept_room();  // before the walk holds a descriptor
        }
        fd_ = Cvt.FdDir;
        if (fd_ < 0) {
            fd_ = open_dir_out();
            own_ = fd_ >= 0;
        }
        const char* p = rel;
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
            int next = openat(fd_, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0 && make) next = make_part(part, path, size_t(slash - path));
            set(next, errno);
        }
        leaf_ = p;
        if (own_ && Cvt.FdDir >= 0 && keep_dir(fd_, rel, rel_len)) own_ = false;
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
    // A link in place of the directory would put the files elsewhere; any
    // other entry fails the open of the file in it.
    int make_part(const char* part, const char* path, size_t len) {
        const int e = errno;
        struct stat st;
        if (fstatat(fd_, part, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                char name[TEXT_LEN + 8];
                std::snprintf(name, sizeof name, "%.*s", int(len), path);
                if (own_) close(fd_);
                own_ = false;
                shut_down(20, name);
            }
            errno = e;
            return -1;
        }
        mkdirat(fd_, part, 0777);  // made meanwhile by another writer: as good
        return openat(fd_, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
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

// The last part of the path opened in its Parent with the flags, never
// through a link, as a stream of the mode.
FILE* open_in_parent(const char* path, int flags, const char* stream) {
    Parent dir(path);
    if (!dir.ok()) return nullptr;
    const int fd = openat(dir.fd(), dir.leaf(), flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = Kv_options.Stream_open(fd, stream);
    if (!f) {
        const int e = errno;
        close(fd);
        // A file this open made stays empty under its name: it would read
        // as a whole file.
        if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) unlinkat(dir.fd(), dir.leaf(), 0);
        errno = e;
    }
    return f;
}

FILE* open_stream(const char* path, const char* mode) {
    const OpenMode m = open_mode(mode);
    if (m.flags < 0) return nullptr;
    // Read as named: the input and the settings file may well be links.
    if (!m.writes) return std::fopen(path, mode);
    return open_in_parent(path, m.flags, m.stream);
}

// Retries a failing open until Kv_options.Retry_seconds whole seconds have
// passed, unless its answer is final. Out of memory ends the run.
template <class Open, class Final>
FILE* retried(const char* path, Open open, Final final_error) {
    const time_t first = std::time(nullptr);
    for (;;) {
        if (FILE* f = open()) return f;
        const int e = errno;
        if (e == ENOMEM) shut_down(40, path);
        if (final_error(e) || Kv_options.Retry_seconds <= 0 ||
            std::time(nullptr) > first + Kv_options.Retry_seconds) {
            errno = e;
            return nullptr;
        }
        usleep(50 * 1000);  // no busy wait while the file stays unavailable
    }
}

// fstatat of a path; below the output path from the locked directory.
bool stat_at(const char* path, struct stat* st, int flags) {
    Parent dir(path);
    return dir.ok() && fstatat(dir.fd(), dir.leaf(), st, flags) == 0;
}

FileId id_of(const struct stat& st) { return FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

}  // namespace

FILE* fopen_kv(const char* path, const char* mode) {
    settle_flushes();
    return retried(
        path, [&] { return open_stream(path, mode); }, name_taken);
}

bool name_taken(int error) { return error == EEXIST || error == ELOOP; }

bool file_id(FILE* file, FileId* id) {
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0) return false;
    *id = id_of(st);
    return true;
}

FILE* fopen_made(const char* path, const char* mode, const FileId& id) {
    settle_flushes();
    const OpenMode m = open_mode(mode);
    if (m.flags < 0) return nullptr;
    const int flags = m.flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    auto open = [&]() -> FILE* {
        FILE* f = open_in_parent(path, flags, m.stream);
        FileId now{};
        if (f && (!file_id(f, &now) || now != id)) {
            std::fclose(f);
            errno = ESTALE;
            return nullptr;
        }
        return f;
    };
    return retried(path, open, made_file_lost);
}

bool made_file_lost(int error) {
    // Gone, a link, a directory or another file at the name: no wait brings
    // it back.
    return error == ENOENT || error == ELOOP || error == ESTALE || error == ENOTDIR || error == EISDIR;
}

namespace {

// The input's identity, taken once a run; false when there is no input.
bool input_id(FileId* id) {
    if (Cvt.In_known == 0) {
        struct stat in;
        Cvt.In_known = stat(Run.FileIn, &in) == 0 ? 1 : 2;
        if (Cvt.In_known == 1) Cvt.In_id = id_of(in);
    }
    *id = Cvt.In_id;
    return Cvt.In_known == 1;
}

bool is_input(const FileId& id) {
    FileId in;
    return input_id(&in) && in == id;
}

}  // namespace

FILE* open_file(const char* name) {
    // Appending opens no byte of it: the test can follow the open.
    FILE* f = fopen_kv(name, "a+b");
    if (!f) shut_down(20, name);
    FileId id;
    if (file_id(f, &id) && is_input(id)) {
        std::fclose(f);
        shut_down(20, name);
    }
    return f;
}

bool fexist(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool entry_exists(const char* path) {
    struct stat st;
    return stat_at(path, &st, AT_SYMLINK_NOFOLLOW);
}

int remove_kv(const char* path) {
    settle_flushes();
    Parent dir(path);
    if (!dir.ok()) return -1;
    return unlinkat(dir.fd(), dir.leaf(), 0);
}

namespace {

const char* leaf_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// renameat within one directory that never replaces an entry at to.
int rename_new_at(int dir, const char* from, const char* to) {
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // A file system without the no-replace rename: a hard link never
    // replaces either.
    if (linkat(dir, from, dir, to, 0) != 0) return -1;
    unlinkat(dir, from, 0);
    return 0;
}

}  // namespace

int rename_new(const char* from, const char* to) {
    settle_flushes();
    Parent dir(to);
    if (!dir.ok()) return -1;
    return rename_new_at(dir.fd(), leaf_of(from), dir.leaf());
}

namespace {

// The entry at leaf in dir is the regular file of that identity, no link.
bool made_at(int dir, const char* leaf, const FileId& id) {
    struct stat st;
    return fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && id_of(st) == id;
}

}  // namespace

bool is_made_file(const char* path, const FileId& id) {
    Parent dir(path);
    return dir.ok() && made_at(dir.fd(), dir.leaf(), id);
}

int replace_made(const char* from, const char* to, const FileId& id) {
    settle_flushes();
    Parent dir(to);
    if (!dir.ok()) return -1;
    const char* f = leaf_of(from);
    // Swapped, the two names cannot be taken in between: what now stands at
    // from is looked at before anything goes.
    if (renameat2(dir.fd(), f, dir.fd(), dir.leaf(), RENAME_EXCHANGE) == 0) {
        if (made_at(dir.fd(), f, id)) {
            unlinkat(dir.fd(), f, 0);
            return 0;
        }
        // Another file: its name back; the new file stays at from.
        if (renameat2(dir.fd(), f, dir.fd(), dir.leaf(), RENAME_EXCHANGE) != 0) return -1;
        errno = ESTALE;
        return -1;
    }
    if (errno == ENOENT) {
        errno = ESTALE;
        return -1;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // No exchange here: the name is looked at just before it is replaced.
    if (!made_at(dir.fd(), dir.leaf(), id)) {
        errno = ESTALE;
        return -1;
    }
    return renameat(dir.fd(), f, dir.fd(), dir.leaf());
}

bool is_input_file(const char* path) {
    struct stat st;
    return stat_at(path, &st, 0) && is_input(id_of(st));
}

void Make_dir(const char* path) {
    settle_flushes();
    const size_t out_len = std::strlen(Run.DirOut);
    if (out_len > 0 && std::strncmp(path, Run.DirOut, out_len) == 0) {
        Parent made(path, true);  // a failure shows when the file in it is opened
        return;
    }
    char prefix[TEXT_LEN];
    for (size_t i = 0; path[i] && i < TEXT_MAX; ++i) {
        prefix[i] = path[i];
        if (path[i] != '/') continue;
        prefix[i + 1] = '\0';
        if (!fexist(prefix)) mkdir(prefix, 0777);
    }
}

namespace {

constexpr char Lock_name[] = ".kvtext.lock";

void say_waiting(bool& said) {
    if (said) return;
    said = true;
    std::printf("\nWaiting for another run to finish in '%s'", Run.DirOut);
    std::fflush(stdout);
}

// A process id whose run is gone. The run's own id counts as gone: a file
// holding it was left by an earlier run of this process, or of one that
// had the id before.
bool run_gone(long pid) { return pid == long(getpid()) || (kill(pid_t(pid), 0) != 0 && errno == ESRCH); }

// This run's own name beside the lock file: its lock is made whole there,
// and another run's lock file is looked at there, where no other run can
// change it.
struct Own_name {
    char text[48];
    Own_name() { std::snprintf(text, sizeof text, "%s.%ld", Lock_name, long(getpid())); }
};

enum class Held { Mine, By_a_run, Stale, Gone, Unusable };

// Who holds the lock file at the name: this run, another, none (its maker
// is gone), no file at all, or nothing can be told (another kind of entry).
Held lock_holder(int dir, const char* name) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Held::Gone : Held::Unusable;
    if (!S_ISREG(st.st_mode)) return Held::Unusable;
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Held::Gone : Held::Unusable;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return Held::By_a_run;  // no process id to tell by
    const long pid = std::strtol(text, nullptr, 10);
    if (pid <= 0) return Held::By_a_run;
    if (pid == long(getpid())) return Held::Mine;
    return run_gone(pid) ? Held::Stale : Held::By_a_run;
}

// Makes the lock file whole under the run's own name, holding its process
// id, then gives it the lock's name without replacing one there: the lock
// file never stands there empty or cut.
int make_lock(int dir) {
    const Own_name mine;
    unlinkat(dir, mine.text, 0);  // left by an earlier run of this process id
    const int fd = openat(dir, mine.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%ld\n", long(getpid()));
    const bool written = write(fd, text, size_t(n)) == n;
    int got = close(fd) == 0 && written ? rename_new_at(dir, mine.text, Lock_name) : -1;
    const int e = got == 0 ? 0 : errno;
    unlinkat(dir, mine.text, 0);
    errno = e;
    return got;
}

// Moves the lock file to the run's own name and looks at it there: one
// that is this run's or stale goes, any other is put back. Two runs that
// found the same stale lock at once thus never remove the lock that one of
// them has just made. False when it cannot be moved (gone meanwhile).
bool set_aside(int dir, bool mine_only) {
    const Own_name aside;
    // At the end of the run another may be looking at this run's lock
    // aside: it puts it back at once.
    for (int tries = mine_only ? 200 : 1; renameat(dir, Lock_name, dir, aside.text) != 0; usleep(1000))
        if (errno != ENOENT || --tries == 0) return false;
    const Held h = lock_holder(dir, aside.text);
    if (h == Held::Mine || (h == Held::Stale && !mine_only) || rename_new_at(dir, aside.text, Lock_name) != 0)
        unlinkat(dir, aside.text, 0);
    return true;
}

// Where flock is refused: a lock file in the directory, holding the maker's
// process id; one whose maker is gone is taken over. False when no lock
// file can be made there.
bool lock_file(int dir) {
    bool said = false;
    for (;;) {
        if (make_lock(dir) == 0) return true;
        if (errno != EEXIST) return false;
        switch (lock_holder(dir, Lock_name)) {
        case Held::Unusable: return false;
        case Held::Gone: break;
        case Held::Mine:
        case Held::Stale:
            if (!set_aside(dir, false) && errno != ENOENT) return false;
            break;
        case Held::By_a_run:
            say_waiting(said);
            usleep(50 * 1000);
            break;
        }
    }
}

}  // namespace

void Dir_out_lock() {
    int fd = open_dir_out();
    // A directory that may be written but not listed can still be reached.
    if (fd < 0 && errno == EACCES) fd = open(Run.DirOut, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) shut_down(20, Run.DirOut);
    Cvt.FdDir = fd;
    bool said = false;
    int got = Kv_options.Dir_flock(fd, LOCK_EX | LOCK_NB);
    if (got != 0 && errno == EWOULDBLOCK) {
        say_waiting(said);
        while ((got = Kv_options.Dir_flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    }
    if (got == 0) return;
    if (lock_file(fd)) {
        Cvt.Lock_file = 1;
        return;
    }
    Cvt.Unlocked = 1;
    std::printf("\n%s'%s'", Unlocked_note, Run.DirOut);
    std::fflush(stdout);
}

void Dir_out_unlock() {
    while (Cvt.Dirs) drop_dir(Cvt.Dirs);
    if (Cvt.FdDir >= 0) {
        // Only this run's own lock file goes.
        if (Cvt.Lock_file) set_aside(Cvt.FdDir, true);
        close(Cvt.FdDir);
    }
    Cvt.FdDir = -1;
    Cvt.Lock_file = 0;
}

namespace {

// The run's temporaries: the process id makes them its own; the second and
// later of gathers made at once are numbered.
constexpr char Temp_format[] = ".kvtext-%ld.tmp";
constexpr char Temp_numbered[] = ".kvtext-%ld-%u.tmp";

void temp_leaf(char* out, size_t room, long pid, unsigned number) {
    if (number == 0)
        std::snprintf(out, room, Temp_format, pid);
    else
        std::snprintf(out, room, Temp_numbered, pid, number);
}

// The process id of a name of either form, as this program writes it; 0 for
// any other name.
long temp_pid(const char* name) {
    if (std::strncmp(name, ".kvtext-", 8) != 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(name + 8, &end, 10);
    unsigned long number = 0;
    if (*end == '-') number = std::strtoul(end + 1, nullptr, 10);
    if (pid <= 0 || number > 0xFFFFFFFFul || (*end == '-' && number == 0)) return 0;
    char exact[64];
    temp_leaf(exact, sizeof exact, pid, unsigned(number));
    return std::strcmp(name, exact) == 0 ? pid : 0;
}

// Removes from the directory (its path ends in "/") the temporaries left by
// runs that are gone; once a directory a run, and never without a lock:
// then another run may be writing them.
void remove_leftovers(const char* dir) {
    if (Cvt.Unlocked || std::strcmp(Cvt.Swept_dir, dir) == 0) return;
    std::snprintf(Cvt.Swept_dir, sizeof Cvt.Swept_dir, "%s", dir);
    Parent at(dir);
    if (!at.ok()) return;
    const int fd =
        openat(at.fd(), *at.leaf() ? at.leaf() : ".", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        if (fd >= 0) close(fd);
        return;
    }
    while (const dirent* e = readdir(d)) {
        const long pid = temp_pid(e->d_name);
        if (pid > 0 && pid != long(getpid()) && run_gone(pid)) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

}  // namespace

FILE* fopen_temp(const char* beside, char* temp, size_t room, unsigned number) {
    settle_flushes();
    const char* slash = std::strrchr(beside, '/');
    const int dir_len = slash ? int(slash + 1 - beside) : 0;
    char leaf[48];
    temp_leaf(leaf, sizeof leaf, long(getpid()), number);
    const int len = std::snprintf(temp, room, "%.*s%s", dir_len, beside, leaf);
    if (len < 0 || size_t(len) >= room)
        kv_exit(23, "\nFile name too long (more than %u characters): '%s'", unsigned(room - 1), temp);
    temp[dir_len] = '\0';
    if (dir_len > 0) remove_leftovers(temp);
    temp[dir_len] = '.';
    for (int tries = 0; tries < 2; ++tries) {
        if (FILE* f = fopen_kv(temp, "w+bx")) return f;
        if (!name_taken(errno) || tries > 0) break;
        // Left by a run of this process id that died: no run has it now.
        remove_kv(temp);
    }
    return nullptr;
}

void cut_at_line_end(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    static char tail[4096];  // longer than any line a trace file holds
    const off_t len = st.st_size < off_t(sizeof tail) ? st.st_size : off_t(sizeof tail);
    const ssize_t n = pread(fd, tail, size_t(len), st.st_size - len);
    if (n != ssize_t(len)) return;
    off_t end = n;
    while (end > 0 && tail[end - 1] != '\n') --end;
    if (end < n && ftruncate(fd, st.st_size - len + end) != 0) {}  // nothing more to be done
}

void check_written(FILE* file, const char* name) {
    if (file && !Flushq_check(file, name)) shut_down(22, name);
}

void settle_flushes() {
    if (const char* failed = Flushq_settle()) shut_down(22, failed);
}

bool fflush_ok(FILE* file) {
    settle_flushes();
    return flush_file(file);
}

void fflush_written(FILE* file, const char* name) {
    if (!fflush_ok(file)) shut_down(22, name);
}

void fflush_later(FILE* file, const char* name) {
    if (!Flushq_hand(file, name)) fflush_written(file, name);
}

bool fclose_ok(FILE*& file) {
    settle_flushes();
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
    // Never from the packets, nor from whatever feeds a run that is not
    // at a terminal.
    if (!Kv_options.Key_wait || !isatty(STDIN_FILENO) || (Cvt.FdIn && fileno(Cvt.FdIn) == STDIN_FILENO))
        return 0;
    struct stat con;
    if (fstat(STDIN_FILENO, &con) == 0 && is_input(id_of(con))) return 0;
    return std::getchar();
}

namespace kv {
void fcloseall() {
    settle_flushes();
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
