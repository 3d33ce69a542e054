// kvgen SCENARIO OUT: writes the packet file that a scenario describes.
#include <csignal>
#include <cstdio>
#include <exception>

#include "scenario.h"
#include "std_streams.h"

int main(int argc, char** argv) {
    // Past a file-size limit the write fails and is reported, not a silent kill.
    std::signal(SIGXFSZ, SIG_IGN);
    // A closed standard stream would make the scenario or the packet file
    // descriptor 0, 1 or 2.
    if (int fd = textio::ensure_std_streams(); fd >= 0) {
        std::fprintf(stderr, "kvgen: cannot open /dev/null as descriptor %d\n", fd);
        return 1;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SCENARIO OUT\n", argv[0]);
        return 2;
    }
    try {
        size_t n = kvgen::generate_file(argv[1], argv[2]);
        std::printf("kvgen: %zu packets written to %s\n", n, argv[2]);
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "kvgen: cannot write to standard output\n");
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvgen: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
