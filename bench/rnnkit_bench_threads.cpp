// N independent networks recalled and trained on N threads through the C interface: how the
// throughput grows with threads, in wall time, and what a network's work costs in CPU time at
// each thread count (it stays flat when nothing shared is touched in the hot path).
//
//   build/bench/rnnkit_bench_threads [max threads (default: cores)] [repetitions (default 5)]
//
// Every network starts a round from the same seeded weights and does the same work, so every
// thread must end with the same outputs and costs, bit for bit; the program checks that.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "rnnkit.h"

namespace {

constexpr int recallRows = 1000;
constexpr int trainRows = 500;  // 10 exemplars of 50 rows
constexpr int trainEpochs = 2;
constexpr int roundsPerRun = 6;

double seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

std::vector<double> series(int rows, int width, double frequency) {
    std::vector<double> block(static_cast<std::size_t>(rows) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.8 * std::sin(frequency * static_cast<double>(k));
    return block;
}

struct Worker {
    void* network = nullptr;
    std::vector<double> outputs = std::vector<double>(recallRows * 2), costs = std::vector<double>(trainEpochs);
    double cpuSeconds = 0.0;
    int failures = 0;
};

const std::vector<double> inputs = series(recallRows, 36, 0.01), desired = series(recallRows, 2, 0.02);

// One round: recall the rows, then train. Only the network's own memory is touched.
void work(Worker& worker) {
    worker.failures += getResponse(worker.network, recallRows, inputs.data(), worker.outputs.data()) != 0;
    worker.failures += train(worker.network, trainEpochs, trainRows, inputs.data(), desired.data(), 0, nullptr, nullptr) != 0;
    worker.failures += getCostData(worker.network, worker.costs.data()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int maxThreads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int repetitions = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<Worker> workers(static_cast<std::size_t>(maxThreads));
    for (Worker& w : workers) createNetwork(&w.network, RNNKIT_TRAINING_NETWORK);

    // wall[n - 1][r]: seconds for the run with n threads in repetition r; cpu likewise, per thread.
    std::vector<std::vector<double>> wall(maxThreads), cpu(maxThreads);
    bool identical = true;
    // Thread counts interleaved within each repetition, so a burst of other load on the
    // machine falls on all of them alike.
    for (int r = 0; r < repetitions; ++r) {
        for (int n = 1; n <= maxThreads; ++n) {
            double wallTotal = 0.0, cpuTotal = 0.0;
            for (int round = 0; round < roundsPerRun; ++round) {
                // Fresh networks with the same weights. The shared generator is touched here, on
                // one thread, and never while timing.
                for (int i = 0; i < n; ++i) {
                    destroyNetwork(workers[i].network);
                    createNetwork(&workers[i].network, RNNKIT_TRAINING_NETWORK);
                    seedRandom(workers[i].network, 1);
                    randomizeWeights(workers[i].network);
                }
                std::atomic<int> ready{0};
                std::vector<std::thread> threads;
                for (int i = 0; i < n; ++i)
                    threads.emplace_back([&, i] {
                        ready.fetch_add(1);
                        while (ready.load() < n) std::this_thread::yield();
                        double start = seconds(CLOCK_THREAD_CPUTIME_ID);
                        work(workers[i]);
                        workers[i].cpuSeconds = seconds(CLOCK_THREAD_CPUTIME_ID) - start;
                    });
                double start = seconds(CLOCK_MONOTONIC);
                for (std::thread& t : threads) t.join();
                wallTotal += seconds(CLOCK_MONOTONIC) - start;
                for (int i = 0; i < n; ++i) {
                    cpuTotal += workers[i].cpuSeconds / n;
                    identical = identical && workers[i].failures == 0 &&
                                std::memcmp(workers[i].outputs.data(), workers[0].outputs.data(), sizeof(double) * recallRows * 2) == 0 &&
                                std::memcmp(workers[i].costs.data(), workers[0].costs.data(), sizeof(double) * trainEpochs) == 0;
                }
            }
            wall[n - 1].push_back(wallTotal);
            cpu[n - 1].push_back(cpuTotal);
        }
    }
    for (Worker& w : workers) destroyNetwork(w.network);

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double networksPerRun = roundsPerRun;  // per thread
    const double base = networksPerRun / median(wall[0]);
    const double baseCpu = median(cpu[0]);
    std::printf("one round = recall %d rows + train %d epochs of %d rows; %d rounds per run; %d repetitions\n",
                recallRows, trainEpochs, trainRows, roundsPerRun, repetitions);
    // "cpu speed-up": n times one thread's CPU time per round over this count's; what the
    // threads would give on n cores of their own, which is n when they share nothing.
    std::printf("%-8s %14s %9s %9s %9s %16s %9s %12s\n", "threads", "rounds/s wall", "speed-up", "min", "max",
                "cpu s per round", "vs one", "cpu speed-up");
    for (int n = 1; n <= maxThreads; ++n) {
        std::vector<double> speedups;
        for (double w : wall[n - 1]) speedups.push_back(n * networksPerRun / w / base);
        auto [lo, hi] = std::minmax_element(speedups.begin(), speedups.end());
        const double cpuPerRound = median(cpu[n - 1]) / networksPerRun;
        std::printf("%-8d %14.2f %9.2f %9.2f %9.2f %16.4f %9.2f %12.2f\n", n, n * networksPerRun / median(wall[n - 1]),
                    n * networksPerRun / median(wall[n - 1]) / base, *lo, *hi, cpuPerRound,
                    median(cpu[n - 1]) / baseCpu, n * baseCpu / median(cpu[n - 1]));
    }
    std::printf("every thread's outputs and costs identical: %s\n", identical ? "yes" : "NO");
    return identical ? 0 : 1;
}
