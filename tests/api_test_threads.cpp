// Separate networks driven from separate threads at the same time give bit for bit the
// results the same work gives alone. Each network is seeded and randomized before the
// threads start; training and recall draw no random numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "rnnkit.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;

namespace {

// Four jobs, two training and two recall, run twice: one after another on the main thread, then
// each on a thread of its own, and the two sets of results are compared field by field. prepare
// hands back a network that the test owns and destroys, work drives it and gathers codes, numbers
// and file bytes. Both rounds share one scratch folder, where the seed and the round name keep the
// files apart.
constexpr int kRows = 100;
constexpr int kRecallRows = 30;

// The seed also names the job's files and shifts its data, so two jobs with one seed would write
// the same files at the same time.
struct Job {
    int networkType;
    int seed;
};

// The codes start at -1, so a step that a job's kind skips compares equal in both rounds: a
// training job keeps loadCode -1, a recall job keeps trainCode -1 with costs and best empty.
struct Result {
    int trainCode = -1;
    int loadCode = -1;
    int saveCode = -1;
    std::vector<double> costs;
    std::vector<double> outputs;
    std::vector<double> sensitivity;
    std::string saved;
    std::string best;
};

// The folder is made on the first call, which falls in the round run alone, before any worker
// thread exists.
fs::path folder() {
    static rnnkit::testing::ScratchFolder scratch("rnnkit-threads");
    return scratch.path();
}

// A file that cannot be opened reads as an empty string, which is why the test also asks that the
// best-weights file is not empty.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<double> rows(int count, int width, double phase) {
    std::vector<double> block(static_cast<std::size_t>(count) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.9 * std::sin(0.23 * static_cast<double>(k) + phase);
    return block;
}

// Job 11 saves to job11-alone.wts and then to job11-together.wts, so the second round cannot pass
// by reading the first round's file.
fs::path weightsOf(const Job& job, const char* round) {
    return folder() / ("job" + std::to_string(job.seed) + "-" + round + ".wts");
}

// Everything that draws random numbers, done on the calling thread. A recall network takes
// its weights from a file written by a seeded training network; the worker loads it.
void* prepare(const Job& job) {
    // The checks here are EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one.
    void* trainer = nullptr;
    EXPECT_EQ(createNetwork(&trainer, RNNKIT_TRAINING_NETWORK), 0);
    EXPECT_EQ(seedRandom(trainer, job.seed), 0);
    EXPECT_EQ(randomizeWeights(trainer), 0);
    if (job.networkType == RNNKIT_TRAINING_NETWORK) return trainer;
    // This name carries no round: each round writes it again from the same seed, before its worker
    // loads it.
    EXPECT_EQ(saveWeights(trainer, (folder() / ("job" + std::to_string(job.seed) + "-source.wts")).c_str()), 0);
    destroyNetwork(trainer);
    void* recall = nullptr;
    EXPECT_EQ(createNetwork(&recall, RNNKIT_RECALL_NETWORK), 0);
    return recall;
}

// The work of one thread: no random draws, only its own network and its own files.
Result work(void* network, const Job& job, const char* round) {
    Result result;
    const double phase = 0.1 * job.seed;
    if (job.networkType == RNNKIT_TRAINING_NETWORK) {
        const std::vector<double> inputs = rows(kRows, 36, phase);
        const std::vector<double> desired = rows(kRows, 2, phase + 1.0);
        const std::vector<double> checkInputs = rows(50, 36, phase + 2.0);
        const std::vector<double> checkDesired = rows(50, 2, phase + 3.0);
        const fs::path best = folder() / ("job" + std::to_string(job.seed) + "-" + round + "-best.wts");
        setBestWeightsPathName(network, best.c_str());
        setSaveBestWeightsEnabled(network, 1);
        setCrossValidationEnabled(network, 1);
        result.trainCode = train(network, 3, kRows, inputs.data(), desired.data(), 50, checkInputs.data(),
                                 checkDesired.data());
        int epochs = 0;
        getNumberOfEpochsTrained(network, &epochs);
        // The buffer is sized before the call, which receives a bare pointer; if the epoch count
        // stays 0, costs stays empty and the size check in the test fails.
        result.costs.resize(static_cast<std::size_t>(epochs));
        if (epochs > 0) getCostData(network, result.costs.data());
        result.best = readFile(best);
    } else {
        result.loadCode = loadWeights(network, (folder() / ("job" + std::to_string(job.seed) + "-source.wts")).c_str());
    }
    const std::vector<double> recallInputs = rows(kRecallRows, 36, phase + 4.0);
    result.outputs.resize(kRecallRows * 2);
    getResponse(network, kRecallRows, recallInputs.data(), result.outputs.data());
    result.sensitivity.resize(36 * 2);
    // The call takes the address of a pointer, so a local one is set to the vector's 72 values.
    double* matrix = result.sensitivity.data();
    getSensitivity(network, 2, recallInputs.data(), &matrix, 0.05);
    result.saveCode = saveWeights(network, weightsOf(job, round).c_str());
    result.saved = readFile(weightsOf(job, round));
    return result;
}

// Comparing bytes is stricter than == on doubles: 0.0 and -0.0 differ, while NaNs with the same
// bits match. Empty vectors skip memcmp, as their data pointer may be null.
bool bitIdentical(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(Threads, ParallelNetworksMatchTheSameWorkDoneAlone) {
    const std::vector<Job> jobs = {{RNNKIT_TRAINING_NETWORK, 11}, {RNNKIT_RECALL_NETWORK, 12},
                                   {RNNKIT_TRAINING_NETWORK, 13}, {RNNKIT_RECALL_NETWORK, 14}};

    std::vector<Result> alone;
    for (const Job& job : jobs) {
        void* network = prepare(job);
        alone.push_back(work(network, job, "alone"));
        destroyNetwork(network);
    }

    std::vector<void*> networks;
    // All the networks are prepared before the first thread starts, so no random draw can fall
    // between those of another job.
    for (const Job& job : jobs) networks.push_back(prepare(job));
    // Sized up front, so each thread fills its own element without a lock and nothing is moved
    // meanwhile.
    std::vector<Result> together(jobs.size());
    std::latch start(static_cast<std::ptrdiff_t>(jobs.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        threads.emplace_back([&, i] {
            // No thread goes on until all four have arrived, so that the jobs really overlap.
            start.arrive_and_wait();
            together[i] = work(networks[i], jobs[i], "together");
        });
    }
    // Joining comes first: the threads use the networks and write into together until they end.
    for (std::thread& thread : threads) thread.join();
    for (void* network : networks) destroyNetwork(network);

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(jobs[i].seed));
        const Result& a = alone[i];
        const Result& b = together[i];
        if (jobs[i].networkType == RNNKIT_TRAINING_NETWORK) {
            EXPECT_EQ(a.trainCode, 0);
            EXPECT_EQ(a.costs.size(), 3u);
            EXPECT_FALSE(a.best.empty());
        } else {
            EXPECT_EQ(a.loadCode, 0);
        }
        EXPECT_EQ(a.saveCode, 0);
        EXPECT_EQ(b.trainCode, a.trainCode);
        EXPECT_EQ(b.loadCode, a.loadCode);
        EXPECT_EQ(b.saveCode, a.saveCode);
        EXPECT_TRUE(bitIdentical(a.costs, b.costs));
        EXPECT_TRUE(bitIdentical(a.outputs, b.outputs));
        EXPECT_TRUE(bitIdentical(a.sensitivity, b.sensitivity));
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole weight files.
        EXPECT_TRUE(a.saved == b.saved) << "the saved weights differ";
        EXPECT_TRUE(a.best == b.best) << "the best-weights files differ";
    }
    // Distinct seeds give distinct networks, so equal results above are no accident.
    EXPECT_FALSE(bitIdentical(alone[0].outputs, alone[2].outputs));
    fs::remove_all(folder());
}

}  // namespace
