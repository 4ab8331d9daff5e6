#pragma once
#include <string>
#include <vector>

#include <map>
#include <memory>

#include "forecast/classical_forecaster.h"
#include "forecast/lag_windows.h"
#include "forecast/member_network.h"
#include "forecast/model_folder.h"
#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// Windows before a backtest origin over which a member's state is built up.
inline constexpr int kPathWarmUp = 50;

// Forecast past the end of a series, one row per step.
struct ForecastTable {
    std::string column;
    std::string dateColumn;            // empty when the series has no dates
    std::vector<int> steps;            // 1 .. horizon
    std::vector<std::string> dates;    // empty when the series has no dates
    std::vector<double> forecast;      // the model's forecast (its plan's combination), series units
    std::vector<double> lower80, upper80, lower95, upper95;  // empty when the model has no intervals
    std::vector<double> network;       // the network alone: the members' mean
    // Each classical forecaster the forecast uses, by key, with the form it took when fitted on
    // every value ("ets" -> "ets(M,Ad,M)"): what the combination is made of, for the reader.
    std::map<std::string, std::string> fittedForms;
};

// The series as the network sees it: for a model that replaces spikes, those of
// values[0, knownEnd) replaced (one is only known as such once the value after it is), then
// the season taken out.
std::vector<double> networkSeries(const Manifest& manifest, const std::vector<double>& values, int knownEnd);

// Windows of the series as the network sees them, then transformed: spikes replaced over
// every value given, or (for the windows a model is fitted and judged on) before knownEnd.
LagWindows networkWindowsOfInputs(const Manifest& manifest, const std::vector<double>& values);
LagWindows networkWindowsWithTargets(const Manifest& manifest, const std::vector<double>& values, int knownEnd);

// The network's forecast paths, mean over the members: row k holds steps 1..horizon after
// values[origins[k] - 1] (series units). Steps 1 and 2 are the two outputs of the origin's
// window; each later step feeds the path back as the newest value. Each origin's state is
// built up over at most warmUpWindows windows before it (all of them for the last origin of a
// forecast past the end). The network sees the values as networkSeries(.., knownEnd) gives them.
std::vector<double> networkPaths(const Model& model, const std::vector<double>& values, const std::vector<int>& origins,
                                 int horizon, int knownEnd, int warmUpWindows = kPathWarmUp);

// The classical forecaster of a key ("ets", "theta", "linear-ar", "naive", "seasonal-naive").
std::unique_ptr<ClassicalForecaster> makeForecaster(const std::string& key);

// The network's path from the end of the series (networkPaths, the state run over the whole
// series), and each classical forecaster the model's plan uses fitted on every value (its form
// in fittedForms); each
// step's forecast combines the forecasters the plan chose for it by the plan's rule, with its
// intervals about it. Dates continue the series' spacing.
ForecastTable forecastPastEnd(const Model& model, const Series& series, int horizon);

// The horizon dates after the last of dates, in the dates' own form: whole months when the
// day repeats or both last dates end their month (the day kept within each month), else a
// fixed spacing, stepping over weekends for a series that has none. Empty for fewer than two.
std::vector<std::string> continueDates(const std::vector<DateTime>& dates, int horizon);

// "step[,<date column>],forecast" with one row per step.
std::string forecastTableCsv(const ForecastTable& table);

// Network outputs (rows x 2) of windows in the series' units: plus the window's base, and
// for a hybrid model plus the autoregression's forecast (minus the base).
std::vector<double> toSeriesUnits(const Manifest& manifest, const LagWindows& windows, const std::vector<double>& outputs);

// The two outputs of every window (rows x 2, series units), mean over the members; each
// member's state runs over the windows in order from a cleared state.
std::vector<double> recallWindows(const Model& model, const LagWindows& windows);

// The 36 x 2 sensitivity table (input-major) over the windows, in network units, mean over
// the members.
std::vector<double> sensitivityOfWindows(const Model& model, const LagWindows& windows, double dither);

// Member k's network (0-based) loaded for the input search (getInput needs a trainable
// network; its training state starts from the file).
TrainingNetworkPtr openMemberForSearch(const Model& model, int member);
RecallNetworkPtr openMemberForRecall(const Model& model, int member);

}  // namespace rnnkit::forecast
