#pragma once
#include <map>
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"
#include "forecast/evaluation.h"

namespace rnnkit::forecast {

// One forecaster's paths from a list of origins: origin o means values [0, o) are known, and
// row k holds steps 1..horizon after values[origins[k] - 1].
struct OriginPaths {
    std::vector<int> origins;
    int horizon = 0;
    std::vector<double> values;  // origins x horizon

    double at(std::size_t k, int step) const { return values[k * static_cast<std::size_t>(horizon) + static_cast<std::size_t>(step) - 1]; }
};

// Every forecaster's paths over one part of the series, judged on the targets before targetEnd.
struct Backtest {
    int targetEnd = 0;
    std::map<std::string, OriginPaths> paths;  // by forecaster key
};

// Up to `most` origins spread evenly over [first, last], both ends included (every one when
// there are fewer); none when last < first.
std::vector<int> spreadOrigins(int first, int last, int most);

// A fitted forecaster's paths from the origins (rising).
OriginPaths pathsFromOrigins(const ClassicalForecaster& forecaster, const std::vector<double>& values, const std::vector<int>& origins,
                             int horizon);

// RMSE and MAE at every step 1..horizon over the origins whose target at that step comes
// before targetEnd (relative: errors as fractions of the forecast's size); counts[h - 1] is
// how many origins step h had.
std::vector<ErrorFigures> errorsByStep(const OriginPaths& paths, const std::vector<double>& values, int targetEnd,
                                       std::vector<int>* counts = nullptr, bool relative = false);

// The share of targets before targetEnd that fall within forecast ± width at each step.
double coverage(const OriginPaths& paths, const std::vector<double>& values, int targetEnd, const std::vector<double>& widths,
                bool relativeWidths);

}  // namespace rnnkit::forecast
