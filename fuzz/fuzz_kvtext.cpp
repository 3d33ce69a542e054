#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "startup.h"

namespace fs = std::filesystem;

extern "C" {
FILE* __real_fopen(const char* path, const char* mode);
int __real_mkdir(const char* path, mode_t mode);
int __real_remove(const char* path);
}

namespace fuzzsupport {

namespace {

std::string root;

// Whether path, taken from the working directory and without resolving
// links, names root itself or something below it.
bool inside(const char* path) {
    fs::path p = fs::path(path).is_absolute() ? fs::path(path) : fs::current_path() / path;
    std::string n = p.lexically_normal().string();
    return n.compare(0, root.size(), root) == 0 && (n.size() == root.size() || n[root.size()] == '/');
}

void check(const char* what, const char* path) {
    if (root.empty() || inside(path)) return;
    fprintf(stderr, "\nfuzz: %s outside %s: '%s'\n", what, root.c_str(), path);
    abort();
}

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
    root = dir.empty() ? dir : fs::path(dir).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
}

int run_kvtext(const std::vector<std::string>& args, const std::string& out) {
    __real_mkdir(out.c_str(), 0777);
    std::vector<std::string> all = {"kvtext"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const size_t fds = open_fds();
    confine_writes(out);
    int status = kvtext_run(static_cast<int>(all.size()), argv.data());
    confine_writes("");
    // Every run in the one process: a file left open would pile up.
    if (open_fds() > fds) {
        fprintf(stderr, "\nfuzz: kvtext left %zu files open\n", open_fds() - fds);
        abort();
    }
    return status;
}

}  // namespace fuzzsupport

extern "C" {

FILE* __wrap_fopen(const char* path, const char* mode) {
    if (std::strpbrk(mode, "wa+")) fuzzsupport::check("file written", path);
    return __real_fopen(path, mode);
}

int __wrap_mkdir(const char* path, mode_t mode) {
    fuzzsupport::check("directory made", path);
    return __real_mkdir(path, mode);
}

int __wrap_remove(const char* path) {
    fuzzsupport::check("file removed", path);
    return __real_remove(path);
}

}  // extern "C"
