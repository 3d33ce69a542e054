// kvgen SCENARIO OUT: writes the packet file that a scenario describes.
#include <cstdio>
#include <exception>

#include "scenario.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCENARIO OUT\n", argv[0]);
        return 2;
    }
    try {
        size_t n = kvgen::generate_file(argv[1], argv[2]);
        std::printf("kvgen: %zu packets written to %s\n", n, argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvgen: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
