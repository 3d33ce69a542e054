// The settings-file reader: an arbitrary kvu.ini read for a small fixed
// packet file of two units, so that unit and channel keys are looked up.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "scenario.h"
#include "state.h"

static std::string packets;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Kv_options.Retry_seconds = 0;
    Kv_options.Key_wait = false;
    if (!freopen("/dev/null", "w", stdout)) std::abort();
    fuzzsupport::enter_scratch(argc, argv);
    // Two units, the second with channels in both blocks of 16.
    packets = kvgen::generate_scenario(
                  "unit 1A2B station KOL01\n"
                  "unit 0C3D\n"
                  "event 1 unit 1A2B start 2008123140509250 rate 100\n"
                  "channel 0 samples 30 encoding 16 wave ramp 0 1\n"
                  "channel 2 samples 30 encoding steim2 wave sine 100 1\n"
                  "end\n"
                  "event 2 unit 0C3D start 2008123140510000 rate 200\n"
                  "channel 1 samples 20 encoding 32 wave const 7\n"
                  "channel 17 samples 20 encoding steim1 wave random 50\n"
                  "end\n")
                  .bytes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setenv("KVU", fuzzsupport::put("kvu.ini", data, size).c_str(), 1);
    std::string in =
        fuzzsupport::put("in.kvp", reinterpret_cast<const uint8_t*>(packets.data()), packets.size());
    std::string out = fuzzsupport::scratch() + "/out";
    // Odd sizes: station names from the settings in directory and file
    // names, with every output on.
    std::vector<std::string> args = {"-V-", in, out};
    if (size % 2) args.insert(args.end(), {"-N2", "-P4", "-G+", "-Q+", "-D+"});
    fuzzsupport::run_kvtext(args, out);
    fuzzsupport::empty_scratch();
    return 0;
}
