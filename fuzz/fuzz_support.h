// Scratch space shared by the fuzz targets: one directory per process,
// emptied after every input so that nothing piles up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// The process's scratch directory (created on first use).
const std::string& scratch();

// Removes everything below the scratch directory, keeping the directory.
void empty_scratch();

// Writes bytes to scratch()/name and returns the full path.
std::string put(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzzsupport
