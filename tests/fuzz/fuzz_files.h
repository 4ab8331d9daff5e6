// What every fuzz target and the replay driver share: a private scratch folder, whole files
// written and read, the target's generated seeds and the report of a violated property.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rnnkit::fuzz {

// A path inside a private folder of this process; the folder is removed at exit.
std::string scratchPath(const char* name);
void writeFile(const std::string& path, const void* data, std::size_t size);
std::string readFile(const std::string& path);

// Generated seed inputs of the target, name and bytes; each target defines its own.
std::vector<std::pair<std::string, std::string>> generateSeeds();

// Reports a violated property and aborts, so libFuzzer and CTest both see a failure.
[[noreturn]] void fail(const char* what);

}  // namespace rnnkit::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
