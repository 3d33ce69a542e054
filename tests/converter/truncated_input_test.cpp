// Input files cut short, at every record boundary and at a byte picked at
// random: kvtext must end normally (0, or 1 for an empty packet file), never
// by a signal.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scenario.h"
#include "tool_run.h"

namespace {

using testsupport::ScratchDir;

std::string source(const std::string& path) {
    return testsupport::read_file(std::string(ZARVEK_SOURCE_DIR) + "/" + path);
}

std::string packets(const std::string& scenario) {
    return kvgen::generate_scenario(source(scenario)).bytes();
}

// Every boundary of records `every` bytes long (0: lines), the
// whole file, and one byte at random.
std::vector<size_t> cuts(const std::string& bytes, size_t every) {
    std::vector<size_t> at = {0};
    for (size_t i = 0; i < bytes.size(); ++i)
        if (every ? (i + 1) % every == 0 : bytes[i] == '\n') at.push_back(i + 1);
    if (at.back() != bytes.size()) at.push_back(bytes.size());
    std::mt19937 rng(8);
    at.push_back(std::uniform_int_distribution<size_t>(1, bytes.size() - 1)(rng));
    return at;
}

testsupport::RunResult kvtext(const ScratchDir& dir) {
    return testsupport::run(testsupport::bin("kvtext"), {"-V-", "-G+", "-Q+", "-D+", "in.kvp", "out"},
                            dir.path(), "", {"KVU=kvu.ini"});
}

TEST(TruncatedInput, PacketFiles) {
    for (const char* scn : {"tools/scenarios/example.scn", "fuzz/scenarios/broken.scn",
                            "fuzz/scenarios/others.scn", "fuzz/scenarios/two-blocks.scn"}) {
        const std::string whole = packets(scn);
        for (size_t at : cuts(whole, 1024)) {
            ScratchDir dir;
            dir.write("in.kvp", whole.substr(0, at));
            dir.write("out/.keep", "");
            testsupport::RunResult r = kvtext(dir);
            EXPECT_FALSE(r.signaled) << scn << " cut at " << at << "\n" << r.err;
            EXPECT_EQ(r.status, at == 0 ? 1 : 0) << scn << " cut at " << at;
        }
    }
}

TEST(TruncatedInput, SettingsFile) {
    const std::string whole =
        source("fuzz/corpus/settings/units.ini") + source("fuzz/corpus/settings/channels.ini");
    const std::string in = packets("tools/scenarios/example.scn");
    for (size_t at : cuts(whole, 0)) {
        ScratchDir dir;
        dir.write("in.kvp", in);
        dir.write("kvu.ini", whole.substr(0, at));
        dir.write("out/.keep", "");
        testsupport::RunResult r = kvtext(dir);
        EXPECT_FALSE(r.signaled) << "cut at " << at << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << "cut at " << at;
    }
}

}  // namespace
