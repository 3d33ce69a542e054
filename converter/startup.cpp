/*
 * Runs the converter from its arguments to its exit status. kvtext_run hands over to kv_main,
 * which fills Run from the command line, fixes the paths, takes the directory lock, opens the log,
 * QC and input files and calls kv_cvt. A bad command line travels as Usage and ends inside kv_main
 * with status 2; a fatal error travels as KvExit, whose status kvtext_run returns. Normal and
 * failed runs then both pass through close_all, and only afterwards through state_reset, because
 * close_all works from the pointers and descriptors held in Cvt.
 */
#include "startup.h"

#include <cctype>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "flushq.h"
#include "logs.h"
#include "events.h"
#include "loop.h"
#include "qcc.h"
#include "services.h"
#include "std_streams.h"
#include "state.h"
#include "timetext.h"
#include "units.h"

namespace {

// Room left in the output path for the per-unit names "ID%04hX" + extension
// within their 132-character buffers.
constexpr unsigned DIR_OUT_MAX = 122;

// Either note is appended to the path itself, so Run.FileIni then no longer names the thing that
// was tested.
const char* const Not_found = " - not found; using defaults";
const char* const Not_regular = " - not a regular file; using defaults";

// Copies a text that is known to fit.
void set_text(char* dst, const char* src) {
    size_t n = std::strlen(src);
    // argv[0] comes here without check_fits, so this cut bounds it: 131 characters and the
    // terminator fill a 132-byte buffer.
    if (n > TEXT_MAX) n = TEXT_MAX;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A path that does not fit its buffer is refused rather than cut: a cut
// path would name some other file.
void check_fits(const std::string& path, unsigned max, int status, const char* what) {
    if (path.size() <= max) return;
    kv_exit(status, "\n%s too long (more than %u characters): '%s'", what, max, path.c_str());
}

// Cuts silently at 131 characters. With 130 already there the blank takes index 130, nothing of
// the argument follows and the terminator lands on 131, the last byte.
void append_cmd_line(const char* arg) {
    size_t n = std::strlen(Run.Cmd_line);
    if (n < TEXT_MAX) Run.Cmd_line[n++] = ' ';
    for (; *arg && n < TEXT_MAX; ++arg) Run.Cmd_line[n++] = *arg;
    Run.Cmd_line[n] = '\0';
}

struct Usage {};  // the usage text, then status 2

// Flag value by the upper-cased third character of the argument.
bool flag_value(const char* arg, const char* on) {
    int c = std::toupper(static_cast<unsigned char>(arg[2]));
    // strchr also finds the terminator, so without this test a bare "-D" would count as on.
    if (c == 0) throw Usage{};
    if (std::strchr(on, c)) return true;
    // Characters after the third are not looked at: -DNO means the same as -DN.
    if (c == 'N' || c == '-') return false;
    throw Usage{};
}

// Base 0 takes 0x as hexadecimal and a leading 0 as octal, so "010" is 8. A text without digits
// gives 0; "-1" wraps to a huge value and ends at the 4294967295 cap.
uint32_t unsigned_value(const char* text) {
    unsigned long long v = std::strtoull(text, nullptr, 0);
    if (v > UINT32_MAX) v = UINT32_MAX;
    return static_cast<uint32_t>(v);
}

// A lone "-" has a zero byte at arg[1] and falls to the default case, so arg[2] is not read past
// the end of the text.
void do_switch(const char* arg) {
    const char* value = arg + 2;
    switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
    case 'D': Run.Log_dt = flag_value(arg, "Y+"); break;
    // Accepted without effect, whatever follows the letter.
    case 'F': break;
    // Gathering switches the headers on, so -HN before -G is overridden. -GN clears the gathering
    // alone and leaves the header setting as it stands.
    case 'G':
        if (flag_value(arg, "Y+ERS")) {
            Run.Flag_info.gather = 1;
            Run.Flag_info.trace_hdr = 1;
        } else {
            Run.Flag_info.gather = 0;
        }
        break;
    // Off counts only if gathering is off at this point of the command line: -GN -HN drops the
    // headers, while -G -HN -GN keeps them.
    case 'H':
        if (flag_value(arg, "Y+"))
            Run.Flag_info.trace_hdr = 1;
        else if (!Run.Flag_info.gather)
            Run.Flag_info.trace_hdr = 0;
        break;
    case 'L': Run.Log_on = flag_value(arg, "Y+"); break;
    case 'N':
        switch (std::toupper(static_cast<unsigned char>(arg[2]))) {
        case '-':
        case '0':
        case 'N': Run.Name_option = 0; break;
        case '1':
        case 'I': Run.Name_option = 1; break;
        case '2':
        case 'S': Run.Name_option = 2; break;
        default: throw Usage{};
        }
        break;
    case 'P': {
        // Held as a long until the range is tested, so that 65536 is refused instead of wrapping
        // to 0. A text without digits reads as 0.
        long v = std::strtol(value, nullptr, 10);
        if (v < 0 || v > 4) throw Usage{};
        Run.Path_option = static_cast<uint16_t>(v);
        break;
    }
    case 'Q': Run.Qcc_on = flag_value(arg, "Y+"); break;
    // Length 0 reads the whole text, and a quotient is divided out: -R1/4 sets 0.25.
    case 'R': Run.Smp_rate_cmd = stof(value, 0); break;
    case 'S': Run.Smp_limit = unsigned_value(value); break;
    case 'T': Run.Smp_skip = unsigned_value(value); break;
    case 'V': Run.Verbose = flag_value(arg, "Y+"); break;
    default: throw Usage{};
    }
}

// The variable KVU wins, even if its file does not exist; then the working directory, then the
// directory the program was called by: "bin/kvtext" gives "bin/kvu.ini". The last choice is not
// tested here; kv_main does that with stat.
std::string settings_path(const char* invocation, const std::string& cwd) {
    if (const char* env = std::getenv("KVU")) return env;
    std::string here = cwd + Dir_sep + Fname_ini;
    if (fexist(here.c_str())) return here;
    const char* slash = std::strrchr(invocation, '/');
    if (!slash) return Fname_ini;
    return std::string(invocation, slash + 1) + Fname_ini;
}

// The directory goes first, so a dot in it cannot be mistaken for the extension. Only the last
// extension is cut: "in/a.b.dat" gives "a.b".
std::string base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void echo_settings() {
    Log_settings(stdout, true);
    std::printf("\n\nPress CTRL-BRK or CTRL-C to abort.\n");
}

// Returns 2 for a usage error, 1 for an empty regular input file, otherwise the result of kv_cvt.
// Fatal errors leave as KvExit instead.
int kv_main(int argc, char** argv) {
    std::printf("\n%s - Version %s", Program, Version);
    // The switches overwrite the defaults set here, so this has to come before the argument loop.
    state_reset();
    Run.Sys_time = std::time(nullptr);
    set_text(Run.Cmd_line, argc > 0 && argv[0] ? argv[0] : "kvtext");
    const char* invocation = argc > 0 && argv[0] ? argv[0] : "";

    const char* file_in = nullptr;
    const char* dir_out = nullptr;
    try {
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            append_cmd_line(arg);
            if (arg[0] == '-')
                do_switch(arg);
            else if (arg[0] == '?')
                throw Usage{};
            else if (!file_in)
                file_in = arg;
            else if (!dir_out)
                dir_out = arg;
            else
                throw Usage{};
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
    // The slash just added counts: a path given without one may have at most 121 characters.
    check_fits(out, DIR_OUT_MAX, 10, "Output path");
    set_text(Run.DirOut, out.c_str());
    // Taken before the log and QC files are created, so that the lock covers them too; the log
    // then notes if none could be had.
    Dir_out_lock();

    std::string ini = settings_path(invocation, cwd);
    // Only a regular file ends: a FIFO or a device would hold the run.
    struct stat ini_st;
    if (stat(ini.c_str(), &ini_st) != 0)
        ini += Not_found;
    else if (!S_ISREG(ini_st.st_mode))
        ini += Not_regular;
    // Checked after a note may have been added, so the note counts towards the 131 characters.
    check_fits(ini, TEXT_MAX, 20, "Settings file name");
    set_text(Run.FileIni, ini.c_str());

    std::string base = base_name(Run.FileIn);
    set_text(Run.File_temp, base.c_str());
    std::string log = out + base + Fn_ext_log;
    std::string qcc = out + base + Fn_ext_qcc;
    // Covers the QC name as well, since both extensions have four characters. A longer extension
    // for either would need its own check.
    check_fits(log, TEXT_MAX, 20, "Log file name");
    set_text(Run.FileLog, log.c_str());
    set_text(Run.FileQcc, qcc.c_str());

    if (Run.Log_on) {
        // Opening with "wb" empties the file, so an input that already bears the log's name must
        // be caught first.
        if (is_input_file(Run.FileLog)) shut_down(20, Run.FileLog);
        Cvt.FdLog = fopen_kv(Run.FileLog, "wb");
        if (!Cvt.FdLog) shut_down(20, Run.FileLog);
        Log_fhdr(Cvt.FdLog);
        if (Cvt.Unlocked) {
            std::fprintf(Cvt.FdLog, "%s'%s'\r\n", Unlocked_note, Run.DirOut);
            check_written(Cvt.FdLog, Run.FileLog);
        }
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
    // Packets read 64 at a time: the default buffer costs a read per four.
    static char in_buf[64 * PACKET_SIZE];
    // Must precede the first read. The buffer is static because an exception can leave kv_main
    // with the stream still open, to be closed later by close_all.
    std::setvbuf(Cvt.FdIn, in_buf, _IOFBF, sizeof in_buf);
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
    std::printf("\r\n");
    return static_cast<int>(result);
}

}  // namespace

void syntax() {
    std::printf("\r\n\nPurpose:");
    std::printf("\r\n   Reads a file containing VESPRAL data packets and converts");
    std::printf("\r\n   the data to KOLVANE ASCII format.");
    std::printf("\r\n\nUsage:");
    std::printf("\r\n   %s [switches] sourceFile [output_path] [switches]", Program);
    std::printf("\r\n\n Switches               Description                               Default    ");
    std::printf("\r\n ----------------------------------------------------------------------------");
    // Apart from -T, the defaults printed in this text are literals repeating state_reset; a
    // change there has to be made here too.
    std::printf("\r\n   -Dc     DT  LOG  output: Y, +, N or -                          (%s)", "NO");
    std::printf("\r\n   -Gc     output Gathered file: Y, +, N or -                     (%s)", "NO");
    std::printf("\r\n   -Hc     output trace Header: Y, +, N or -                      (%s)", "YES");
    std::printf("\r\n   -Lc     LOG File output: Y, +, N or -                          (%s)", "YES");
    std::printf("\r\n   -Nc     file Name option:                                      (%s)", "Auto");
    std::printf("\r\n             0/- = use Station Name when present, else use Unit ID");
    std::printf("\r\n             1/I = always use Unit ID");
    std::printf("\r\n             2/S = always use Station Name");
    std::printf("\r\n   -Pn     output Path levels                                     (%d)", 0);
    std::printf("\r\n             0 = no additional subdirectories");
    std::printf("\r\n             1 = one subdirectory level:  YYYY_DDD");
    std::printf("\r\n             2 = two subdirectory levels: YYYY_DDD%cHH", '/');
    std::printf("\r\n             3 = two subdirectory levels: YYYY_DDD%cHH_MM", '/');
    std::printf("\r\n             4 = two subdirectory levels: YYYY_DDD%cHH_MM_SS", '/');
    std::printf("\r\n   -Qc     QCC File output: Y, +, N or -                          (%s)", "NO");
    std::printf("\r\n   -Rn     sample Rate (if not found in the data)                 (%u)", 100u);
    std::printf("\r\n   -Sn     Sample count per channel per event                     (%lu)", 4294967295ul);
    std::printf("\r\n   -Tn     Trash n samples from each event                        (%lu)",
                static_cast<unsigned long>(Run.Smp_skip));
    std::printf("\r\n   -Vc     Verbose message output: Y, +, N or -                   (%s)", "ENABLED");
    std::printf("\r\n\nSwitches may appear anywhere on the command line.");
    std::printf("\r\nArguments and switches are NOT case sensitive.");
    std::printf("\r\n");
}

namespace {

// The end of every run: no thread left, every file closed, a gathered file
// not yet named removed, the lock given back.
void close_all() {
    Cvt.Ending = 1;
    // The writer thread must be gone before the events and files it may be working on are
    // released.
    Flushq_stop();
    // Events waiting in Cvt.Gathers are owned by that queue, so they are freed apart from the
    // units.
    Evt_free_queued();
    Unit_free_all();
    kv::fcloseall();
    // Last, so that no other run gets the directory while this one still has files open in it.
    Dir_out_unlock();
}

// What kvtext_run does after a fatal error, where the memory for its
// exception is lacking.
[[noreturn]] void last_resort(int status) {
    close_all();
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit flushes no stdio buffers, hence the two calls before it.
    _exit(status);
}

// Out of memory; a flush handed before that failed came first.
int out_of_memory_status() {
    try {
        settle_flushes();
    } catch (const KvExit& e) {
        return e.status;
    }
    std::printf("\nMemory allocation error for '%s'", "start-up");
    return 40;
}

}  // namespace

int kvtext_run(int argc, char** argv) {
    int status;
    Memory_reserve(last_resort);
    try {
        // Before anything is opened, so that no file becomes descriptor 0, 1 or 2.
        if (textio::ensure_std_streams() >= 0) shut_down(20, "/dev/null");
        // A write past a file size limit then fails (EFBIG) and takes the
        // checked path of a full disk instead of killing the run unseen.
        std::signal(SIGXFSZ, SIG_IGN);
        status = kv_main(argc, argv);
        // Inside the try, so that a flush failing in the background still replaces the status
        // kv_main returned.
        settle_flushes();
    } catch (const KvExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        status = out_of_memory_status();
    }
    close_all();
    // Clears the ring, queue and lock descriptor that close_all needs, so the two cannot change
    // places.
    state_reset();
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
