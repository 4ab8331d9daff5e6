#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "forecast/baselines.h"
#include "forecast/forecast_plan.h"
#include "forecast/lag_windows.h"
#include "forecast/member_network.h"

namespace rnnkit::forecast {

// Not a number (null in metrics.json) when no row could be scored, never a perfect 0.
struct ErrorFigures {
    double rmse = std::numeric_limits<double>::quiet_NaN();
    double mae = std::numeric_limits<double>::quiet_NaN();
};

// The forecasters as reported, the model's own forecast first; "default" is the forecast the
// model gives (its plan), the others are the parts it may combine and the baselines.
inline const std::vector<std::string>& reportedForecasters() {
    static const std::vector<std::string> keys = {"default", "network", "ets", "theta", "arima", "linear-ar", "naive", "seasonal-naive"};
    return keys;
}

// One output's errors over a part, in the series' units, one entry per reported forecaster.
struct OutputFigures {
    int rows = 0;
    std::vector<std::pair<std::string, ErrorFigures>> forecasters;
    ErrorFigures of(const std::string& key) const;
};

// Errors by step 1..horizon over the origins of one part, per reported forecaster.
struct BacktestFigures {
    int origins = 0;
    std::vector<int> counts;  // origins whose target at step h lies in the part
    std::vector<std::pair<std::string, std::vector<ErrorFigures>>> forecasters;
};

// One member's end state.
struct MemberOutcome {
    int number = 0;
    std::uint32_t seed = 0;
    int epochsTrained = 0;
    // "epochs": all it was given; "patience": no better validation cost for that many epochs;
    // "request": the caller stopped the run.
    std::string stoppedBy = "epochs";
    int bestEpoch = 0;           // 0: the final weights are used
    double bestCost = 0.0;
    LayerState hidden1, recurrent;
};

// The share of actual values within the intervals (not a number when none could be scored).
struct Coverage {
    double within80 = std::numeric_limits<double>::quiet_NaN();
    double within95 = std::numeric_limits<double>::quiet_NaN();
};

// What became of the series' missing values as it was read (series_reader.h).
struct MissingFigures {
    int filled = 0;        // inside the series, by linear interpolation
    int dropped = 0;       // at the ends, and inside under the drop rule
    int skippedDates = 0;  // of those, dates the file skips
    std::string rule = "interpolate";
};

// A spike among the values before the test part: the smoothing, theta and the ARIMA see it
// replaced (the network, the AR and the baselines as it is).
struct SpikeFigure {
    int line = 0;  // 1-based line of the file
    double value = 0.0, replacement = 0.0;
};

struct Metrics {
    std::array<OutputFigures, kOutputs> test;
    std::array<OutputFigures, kOutputs> validation;
    BacktestFigures testBacktest, validationBacktest;
    std::array<Coverage, kOutputs> testCoverage;  // forecast.csv's test rows, outputs 1 and 2
    Coverage backtestCoverage;                    // every step of the test backtest
    std::vector<MemberOutcome> members;
    int seasonalPeriod = 1;
    SeasonalAdjustment adjustment;
    bool hybrid = false;                          // the network learns what the linear AR misses
    ForecastPlan plan;
    std::optional<double> constant;               // the series' value when it is constant
    bool stopped = false;
    MissingFigures missing;
    std::vector<int> leftOutLines;  // a footer below the dated lines (series_reader.h)
    std::vector<SpikeFigure> spikes;
};

// RMSE and MAE of each forecast (rows x 2, by reported key; absent keys are left out) against
// actual over rows [begin, end) of one output; rows with a NaN forecast are left out of that
// forecast's figures only. rows counts the default forecast's rows.
OutputFigures figuresOver(const std::vector<double>& actual, const std::vector<std::pair<std::string, std::vector<double>>>& forecasts,
                          int begin, int end, int output);

std::string metricsToJson(const Metrics& metrics);

// The comparison table, what the forecast is made of and why, a plain verdict when a
// baseline beat the model, and a warning for every dead layer, as both front ends print it.
std::string metricsSummary(const Metrics& metrics);

// The plan in a line: every stretch of steps with its choice while there are at most six, else
// their count and the choice that covers the most steps.
std::string summarisePlan(const ForecastPlan& plan);

// "network", "median of ets and theta": a step's choice in words (by the plan's rule; a trimmed
// mean of up to four forecasters is their median).
std::string describeChoice(const std::vector<std::string>& keys, CombinationRule rule);

}  // namespace rnnkit::forecast
