#pragma once
// Small helpers for the tests that go through the C interface.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rnnkit.h"

namespace rnnkit::testing {

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// count rows of width smooth values with a phase, so that blocks differ from each other.
inline std::vector<double> waveRows(int count, int width, double phase) {
    std::vector<double> rows(static_cast<std::size_t>(count) * width);
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = 0.8 * std::sin(0.05 * static_cast<double>(k) + phase);
    return rows;
}

// A trainable network with seeded weights: the same one every time.
inline void* seededNetwork(int type, int seed) {
    void* handle = nullptr;
    if (createNetwork(&handle, type) != 0) return nullptr;
    seedRandom(handle, seed);
    randomizeWeights(handle);
    return handle;
}

}  // namespace rnnkit::testing
