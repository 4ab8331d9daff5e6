#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "forecast/baselines.h"
#include "forecast/lag_windows.h"
#include "forecast/member_network.h"

namespace rnnkit::forecast {

// Not a number (null in metrics.json) when no row could be scored, never a perfect 0.
struct ErrorFigures {
    double rmse = std::numeric_limits<double>::quiet_NaN();
    double mae = std::numeric_limits<double>::quiet_NaN();
};

// One output's errors over the test part, in the series' units.
struct OutputFigures {
    int rows = 0;
    ErrorFigures network, naive, seasonal, ar;
};

// One member's end state.
struct MemberOutcome {
    int number = 0;
    std::uint32_t seed = 0;
    int epochsTrained = 0;
    int bestEpoch = 0;           // 0: the final weights are used
    double bestCost = 0.0;
    LayerState hidden1, recurrent;
};

struct Metrics {
    std::array<OutputFigures, kOutputs> test;
    std::array<OutputFigures, kOutputs> validation;
    std::vector<MemberOutcome> members;
    int seasonalPeriod = 1;
    bool stopped = false;
};

// RMSE and MAE of forecast against actual over rows [begin, end) of one output; rows with
// a NaN forecast are left out of that forecast's figures only.
OutputFigures figuresOver(const std::vector<double>& actual, const std::vector<double>& network,
                          const Baselines& baselines, int begin, int end, int output);

std::string metricsToJson(const Metrics& metrics);

// The comparison table and a plain warning for every dead layer, as both front ends print it.
std::string metricsSummary(const Metrics& metrics);

}  // namespace rnnkit::forecast
