#include "engine/random_generator.h"

#include <atomic>

namespace rnnkit {

namespace {
std::atomic<std::uint32_t> generatorState{1};
}

void seedRandomGenerator(std::uint32_t seed) { generatorState.store(seed, std::memory_order_relaxed); }

int drawRandom() {
    std::uint32_t current = generatorState.load(std::memory_order_relaxed);
    std::uint32_t next;
    do {
        next = current * 214013u + 2531011u;
    } while (!generatorState.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7fffu);
}

}  // namespace rnnkit
