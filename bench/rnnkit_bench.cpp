// Speed of recall, training and sensitivity through the C interface, next to the limit for
// the same work measured in the same run: the standard tanh calls and the order-preserving
// multiply-adds of the fixed topology on flat arrays, with the benchmark's own register-blocked
// kernels (limit_kernels.cpp), checked against the literal order before anything is timed.
//
//   build/bench/rnnkit_bench [--benchmark_repetitions=N]   (CPU time; 5 interleaved repetitions by default)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "limit_network.h"
#include "rnnkit.h"

namespace {

constexpr int recallRows = 10000;
constexpr int trainRows = 1000;  // 20 exemplars of 50 rows
constexpr int trainEpochs = 1;
constexpr int sensitivityRows = 20;

std::vector<double> series(int rows, int width, double frequency, double amplitude = 0.8) {
    std::vector<double> block(static_cast<std::size_t>(rows) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = amplitude * std::sin(frequency * static_cast<double>(k));
    return block;
}

struct Network {
    void* handle = nullptr;
    // Seeded weights in every run: a recall network seeds the shared generator from the clock,
    // so the seed goes in through a training network and the weights are drawn again.
    explicit Network(int kind) {
        createNetwork(&handle, kind);
        void* seeder = nullptr;
        createNetwork(&seeder, RNNKIT_TRAINING_NETWORK);
        seedRandom(seeder, 1);
        destroyNetwork(seeder);
        randomizeWeights(handle);
    }
    ~Network() { destroyNetwork(handle); }
};

void Recall(benchmark::State& state) {
    Network network(RNNKIT_RECALL_NETWORK);
    std::vector<double> inputs = series(recallRows, 36, 0.01), outputs(recallRows * 2);
    for (auto _ : state) {
        getResponse(network.handle, recallRows, inputs.data(), outputs.data());
        benchmark::DoNotOptimize(outputs.data());
    }
    state.counters["units"] = recallRows;
}

void Train(benchmark::State& state) {
    Network network(RNNKIT_TRAINING_NETWORK);
    std::vector<double> inputs = series(trainRows, 36, 0.01), desired = series(trainRows, 2, 0.02);
    for (auto _ : state) {
        // Fresh weights each time: after a few updates the first layer of this network usually
        // saturates, which makes tanh cheaper and the comparison with the limit unfair.
        state.PauseTiming();
        seedRandom(network.handle, 1);
        randomizeWeights(network.handle);
        state.ResumeTiming();
        train(network.handle, trainEpochs, trainRows, inputs.data(), desired.data(), 0, nullptr, nullptr);
    }
    state.counters["units"] = trainEpochs * trainRows / 50;
}

void Sensitivity(benchmark::State& state) {
    Network network(RNNKIT_RECALL_NETWORK);
    std::vector<double> inputs = series(sensitivityRows, 36, 0.01), result(72);
    double* pointer = result.data();
    for (auto _ : state) {
        getSensitivity(network.handle, sensitivityRows, inputs.data(), &pointer, 0.01);
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["units"] = sensitivityRows * 37;
}

// The limit: the same network and work on flat arrays with the benchmark's own kernels.
void LimitRecall(benchmark::State& state) {
    limit::LimitNetwork network(limit::bestKernels(), 1);
    std::vector<double> inputs = series(recallRows, 36, 0.01);
    for (auto _ : state) {
        for (int r = 0; r < recallRows; ++r) network.recallRow(inputs.data() + r * 36);
        benchmark::DoNotOptimize(network.output());
    }
    state.counters["units"] = recallRows;
}

void LimitExemplar(benchmark::State& state) {
    limit::LimitNetwork network(limit::bestKernels(), 1);
    std::vector<double> inputs = series(trainRows, 36, 0.01), desired = series(trainRows, 2, 0.02);
    for (auto _ : state) {
        for (int e = 0; e < trainRows / 50; ++e) network.trainExemplar(inputs.data() + e * 50 * 36, desired.data() + e * 50 * 2);
        benchmark::DoNotOptimize(network.output());
    }
    state.counters["units"] = trainRows / 50;
}

BENCHMARK(Recall)->Unit(benchmark::kMillisecond);
BENCHMARK(Train)->Unit(benchmark::kMillisecond);
BENCHMARK(Sensitivity)->Unit(benchmark::kMillisecond);
BENCHMARK(LimitRecall)->Unit(benchmark::kMillisecond);
BENCHMARK(LimitExemplar)->Unit(benchmark::kMillisecond);

// Collects the time per unit (row, exemplar, step) of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto units = run.counters.find("units");
            if (units == run.counters.end()) continue;
            // CPU time: the work is single-threaded, and other load on a shared machine does not count.
            double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.run_name.function_name;
            perUnit[name].push_back(seconds / units->second.value * 1e6);
        }
    }
    std::map<std::string, std::vector<double>> perUnit;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Repetitions in random order by default, so that other load on a shared machine falls on
    // the operations and their limits alike; flags given on the command line come later and win.
    std::vector<char*> args = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5", interleave[] = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions);
    args.push_back(interleave);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // A limit that computed something else would be no limit: every kernel set this processor
    // runs must give the bits of the plain loops first.
    std::vector<const limit::Kernels*> sets = {&limit::portableKernels};
#if defined(LIMIT_HAVE_X86_VARIANTS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) sets.push_back(&limit::avx2Kernels);
    if (__builtin_cpu_supports("avx512f")) sets.push_back(&limit::avx512Kernels);
#endif
    for (const limit::Kernels* set : sets) {
        std::string difference = limit::LimitNetwork::checkAgainstLiteralOrder(*set);
        std::printf("limit kernels %-8s against the literal order: %s\n", set->name,
                    difference.empty() ? "identical" : difference.c_str());
        if (!difference.empty()) return 1;
    }
    std::printf("limit measured with: %s\n", limit::bestKernels().name);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perUnit;
    struct Ratio {
        const char* operation;
        const char* unit;
        const char* limit;
        double goal;
    };
    const Ratio ratios[] = {{"Recall", "row", "LimitRecall", 1.3},
                            {"Train", "exemplar", "LimitExemplar", 1.4},
                            {"Sensitivity", "step", "LimitRecall", 1.3}};
    // ratio: of the medians; best: of the fastest repetitions (the least disturbed); min and
    // max: the fastest operation over the slowest limit and the other way round.
    std::printf("\n%-12s %18s %10s %7s %7s %7s %7s %6s\n", "operation", "median us", "limit us", "ratio", "best",
                "min", "max", "goal");
    for (const Ratio& r : ratios) {
        if (t[r.operation].empty() || t[r.limit].empty()) continue;
        double op = median(t[r.operation]), limit = median(t[r.limit]);
        auto [lo, hi] = std::minmax_element(t[r.operation].begin(), t[r.operation].end());
        double limitLow = *std::min_element(t[r.limit].begin(), t[r.limit].end());
        double limitHigh = *std::max_element(t[r.limit].begin(), t[r.limit].end());
        std::printf("%-12s %9.3f/%-8s %10.3f %7.2f %7.2f %7.2f %7.2f %6.1f\n", r.operation, op, r.unit, limit,
                    op / limit, *lo / limitLow, *lo / limitHigh, *hi / limitLow, r.goal);
    }
    benchmark::Shutdown();
    return 0;
}
