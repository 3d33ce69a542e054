/*
 * Runs kvtext inside the fuzzing process and aborts when it writes outside its output directory or
 * leaves descriptors open. The linker sends calls of fopen, openat, mkdir and unlinkat to the
 * __wrap_ functions, which pass the path to check and then call the __real_ one. They share the
 * root that confine_writes sets and run_kvtext holds only during the conversion. enter_scratch
 * must come earlier, as it records where libFuzzer's own findings may go.
 */
#include "fuzz_support.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "startup.h"

namespace fs = std::filesystem;

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_openat(int dirfd, const char* path, int flags, ...);
int __real_mkdir(const char* path, mode_t mode);
int __real_unlinkat(int dirfd, const char* path, int flags);
}

namespace fuzzsupport {

namespace {

std::string root;
std::string real_root;  // root with its links resolved, as /proc names directories
// Where libFuzzer writes a finding, through the same fopen, while kvtext runs.
std::string artifact_prefix, artifact_path;

// The character after the prefix must be a slash: with root /tmp/out, /tmp/out and /tmp/out/a
// match but /tmp/outer does not.
bool below(const std::string& n, const std::string& r) {
    return !r.empty() && n.compare(0, r.size(), r) == 0 && (n.size() == r.size() || n[r.size()] == '/');
}

// Whether path, taken from the directory dirfd (or the working directory)
// and without resolving links, names root itself or something below it.
bool inside(int dirfd, const char* path) {
    fs::path from = fs::current_path();
    if (dirfd != AT_FDCWD) {
        std::error_code ec;
        // The link gives the directory's path with symbolic links resolved, which is why real_root
        // is compared too. A descriptor that cannot be looked up counts as outside.
        from = fs::read_symlink("/proc/self/fd/" + std::to_string(dirfd), ec);
        if (ec) return false;
    }
    fs::path p = fs::path(path).is_absolute() ? fs::path(path) : from / path;
    // Folds dots without touching the disk, so it also works for a file not made yet:
    // /tmp/out/../x becomes /tmp/x and is refused.
    std::string n = p.lexically_normal().string();
    return below(n, root) || below(n, real_root);
}

// Compares plain text, so it relies on enter_scratch having made both stored paths absolute.
bool artifact(const char* path) {
    return (!artifact_prefix.empty() &&
            std::strncmp(path, artifact_prefix.c_str(), artifact_prefix.size()) == 0) ||
           (!artifact_path.empty() && artifact_path == path);
}

void check(const char* what, int dirfd, const char* path) {
    if (root.empty() || inside(dirfd, path) || (dirfd == AT_FDCWD && artifact(path))) return;
    std::fprintf(stderr, "\nfuzz: %s outside %s: '%s'\n", what, root.c_str(), path);
    std::abort();
}

// The count includes the descriptor the iterator itself holds. It is there in both of run_kvtext's
// counts and cancels out.
size_t open_fds() {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

}  // namespace

void confine_writes(const std::string& dir) {
    // A trailing slash has to go, or below would look for a second one: root /tmp/out/ would
    // refuse /tmp/out/a.
    root = dir.empty() ? dir : fs::path(dir).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::error_code ec;
    real_root = root.empty() ? root : fs::weakly_canonical(root, ec).string();
}

void enter_scratch(int* argc, char*** argv) {
    // libFuzzer reads the arguments after LLVMFuzzerInitialize: they must outlive it.
    static std::vector<std::string> args;
    static std::vector<char*> ptrs;
    // Taken before the chdir at the end, as relative arguments refer to the starting directory.
    const std::string here = fs::current_path().string();
    auto absolute = [&](const std::string& p) { return p.empty() || p[0] == '/' ? p : here + "/" + p; };
    // The program name stays as it is: libFuzzer refuses a changed one.
    args.push_back((*argv)[0]);
    bool prefix = false;
    for (int i = 1; i < *argc; ++i) {
        std::string a = (*argv)[i];
        if (a.empty() || a[0] != '-') a = absolute(a);
        for (const std::string f :
             {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file="}) {
            if (a.compare(0, f.size(), f) != 0) continue;
            // Started in /work, -dict=a.dict becomes -dict=/work/a.dict; an empty value stays
            // empty.
            a = f + absolute(a.substr(f.size()));
            if (f == "-artifact_prefix=") {
                prefix = true;
                artifact_prefix = a.substr(f.size());
            } else if (f == "-exact_artifact_path=") {
                artifact_path = a.substr(f.size());
            }
        }
        args.push_back(a);
    }
    // Without a prefix libFuzzer writes a finding to the working directory.
    if (!prefix) {
        artifact_prefix = here + "/";
        args.push_back("-artifact_prefix=" + artifact_prefix);
    }
    // Pointers are taken only once args is complete, since a push_back may move the strings.
    for (auto& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = ptrs.data();
    if (chdir(scratch().c_str()) != 0) std::abort();
}

int run_kvtext(const std::vector<std::string>& args, const std::string& out) {
    // The result is ignored, so a directory that exists already does no harm.
    __real_mkdir(out.c_str(), 0777);
    std::vector<std::string> all = {"kvtext"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const size_t fds = open_fds();
    confine_writes(out);
    int status = kvtext_run(static_cast<int>(all.size()), argv.data());
    // Lifts the confinement, so that the target's own files and clean-up outside out pass again.
    confine_writes("");
    // Every run in the one process: a file left open would pile up.
    if (open_fds() > fds) {
        std::fprintf(stderr, "\nfuzz: kvtext left %zu files open\n", open_fds() - fds);
        std::abort();
    }
    return status;
}

}  // namespace fuzzsupport

extern "C" {

FILE* __wrap_fopen(const char* path, const char* mode) {
    // Any of the three characters means writing: "wb", "a" and "r+" are checked, "rb" is not.
    if (std::strpbrk(mode, "wa+")) fuzzsupport::check("file written", AT_FDCWD, path);
    return __real_fopen(path, mode);
}

int __wrap_openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    // The fourth argument is read only with O_CREAT; without it the caller need not have passed
    // one, and reading it would be undefined.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    // O_RDONLY is zero and cannot be tested for, so the flags that write, create or truncate are
    // tested instead.
    if (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND))
        fuzzsupport::check("file written", dirfd, path);
    return __real_openat(dirfd, path, flags, mode);
}

int __wrap_mkdir(const char* path, mode_t mode) {
    fuzzsupport::check("directory made", AT_FDCWD, path);
    return __real_mkdir(path, mode);
}

int __wrap_unlinkat(int dirfd, const char* path, int flags) {
    fuzzsupport::check("file removed", dirfd, path);
    return __real_unlinkat(dirfd, path, flags);
}

}  // extern "C"
