// kvtext run in the test's own process, its standard output captured; and a
// count of the places a text occurs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvgen.h"
#include "startup.h"
#include "state.h"
#include "tool_run.h"

namespace kvtest {

struct Result {
    int status;
    std::string out;
};

inline Result kv(std::vector<std::string> args) {
    args.insert(args.begin(), "kvtext");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = kvtext_run(int(args.size()), argv.data());
    return {status, testing::internal::GetCapturedStdout()};
}

// Fresh conversion state writing under `dir`, without the waits of a real run.
inline void fresh_state(const std::string& dir) {
    state_reset();
    Kv_options.Retry_seconds = 0;
    Kv_options.Key_wait = false;
    std::snprintf(::Run.DirOut, sizeof ::Run.DirOut, "%s/", dir.c_str());
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Whole runs in a scratch directory, without the waits of a terminal run.
class RunTest : public ::testing::Test {
protected:
    testsupport::ScratchDir dir;
    void SetUp() override {
        Kv_options.Retry_seconds = 0;
        Kv_options.Key_wait = false;
    }
    // Saves the packets as in.kvp and returns its path.
    std::string save(const kvgen::PacketFile& f) {
        f.save(dir.file("in.kvp"));
        return dir.file("in.kvp");
    }
};

}  // namespace kvtest
