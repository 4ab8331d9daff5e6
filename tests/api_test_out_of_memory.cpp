// Out of memory everywhere: the first, second, third ... allocation of a call fails in turn
// (one at a time, as embedded databases test their malloc failures; past the 16th, a sample
// of growing stride), and each time the call
// answers non-zero while the network, its histories and the files on disk stay as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "rnnkit.h"
#include "scratch_folder.h"

namespace {
std::atomic<long> untilFailure{0};     // > 0: the allocation that brings it to 0 fails
std::atomic<std::size_t> largest{0};   // > 0: any larger allocation fails
std::atomic<bool> failed{false};
}  // namespace

namespace {
// Every form of allocation goes through here: a sanitizer runtime serves new[] and the
// aligned forms itself unless they are replaced too, and then nothing would fail.
void* allocate(std::size_t size, std::size_t alignment) {
    std::size_t limit = largest.load(std::memory_order_relaxed);
    bool refuse = limit > 0 && size > limit;
    if (!refuse && untilFailure.load(std::memory_order_relaxed) > 0)
        refuse = untilFailure.fetch_sub(1, std::memory_order_relaxed) == 1;
    if (refuse) {
        failed = true;
        throw std::bad_alloc();
    }
    if (size == 0) size = 1;
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using namespace rnnkit::testing;

// Everything a caller can observe of a trainable network, without running it.
struct Observed {
    std::string file;
    int epochs = -1;
    int costAnswer = -1, crossValidationAnswer = -1;
    std::vector<double> costs, crossValidationCosts;
    double bestCost = 0.0;
    bool operator==(const Observed&) const = default;
};

Observed observe(void* handle, const std::string& path) {
    Observed o;
    EXPECT_EQ(saveWeights(handle, path.c_str()), 0);
    o.file = readBytes(path);
    getNumberOfEpochsTrained(handle, &o.epochs);
    o.costs.assign(static_cast<std::size_t>(std::max(o.epochs, 1)), -1.0);
    o.crossValidationCosts = o.costs;
    o.costAnswer = getCostData(handle, o.costs.data());
    o.crossValidationAnswer = getCrossValidationCostData(handle, o.crossValidationCosts.data());
    getBestCost(handle, &o.bestCost);
    return o;
}

struct TrainingSetup {
    bool crossValidation;
    bool bestWeights;
};

void* trainedNetwork(const TrainingSetup& setup, const std::string& bestPath) {
    void* handle = seededNetwork(RNNKIT_TRAINING_NETWORK, 9);
    setCrossValidationEnabled(handle, setup.crossValidation ? 1 : 0);
    setSaveBestWeightsForTraining(handle, setup.crossValidation ? 0 : 1);
    setBestWeightsPathName(handle, bestPath.c_str());
    setSaveBestWeightsEnabled(handle, setup.bestWeights ? 1 : 0);
    std::vector<double> in = waveRows(100, 36, 0.0), out = waveRows(100, 2, 1.0);
    EXPECT_EQ(train(handle, 3, 100, in.data(), out.data(), 50, in.data(), out.data()), 0);
    return handle;
}

// The reported crash: a train whose history allocation fails, then every history getter.
TEST(OutOfMemory, ATrainWhoseHistoryCannotBeAllocatedChangesNothing) {
    ScratchFolder scratch("rnnkit-oom");
    for (const TrainingSetup& setup : {TrainingSetup{true, false}, TrainingSetup{false, false}, TrainingSetup{true, true}}) {
        SCOPED_TRACE(setup.crossValidation ? "with cross validation" : "without cross validation");
        const std::string best = (scratch / "best.txt").string();
        void* handle = trainedNetwork(setup, best);
        const Observed before = observe(handle, (scratch / "before.txt").string());
        const std::string bestBefore = readBytes(best);
        std::vector<double> in = waveRows(100, 36, 0.5), out = waveRows(100, 2, 1.5);
        largest = std::size_t(1) << 28;
        EXPECT_EQ(train(handle, 100000000, 50, in.data(), out.data(), 50, in.data(), out.data()), RNNKIT_OUT_OF_MEMORY);
        largest = 0;
        EXPECT_EQ(observe(handle, (scratch / "after.txt").string()), before);
        EXPECT_EQ(readBytes(best), bestBefore);
        // Still usable: the next train records its own history.
        ASSERT_EQ(train(handle, 2, 100, in.data(), out.data(), 50, in.data(), out.data()), 0);
        int epochs = 0;
        getNumberOfEpochsTrained(handle, &epochs);
        EXPECT_EQ(epochs, 2);
        destroyNetwork(handle);
    }
}

struct Operation {
    const char* name;
    TrainingSetup setup;
    // Runs the call under test on handle; answers its answer.
    std::function<int(void*& handle, const ScratchFolder&)> call;
};

TEST(OutOfMemory, EveryAllocationOfACallFailsInTurn) {
    ScratchFolder scratch("rnnkit-oom");
    const std::string best = (scratch / "best.txt").string();
    const std::string target = (scratch / "target.txt").string();
    const std::string other = (scratch / "other.txt").string();
    std::vector<double> in = waveRows(100, 36, 0.5), out = waveRows(100, 2, 1.5);
    const std::vector<Operation> operations = {
        {"createNetwork", {false, false}, [](void*&, const ScratchFolder&) {
             void* made = reinterpret_cast<void*>(1);
             int answer = createNetwork(&made, RNNKIT_TRAINING_NETWORK);
             if (answer == 0) destroyNetwork(made);
             else EXPECT_EQ(made, nullptr);
             return answer;
         }},
        {"loadWeights", {true, false}, [&](void*& handle, const ScratchFolder&) {
             return loadWeights(handle, other.c_str());
         }},
        {"saveWeights", {true, false}, [&](void*& handle, const ScratchFolder&) {
             return saveWeights(handle, target.c_str());
         }},
        {"train", {false, false}, [&](void*& handle, const ScratchFolder&) {
             return train(handle, 2, 100, in.data(), out.data(), 0, nullptr, nullptr);
         }},
        {"train with cross validation", {true, false}, [&](void*& handle, const ScratchFolder&) {
             return train(handle, 2, 100, in.data(), out.data(), 50, in.data(), out.data());
         }},
        {"train with cross validation and best weights", {true, true}, [&](void*& handle, const ScratchFolder&) {
             return train(handle, 2, 100, in.data(), out.data(), 50, in.data(), out.data());
         }},
        {"getInput", {false, false}, [&](void*& handle, const ScratchFolder&) {
             double found[36];
             double wanted[2] = {0.1, -0.1};
             return getInput(handle, in.data(), wanted, 1e-3, found);
         }},
    };
    {
        void* network = seededNetwork(RNNKIT_TRAINING_NETWORK, 21);
        ASSERT_EQ(saveWeights(network, other.c_str()), 0);
        destroyNetwork(network);
    }
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        bool completed = false;
        // Every index up to 16, then steps a quarter larger each time: a full sweep of the few hundred
        // allocations of a load or a train would take minutes, each needing a fresh network.
        for (long n = 1; n <= 20000 && !completed; n = n < 16 ? n + 1 : n + n / 4) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            void* handle = trainedNetwork(operation.setup, best);
            writeBytes(target, "an earlier file\n");
            const Observed before = observe(handle, (scratch / "before.txt").string());
            const std::string bestBefore = readBytes(best);
            failed = false;
            untilFailure = n;
            int answer = operation.call(handle, scratch);
            untilFailure = 0;
            if (!failed) {
                EXPECT_EQ(answer, 0);
                completed = true;
            } else {
                EXPECT_NE(answer, 0);
                // getInput steps the network by design; what it may not do is fail half-way.
                if (std::string(operation.name) != "getInput") {
                    EXPECT_EQ(observe(handle, (scratch / "after.txt").string()), before);
                }
                EXPECT_EQ(readBytes(target), "an earlier file\n");
                EXPECT_EQ(readBytes(best), bestBefore);
            }
            destroyNetwork(handle);
            for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
                EXPECT_NE(entry.path().filename().string().rfind(".rnnkit-", 0), 0u) << entry.path();
            if (::testing::Test::HasFailure()) return;
        }
        std::printf("%s: %s\n", operation.name, completed ? "the sampled allocations failed in turn" : "incomplete");
        EXPECT_TRUE(completed) << "still failing after 20000 allocations";
    }
}

}  // namespace
