// No step of recall or training allocates memory: every buffer is sized beforehand.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "api/training_network.h"

namespace {
// Raised by the replaced operator new below. It is constant-initialized, so allocations made while
// other globals are being constructed are counted correctly.
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Replaced together with operator new, because memory that came from malloc has to go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace rnnkit;

namespace {

std::vector<double> rows(int count, int width, double frequency) {
    std::vector<double> block(static_cast<std::size_t>(count) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.7 * std::sin(frequency * static_cast<double>(k));
    return block;
}

}  // namespace

TEST(Allocations, RecallCostsTheSameForTenRowsAsForAThousand) {
    TrainingNetwork network;
    network.initializeNetwork();
    std::vector<double> inputs = rows(1000, 36, 0.01), outputs(2000);
    network.getResponse(10, inputs.data(), outputs.data());  // warm-up: first transposed copies
    long before = allocations.load();
    network.getResponse(10, inputs.data(), outputs.data());
    // The call may have a fixed cost of its own, so the check below compares against this count
    // and not against zero.
    long few = allocations.load() - before;
    before = allocations.load();
    network.getResponse(1000, inputs.data(), outputs.data());
    EXPECT_EQ(allocations.load() - before, few);
}

TEST(Allocations, EpochsAllocateNothing) {
    TrainingNetwork network;
    network.initializeNetwork();
    network.seedRandom(3);
    network.randomizeWeights();
    std::vector<double> inputs = rows(200, 36, 0.01), desired = rows(200, 2, 0.03);
    network.setCrossValidationEnabled(1);
    std::vector<long> atEpochEnd;
    network.epochObserver = [&atEpochEnd](const EpochProgress&) { atEpochEnd.push_back(allocations.load()); };
    // The observer's push_back would itself raise the counter if the vector grew; room for 16
    // entries covers the six epochs.
    atEpochEnd.reserve(16);
    ASSERT_EQ(network.train(6, 200, inputs.data(), desired.data(), 40, inputs.data(), desired.data()), 0);
    ASSERT_EQ(atEpochEnd.size(), 6u);
    // Counts are compared with the end of the first epoch, so set-up and first-epoch allocations
    // are tolerated and later ones are not.
    for (std::size_t e = 1; e < atEpochEnd.size(); ++e) EXPECT_EQ(atEpochEnd[e], atEpochEnd[0]) << e;
}
