#pragma once
#include <string>
#include <vector>

#include "forecast/settings.h"

namespace rnnkit::forecast {

inline constexpr int kInputs = 36;        // lags per window
inline constexpr int kOutputs = 2;        // the next value and the one after
inline constexpr int kExemplarRows = 50;  // train takes whole exemplars of 50 rows

// Lag windows of a series as the network sees them. Window r (0-based) holds values
// r .. r+35 as inputs (oldest first) and, when known, r+36 and r+37 as targets. With the
// change transform every input and target is given minus the newest input value (base),
// which is added back to the outputs.
struct LagWindows {
    int rows = 0;
    std::vector<double> inputs;   // rows x 36
    std::vector<double> desired;  // rows x 2 (empty when built without targets)
    std::vector<double> base;     // rows; 0 for the level transform

    // Network outputs (rows x 2) in the series' units.
    std::vector<double> toSeriesUnits(const std::vector<double>& outputs) const;
};

// Windows with both targets: n values give n - 37 windows (none when n < 38).
LagWindows windowsWithTargets(const std::vector<double>& values, Transform transform);

// Windows of inputs only, up to the one whose newest input is the last value: n - 35 windows.
LagWindows windowsOfInputs(const std::vector<double>& values, Transform transform);

// The three parts in time order, as ranges of window numbers [begin, end).
struct DataSplit {
    int windows = 0;
    int dropped = 0;  // oldest windows left out (none since every window trains; kept for old folders)
    int trainBegin = 0, trainEnd = 0;
    int validationBegin = 0, validationEnd = 0;
    int testBegin = 0, testEnd = 0;

    int trainRows() const { return trainEnd - trainBegin; }
    int validationRows() const { return validationEnd - validationBegin; }
    int testRows() const { return testEnd - testBegin; }
    // "train", "validation", "test" or "unused" for window r.
    const char* partOf(int r) const;
};

// The fewest values any model takes: a series too short for the network is forecast by the
// classical forecasters alone, judged on the same parts, and 48 values leave a few windows in each.
inline constexpr int kLeastValues = 48;

// Test: the newest round(windows * testFraction) windows; validation: the
// round(windows * validationFraction) before them, one window apart (its targets overlap
// both parts); training: every window before, at least leastTraining of them (one exemplar of
// 50 for the network; ForecastError(Data) otherwise).
DataSplit splitWindows(int windows, double validationFraction, double testFraction, int leastTraining = kExemplarRows);

// The fewest values of a series that leave splitWindows its 50 training windows with these
// fractions, and the refusal of a shorter series: how many values it needs and what to lower.
int valuesNeeded(double validationFraction, double testFraction);
std::string tooShortMessage(int values, double validationFraction, double testFraction);
// The refusal of a series too short even for the classical forecasters alone (fewer than
// kLeastValues values, or no window left for training or validation).
std::string tooShortForAnyModelMessage(int values, double validationFraction, double testFraction);

// The training part as the library takes it, whole exemplars of 50 rows: the oldest 50 windows,
// then the rest from where whole exemplars reach the newest (so a few old windows train twice).
LagWindows trainingBlock(const LagWindows& windows, const DataSplit& split);
// How many rows trainingBlock lays out for a training part of trainRows windows (at least 50).
int trainingBlockRows(int trainRows);

}  // namespace rnnkit::forecast
