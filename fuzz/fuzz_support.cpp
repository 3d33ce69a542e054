#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzsupport {

const std::string& scratch() {
    static const std::string dir = [] {
        std::string tmpl = (fs::temp_directory_path() / "zarvek-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        return tmpl;
    }();
    return dir;
}

void empty_scratch() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch(), ec)) fs::remove_all(e.path(), ec);
}

std::string put(const std::string& name, const uint8_t* data, size_t size) {
    std::string path = scratch() + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return path;
}

}  // namespace fuzzsupport
