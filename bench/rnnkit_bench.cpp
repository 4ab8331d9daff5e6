// Speed of recall, training and sensitivity through the C interface, next to the machine's
// limit for the same work: the standard tanh calls and the order-preserving multiply-adds of
// the fixed topology on flat arrays, with nothing of the component machinery around them.
//
//   build/bench/rnnkit_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/random_generator.h"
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
    explicit Network(int kind) {
        createNetwork(&handle, kind);
        if (kind == RNNKIT_TRAINING_NETWORK) seedRandom(handle, 1);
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

// The same network on flat arrays, without the component machinery: the weight layers in
// firing order, each summing into its layer's cleared slice of one activation array, then
// the standard tanh on every one of the 218 units, as a step of the library does.
struct Layer {
    int nOut, nIn;
    int target;  // offset of the layer summed into
    int source;  // offset of its input: -1 the input row, -2 the previous first hidden layer
};
const Layer layers[] = {{54, 72, 72, -2},  {72, 72, 0, -2},   {54, 36, 72, -1},  {36, 54, 126, 72},
                        {36, 36, 162, 126}, {18, 36, 198, 162}, {2, 18, 216, 198}, {72, 36, 0, -1}};
// Offsets and sizes of the six tanh layers in the activation array.
const int axonOffsets[] = {72, 126, 162, 198, 216, 0};
const int axonSizes[] = {54, 36, 36, 18, 2, 72};

std::vector<double> uniform(std::size_t n, double range) {
    std::vector<double> values(n);
    for (double& v : values) v = rnnkit::uniformWeight(rnnkit::drawRandom(), range, 0.0);
    return values;
}

struct FlatNetwork {
    std::vector<std::vector<double>> w, wT, g, u, x, v;
    std::vector<double> activations, previousHidden1, bias, input;
    FlatNetwork() : activations(218, 0.0), previousHidden1(72, 0.0) {
        rnnkit::seedRandomGenerator(1);
        bias = uniform(218, 0.5);
        input = uniform(36, 0.8);
        for (const Layer& layer : layers) {
            w.push_back(uniform(static_cast<std::size_t>(layer.nOut) * layer.nIn, 0.5));
            wT.emplace_back(static_cast<std::size_t>(rnnkit::transposedStride(layer.nOut)) * layer.nIn);
            rnnkit::transposeWeights(w.back().data(), wT.back().data(), layer.nOut, layer.nIn);
            g.emplace_back(static_cast<std::size_t>(layer.nOut) * layer.nIn, 0.0);
            u.push_back(series(40, layer.nOut, 0.13));
            x.push_back(series(40, layer.nIn + 8, 0.11));
            v.emplace_back(static_cast<std::size_t>(layer.nIn), 0.0);
        }
    }
    void forwardStep() {
        std::copy(activations.begin(), activations.begin() + 72, previousHidden1.begin());
        std::fill(activations.begin(), activations.end(), 0.0);
        std::size_t l = 0;
        for (const Layer& layer : layers) {
            const double* in = layer.source == -1 ? input.data()
                               : layer.source == -2 ? previousHidden1.data()
                                                    : activations.data() + layer.source;
            rnnkit::propagateTransposed(wT[l].data(), in, activations.data() + layer.target, layer.nOut, layer.nIn);
            // A layer's units fire once their last input arrived: after forward, h3, h4, h5, out, h1.
            if (l >= 2) {
                int axon = static_cast<int>(l) - 2;
                double* a = activations.data() + axonOffsets[axon];
                for (int i = 0; i < axonSizes[axon]; ++i) a[i] = std::tanh(a[i] * 1.0 + bias[static_cast<std::size_t>(axonOffsets[axon] + i)]);
            }
            ++l;
        }
    }
    void backwardStep(int t) {
        std::size_t l = 0;
        for (const Layer& layer : layers) {
            rnnkit::backPropagateError(w[l].data(), u[l].data() + t * layer.nOut, v[l].data(), layer.nOut, layer.nIn);
            ++l;
        }
        for (double& a : activations) a = (1.0 * ((1.0 - a * a) + 0.001)) * a;
    }
    void sweepGradients() {
        std::size_t l = 0;
        for (const Layer& layer : layers) {
            rnnkit::accumulateOuterProducts(g[l].data(), u[l].data(), layer.nOut, x[l].data(), layer.nIn + 8, 40,
                                            layer.nOut, layer.nIn);
            ++l;
        }
    }
};

void LimitForwardStep(benchmark::State& state) {
    FlatNetwork flat;
    for (auto _ : state) {
        flat.forwardStep();
        benchmark::DoNotOptimize(flat.activations.data());
    }
    state.counters["units"] = 1;
}

void LimitExemplar(benchmark::State& state) {
    FlatNetwork flat;
    for (auto _ : state) {
        for (int t = 0; t < 50; ++t) flat.forwardStep();
        for (int t = 0; t < 40; ++t) flat.backwardStep(t);
        flat.sweepGradients();
        benchmark::DoNotOptimize(flat.g[0].data());
    }
    state.counters["units"] = 1;
}

BENCHMARK(Recall)->Unit(benchmark::kMillisecond);
BENCHMARK(Train)->Unit(benchmark::kMillisecond);
BENCHMARK(Sensitivity)->Unit(benchmark::kMillisecond);
BENCHMARK(LimitForwardStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(LimitExemplar)->Unit(benchmark::kMicrosecond);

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
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.perUnit;
    struct Ratio {
        const char* operation;
        const char* unit;
        const char* limit;
        double goal;
    };
    const Ratio ratios[] = {{"Recall", "row", "LimitForwardStep", 1.3},
                            {"Train", "exemplar", "LimitExemplar", 1.5},
                            {"Sensitivity", "step", "LimitForwardStep", 1.3}};
    std::printf("\n%-12s %14s %14s %8s %8s %8s %6s\n", "operation", "median us", "limit us", "ratio", "min", "max",
                "goal");
    for (const Ratio& r : ratios) {
        if (t[r.operation].empty() || t[r.limit].empty()) continue;
        double op = median(t[r.operation]), limit = median(t[r.limit]);
        auto [lo, hi] = std::minmax_element(t[r.operation].begin(), t[r.operation].end());
        double limitLow = *std::min_element(t[r.limit].begin(), t[r.limit].end());
        double limitHigh = *std::max_element(t[r.limit].begin(), t[r.limit].end());
        std::printf("%-12s %10.3f/%-3s %14.3f %8.2f %8.2f %8.2f %6.1f\n", r.operation, op, r.unit, limit, op / limit,
                    *lo / limitHigh, *hi / limitLow, r.goal);
    }
    benchmark::Shutdown();
    return 0;
}
