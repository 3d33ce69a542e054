#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzsupport {

const std::string& scratch() {
    // Never destroyed: the handler that removes it at exit needs it.
    static const std::string* const dir = [] {
        // In memory where there is a tmpfs: every input writes and removes files.
        std::error_code ec;
        fs::path base = access("/dev/shm", W_OK) == 0 && !std::getenv("TMPDIR") ? fs::path("/dev/shm")
                                                                                : fs::temp_directory_path(ec);
        auto* d = new std::string((base / "zarvek-fuzz-XXXXXX").string());
        if (!mkdtemp(d->data())) std::abort();
        std::atexit([] {
            std::error_code e;
            fs::remove_all(scratch(), e);
        });
        return d;
    }();
    return *dir;
}

void empty_scratch() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch(), ec)) fs::remove_all(e.path(), ec);
}

std::string put(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratch() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

}  // namespace fuzzsupport
