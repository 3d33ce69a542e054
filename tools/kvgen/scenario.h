// Packet files from a small line-based scenario text (format: doc/kvgen.md).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "kvgen.h"

namespace kvgen {

// A scenario error, with the line it was found on.
struct ScenarioError : std::runtime_error {
    ScenarioError(int line, const std::string& what);
    int line;
};

PacketFile generate_scenario(std::string_view text);

// Reads the scenario file and writes the packet file; returns the number of
// whole packets written. Throws ScenarioError or std::runtime_error.
size_t generate_file(const std::string& scenario_path, const std::string& out_path);

}  // namespace kvgen
