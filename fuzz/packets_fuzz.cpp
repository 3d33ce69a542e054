// A whole conversion of an arbitrary packet file: packet loop, decoders,
// events, channels, trace and gathered files, logs and QC statistics.
// The whole input is the packet file; the switches are picked by its last
// byte when its length is not a whole number of packets.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "startup.h"
#include "state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Kv_options.Retry_seconds = 0;
    Kv_options.Key_wait = false;
    if (!freopen("/dev/null", "w", stdout)) abort();
    // No settings file from the machine running the fuzzer.
    setenv("KVU", (fuzzsupport::scratch() + "/no-kvu.ini").c_str(), 1);
    if (chdir(fuzzsupport::scratch().c_str()) != 0) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t pick = (size % 1024 == 0 || size == 0) ? 0x35 : data[size - 1];
    std::string in = fuzzsupport::put("in.kvp", data, size);
    std::string out = fuzzsupport::scratch() + "/out";
    mkdir(out.c_str(), 0777);

    std::vector<std::string> args = {"kvtext", "-V-", in, out};
    static const char* const path_opts[] = {"-P0", "-P1", "-P2", "-P3", "-P4"};
    args.push_back(path_opts[pick % 5]);
    static const char* const name_opts[] = {"-N0", "-N1", "-N2"};
    args.push_back(name_opts[(pick / 5) % 3]);
    if (pick & 0x10) args.push_back("-G+");
    if (pick & 0x20) args.push_back("-Q+");
    if (pick & 0x40) args.push_back("-D+");
    if (pick & 0x80) args.push_back("-S0x20");
    if ((pick & 0x0c) == 0x0c) args.push_back("-T3");
    if ((pick & 0x03) == 0x03) args.push_back("-HN");

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    kvtext_run(static_cast<int>(args.size()), argv.data());
    fuzzsupport::empty_scratch();
    return 0;
}
