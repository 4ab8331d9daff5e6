/*
 * Advances one process-wide atomic state per draw, while a per-thread flag makes draws return 0
 * and seeding do nothing; guards restore the flag's earlier value, so they can nest.
 */
#include "engine/random_generator.h"

#include <atomic>

namespace rnnkit {

namespace {
std::atomic<std::uint32_t> generatorState{1};
thread_local bool drawsSuspended = false;
}

SharedGeneratorUntouched::SharedGeneratorUntouched() : wasSuspended(drawsSuspended) { drawsSuspended = true; }

SharedGeneratorUntouched::~SharedGeneratorUntouched() { drawsSuspended = wasSuspended; }

void seedRandomGenerator(std::uint32_t seed) {
    if (drawsSuspended) return;
    generatorState.store(seed, std::memory_order_relaxed);
}

int drawRandom() {
    if (drawsSuspended) return 0;
    std::uint32_t current = generatorState.load(std::memory_order_relaxed);
    std::uint32_t next;
    // A failed exchange loads the newest state into current, so next is computed afresh.
    do {
        next = current * 214013u + 2531011u;
    } while (!generatorState.compare_exchange_weak(current, next, std::memory_order_relaxed));
    return static_cast<int>((next >> 16) & 0x7fffu);
}

}  // namespace rnnkit
