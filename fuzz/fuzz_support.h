// Scratch space shared by the fuzz targets: one directory per process,
// emptied after every input so that nothing piles up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzsupport {

// The process's scratch directory (created on first use).
const std::string& scratch();

// Removes everything below the scratch directory, keeping the directory.
void empty_scratch();

// Writes bytes to scratch()/name and returns the full path.
std::string put(const std::string& name, const uint8_t* data, size_t size);

// While a root is set, a file opened for writing, a directory made or a file
// removed anywhere outside it aborts the process (the targets link with
// --wrap for fopen, openat, mkdir and unlinkat; fuzz_kvtext.cpp). An empty
// root switches the check off.
void confine_writes(const std::string& root);

// kvtext_run in this process with "kvtext" in front of the arguments; its
// writes are confined to the directory `out`, which is created first, and
// it must close every file it opened.
int run_kvtext(const std::vector<std::string>& args, const std::string& out);

// From LLVMFuzzerInitialize of a converter target, which works in scratch():
// makes the file and directory arguments and the path flags absolute, so
// that `target FILE` finds a relative FILE, sends a finding to the starting
// directory unless -artifact_prefix says otherwise, lets libFuzzer write it
// past the confinement, then changes to scratch().
void enter_scratch(int* argc, char*** argv);

}  // namespace fuzzsupport
