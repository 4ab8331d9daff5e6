#pragma once
#include <string>
#include <vector>

#include "forecast/lag_windows.h"
#include "forecast/member_network.h"
#include "forecast/model_folder.h"
#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// Forecast past the end of a series, one row per step.
struct ForecastTable {
    std::string column;
    std::string dateColumn;            // empty when the series has no dates
    std::vector<int> steps;            // 1 .. horizon
    std::vector<std::string> dates;    // empty when the series has no dates
    std::vector<double> forecast;      // mean over members, series units
};

// Each member's state runs over every window of the series in order, up to the window
// whose newest input is the last value; its first output is step 1. Each further step
// feeds the previous step's forecast back as the newest input (the window moves on by one
// value) and takes the first output again. The table holds the members' mean. Dates
// continue the series' spacing.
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
