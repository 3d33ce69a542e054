#include "startup.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logs.h"
#include "packet.h"
#include "qcc.h"
#include "state.h"
#include "timetext.h"
#include "units.h"

namespace {

constexpr unsigned TEXT_MAX = TEXT_LEN - 1;
// Room left in the output path for the per-unit names "ID%04hX" + extension
// within their 132-character buffers.
constexpr unsigned DIR_OUT_MAX = 122;

const char* const Not_found = " - not found; using defaults";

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

// Copies a text that is known to fit.
void set_text(char* dst, const char* src) {
    size_t n = strlen(src);
    if (n > TEXT_MAX) n = TEXT_MAX;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// A path that does not fit its buffer is refused rather than cut: a cut
// path would name some other file.
void check_fits(const std::string& path, unsigned max, int status, const char* what) {
    if (path.size() <= max) return;
    kv::fcloseall();
    printf("\n%s too long (more than %u characters): '%s'", what, max, path.c_str());
    throw KvExit{status};
}

void append_cmd_line(const char* arg) {
    size_t n = strlen(Run.Cmd_line);
    if (n < TEXT_MAX) Run.Cmd_line[n++] = ' ';
    for (; *arg && n < TEXT_MAX; ++arg) Run.Cmd_line[n++] = *arg;
    Run.Cmd_line[n] = '\0';
}

struct Usage {};   // the usage text, then status 2

// Flag value by the upper-cased third character of the argument.
bool flag_value(const char* arg, const char* on) {
    int c = toupper(static_cast<unsigned char>(arg[2]));
    if (c == 0) throw Usage{};
    if (strchr(on, c)) return true;
    if (c == 'N' || c == '-') return false;
    throw Usage{};
}

uint32_t unsigned_value(const char* text) {
    unsigned long long v = strtoull(text, nullptr, 0);
    if (v > UINT32_MAX) v = UINT32_MAX;
    return static_cast<uint32_t>(v);
}

void do_switch(const char* arg) {
    const char* value = arg + 2;
    switch (toupper(static_cast<unsigned char>(arg[1]))) {
    case 'D': Run.Log_dt = flag_value(arg, "Y+"); break;
    case 'F': break;
    case 'G':
        if (flag_value(arg, "Y+ERS")) {
            Run.Flag_info.gather = 1;
            Run.Flag_info.trace_hdr = 1;
        } else {
            Run.Flag_info.gather = 0;
        }
        break;
    case 'H':
        if (flag_value(arg, "Y+")) Run.Flag_info.trace_hdr = 1;
        else if (!Run.Flag_info.gather) Run.Flag_info.trace_hdr = 0;
        break;
    case 'L': Run.Log_on = flag_value(arg, "Y+"); break;
    case 'N':
        switch (toupper(static_cast<unsigned char>(arg[2]))) {
        case '-': case '0': case 'N': Run.Name_option = 0; break;
        case '1': case 'I': Run.Name_option = 1; break;
        case '2': case 'S': Run.Name_option = 2; break;
        default: throw Usage{};
        }
        break;
    case 'P': {
        long v = strtol(value, nullptr, 10);
        if (v < 0 || v > 4) throw Usage{};
        Run.Path_option = static_cast<uint16_t>(v);
        break;
    }
    case 'Q': Run.Qcc_on = flag_value(arg, "Y+"); break;
    case 'R': Run.Smp_rate_cmd = stof(value, 0); break;
    case 'S': Run.Smp_limit = unsigned_value(value); break;
    case 'T': Run.Smp_skip = unsigned_value(value); break;
    case 'V': Run.Verbose = flag_value(arg, "Y+"); break;
    default: throw Usage{};
    }
}

std::string settings_path(const char* invocation, const std::string& cwd) {
    if (const char* env = getenv("KVU")) return env;
    std::string here = cwd + Dir_sep + Fname_ini;
    if (fexist(here.c_str())) return here;
    const char* slash = strrchr(invocation, '/');
    if (!slash) return Fname_ini;
    return std::string(invocation, slash + 1) + Fname_ini;
}

std::string base_name(const char* path) {
    const char* slash = strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

const char* yes_no(unsigned v) { return v ? "YES" : "NO"; }

void echo_settings() {
    static const char* const name_opt[] = {"Auto", "Unit ID", "Station"};
    printf("\n\n     Input File : %s", Run.FileIn);
    printf("\n       INI File : %s", Run.FileIni);
    printf("\n  Original Path : %s", Run.DirOrg);
    printf("\n    Output Path : %s", Run.DirOut);
    printf("\n    Path Option : %u", unsigned(Run.Path_option));
    printf("\n    Name Option : %s", name_opt[Run.Name_option < 3 ? Run.Name_option : 0]);
    printf("\n         Gather : %s", yes_no(Run.Flag_info.gather));
    printf("\n      trace Hdr : %s", yes_no(Run.Flag_info.trace_hdr));
    printf("\n     Log enable : %s", yes_no(Run.Log_on));
    printf("\n    Log DT Blks : %s", yes_no(Run.Log_dt));
    printf("\n       Log File : %s", Run.FileLog);
    printf("\n     QCC enable : %s", yes_no(Run.Qcc_on));
    printf("\n       QCC File : %s", Run.FileQcc);
    printf("\n    Sample Rate : %.4f", double(Run.Smp_rate_cmd));
    printf("\n    Max Samples : %lu", static_cast<unsigned long>(Run.Smp_limit));
    printf("\n   Skip Samples : %lu", static_cast<unsigned long>(Run.Smp_skip));
    printf("\n      TEMP File : %s", Run.File_temp);
    printf("\n\nPress CTRL-BRK or CTRL-C to abort.\n");
}

int kv_main(int argc, char** argv) {
    printf("\n%s - Version %s", Program, Version);
    state_reset();
    Run.Sys_time = time(nullptr);
    set_text(Run.Cmd_line, argc > 0 && argv[0] ? argv[0] : "kvtext");
    const char* invocation = argc > 0 && argv[0] ? argv[0] : "";

    const char* file_in = nullptr;
    const char* dir_out = nullptr;
    try {
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            append_cmd_line(arg);
            if (arg[0] == '-') do_switch(arg);
            else if (arg[0] == '?') throw Usage{};
            else if (!file_in) file_in = arg;
            else if (!dir_out) dir_out = arg;
            else throw Usage{};
        }
        if (!file_in) throw Usage{};
    } catch (const Usage&) {
        syntax();
        return 2;
    }

    check_fits(file_in, TEXT_MAX, 20, "Input file name");
    set_text(Run.FileIn, file_in);

    char cwd_buf[PATH_MAX];
    // Without a known working directory the files go to "./", never to "/".
    std::string cwd = getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : ".";
    check_fits(cwd, TEXT_MAX, 10, "Working directory");
    set_text(Run.DirOrg, cwd.c_str());

    std::string out = dir_out ? dir_out : cwd;
    if (dir_out && !fexist(dir_out)) shut_down(10, dir_out);
    if (out.empty() || out.back() != '/') out += '/';
    check_fits(out, DIR_OUT_MAX, 10, "Output path");
    set_text(Run.DirOut, out.c_str());
    Dir_out_lock();

    std::string ini = settings_path(invocation, cwd);
    if (!fexist(ini.c_str())) ini += Not_found;
    check_fits(ini, TEXT_MAX, 20, "Settings file name");
    set_text(Run.FileIni, ini.c_str());

    std::string base = base_name(Run.FileIn);
    set_text(Run.File_temp, base.c_str());
    std::string log = out + base + Fn_ext_log;
    std::string qcc = out + base + Fn_ext_qcc;
    check_fits(log, TEXT_MAX, 20, "Log file name");
    set_text(Run.FileLog, log.c_str());
    set_text(Run.FileQcc, qcc.c_str());

    if (Run.Log_on) {
        if (is_input_file(Run.FileLog)) shut_down(20, Run.FileLog);
        Cvt.FdLog = fopen_kv(Run.FileLog, "wb");
        if (!Cvt.FdLog) shut_down(20, Run.FileLog);
        Log_fhdr(Cvt.FdLog);
    }
    if (Run.Qcc_on) {
        if (is_input_file(Run.FileQcc)) shut_down(20, Run.FileQcc);
        Cvt.FdQcc = fopen_kv(Run.FileQcc, "wb");
        if (!Cvt.FdQcc) shut_down(20, Run.FileQcc);
        Qcc_fhdr(Cvt.FdQcc);
    }

    echo_settings();

    Cvt.FdIn = fopen_kv(Run.FileIn, "rb");
    if (!Cvt.FdIn) shut_down(20, Run.FileIn);
    // Only a regular file can be known to be empty: a pipe or a device is
    // read to its end.
    struct stat st;
    if (fstat(fileno(Cvt.FdIn), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        fclose_written(Cvt.FdLog, Run.FileLog);
        fclose_written(Cvt.FdQcc, Run.FileQcc);
        return 1;
    }

    unsigned result = kv_cvt();
    fclose_written(Cvt.FdLog, Run.FileLog);
    fclose_written(Cvt.FdQcc, Run.FileQcc);
    kv::fcloseall();
    printf("\r\n");
    return static_cast<int>(result);
}

}  // namespace

void shut_down(int code, const char* text) {
    kv::fcloseall();
    printf(message_of(code & 0xFF), text ? text : "");
    throw KvExit{code & 0xFF};
}

void kv_exit(int status) { throw KvExit{status & 0xFF}; }

namespace {

// open(2) flags of a standard fopen mode, and the mode fdopen takes for them.
struct OpenMode {
    int flags = -1;   // -1: no mode
    bool writes = false;
    char stream[3] = {};
};

OpenMode open_mode(const char* mode) {
    OpenMode m;
    const bool plus = strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': m.flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': m.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return m;
    }
    if (strchr(mode, 'x')) m.flags |= O_EXCL;
    m.writes = plus || mode[0] != 'r';
    m.stream[0] = mode[0];
    m.stream[1] = plus ? '+' : '\0';
    return m;
}

// The directory that holds the last part of a path. Below the output path it
// is reached from the output directory one part at a time, following no
// link; any other path is taken from the working directory as it stands.
class Parent {
public:
    explicit Parent(const char* path) : leaf_(path) {
        const size_t d = strlen(Run.DirOut);
        if (d == 0 || strncmp(path, Run.DirOut, d) != 0) return;
        fd_ = Cvt.FdDir;
        if (fd_ < 0) {
            fd_ = open(Run.DirOut, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            own_ = fd_ >= 0;
        }
        const char* p = path + d;
        for (const char* slash; fd_ >= 0 && (slash = strchr(p, '/')); p = slash + 1) {
            char part[TEXT_LEN];
            const size_t n = size_t(slash - p);
            if (n == 0) continue;
            if (n >= sizeof part) {
                set(-1, ENAMETOOLONG);
                break;
            }
            memcpy(part, p, n);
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
    if (!m.writes) return fopen(path, mode);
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
        mkdir(dir, 0777);   // a failure shows when the file in it is opened
        if (lstat(dir, &st) != 0) return;
    }
    if (S_ISLNK(st.st_mode)) shut_down(20, dir);
}

}  // namespace

FILE* fopen_kv(const char* path, const char* mode) {
    const time_t first = time(nullptr);
    for (;;) {
        if (FILE* f = open_stream(path, mode)) return f;
        const int e = errno;
        if (e == EEXIST || e == ELOOP || Kv_options.Retry_seconds <= 0 ||
            time(nullptr) > first + Kv_options.Retry_seconds) {
            errno = e;
            return nullptr;
        }
        usleep(50 * 1000);   // no busy wait while the file stays unavailable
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
    const size_t out_len = strlen(Run.DirOut);
    const bool below = out_len > 0 && strncmp(path, Run.DirOut, out_len) == 0;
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

void std_fds_open() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: fd itself, as those below it are open.
        const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got > fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

void Dir_out_lock() {
    const int fd = open(Run.DirOut, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;   // the opens below it report the fault
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        printf("\nWaiting for another run to finish in '%s'", Run.DirOut);
        fflush(stdout);
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    Cvt.FdDir = fd;
}

void Dir_out_unlock() {
    if (Cvt.FdDir >= 0) close(Cvt.FdDir);
    Cvt.FdDir = -1;
}

void check_written(FILE* file, const char* name) {
    if (file && ferror(file)) shut_down(22, name);
}

void fclose_written(FILE*& file, const char* name) {
    if (!file) return;
    const bool failed = ferror(file) != 0;
    const int closed = fclose(file);
    file = nullptr;
    if (failed || closed != 0) shut_down(22, name);
}

int any_key() {
    fflush(stdout);
    fputs("\r\nPress ENTER/RETURN to continue.", stderr);
    fflush(stderr);
    if (!Kv_options.Key_wait) return 0;
    return getchar();
}

namespace kv {
void fcloseall() {
    for (FILE** f : {&Cvt.FdIn, &Cvt.FdLog, &Cvt.FdQcc}) {
        if (*f) fclose(*f);
        *f = nullptr;
    }
}
}  // namespace kv

void syntax() {
    printf("\r\n\nPurpose:");
    printf("\r\n   Reads a file containing VESPRAL data packets and converts");
    printf("\r\n   the data to KOLVANE ASCII format.");
    printf("\r\n\nUsage:");
    printf("\r\n   %s [switches] sourceFile [output_path] [switches]", Program);
    printf("\r\n\n Switches               Description                               Default    ");
    printf("\r\n ----------------------------------------------------------------------------");
    printf("\r\n   -Dc     DT  LOG  output: Y, +, N or -                          (%s)", "NO");
    printf("\r\n   -Gc     output Gathered file: Y, +, N or -                     (%s)", "NO");
    printf("\r\n   -Hc     output trace Header: Y, +, N or -                      (%s)", "YES");
    printf("\r\n   -Lc     LOG File output: Y, +, N or -                          (%s)", "YES");
    printf("\r\n   -Nc     file Name option:                                      (%s)", "Auto");
    printf("\r\n             0/- = use Station Name when present, else use Unit ID");
    printf("\r\n             1/I = always use Unit ID");
    printf("\r\n             2/S = always use Station Name");
    printf("\r\n   -Pn     output Path levels                                     (%d)", 0);
    printf("\r\n             0 = no additional subdirectories");
    printf("\r\n             1 = one subdirectory level:  YYYY_DDD");
    printf("\r\n             2 = two subdirectory levels: YYYY_DDD%cHH", '/');
    printf("\r\n             3 = two subdirectory levels: YYYY_DDD%cHH_MM", '/');
    printf("\r\n             4 = two subdirectory levels: YYYY_DDD%cHH_MM_SS", '/');
    printf("\r\n   -Qc     QCC File output: Y, +, N or -                          (%s)", "NO");
    printf("\r\n   -Rn     sample Rate (if not found in the data)                 (%u)", 100u);
    printf("\r\n   -Sn     Sample count per channel per event                     (%lu)", 4294967295ul);
    printf("\r\n   -Tn     Trash n samples from each event                        (%lu)",
           static_cast<unsigned long>(Run.Smp_skip));
    printf("\r\n   -Vc     Verbose message output: Y, +, N or -                   (%s)", "ENABLED");
    printf("\r\n\nSwitches may appear anywhere on the command line.");
    printf("\r\nArguments and switches are NOT case sensitive.");
    printf("\r\n");
}

void c_break() { shut_down(1, ""); }

void gen_error() {
    printf("\r\n\n!!!ERROR!!! Processing halted.\n");
    kv::fcloseall();
}

int kvtext_run(int argc, char** argv) {
    std_fds_open();
    int status;
    try {
        status = kv_main(argc, argv);
    } catch (const KvExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        printf("\nMemory allocation error for '%s'", "start-up");
        status = 40;
    }
    Unit_free_all();
    kv::fcloseall();
    Dir_out_unlock();
    state_reset();
    fflush(stdout);
    fflush(stderr);
    return status;
}
