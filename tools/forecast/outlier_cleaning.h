#pragma once
#include <memory>
#include <string>
#include <vector>

#include "forecast/classical_forecaster.h"

namespace rnnkit::forecast {

// A value the model-based forecasters see replaced: values[index] stands far off the series'
// robust trend and season, and `value` is what those give at that time.
struct OutlierReplacement {
    int index = 0;
    double value = 0.0;
};

// The spikes of values[0, end): values that stand off both neighbours, on the same side, by
// more than eight typical steps (the median absolute change), once the median season is taken
// out (of the logarithms, for a positive series whose changes grow with its level). The
// newest value is never one (it may start a new level); a series of fewer than two seasons or
// twelve values, or one of intermittent counts (a quarter or more zeros: the spikes are the
// demand), has none.
std::vector<OutlierReplacement> findOutliers(const std::vector<double>& values, int end, int period);

// values with each replacement put in place (indices past the end ignored).
std::vector<double> withReplacements(const std::vector<double>& values, const std::vector<OutlierReplacement>& replacements);

// The forecaster fitted on, and forecasting from, the values with the outliers of its fit
// part replaced, so one recording error neither bends its parameters nor starts a forecast.
std::unique_ptr<ClassicalForecaster> cleaningOutliers(std::unique_ptr<ClassicalForecaster> forecaster);

}  // namespace rnnkit::forecast
