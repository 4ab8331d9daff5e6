#pragma once
#include <optional>
#include <vector>

#include "forecast/lag_windows.h"
#include "forecast/model_folder.h"
#include "forecast/outlier_cleaning.h"
#include "forecast/series_reader.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

// A series made ready for training: the manifest as far as it is known before training, and
// the windows as the network sees them.
struct PreparedSeries {
    Manifest manifest;            // the members' seeds and folders included; no forecast plan yet
    std::vector<double> values;   // the series, in its own units
    LagWindows windows;           // every window with its targets, season out, transformed
    LagWindows trainingWindows;   // the same with the targets the network learns (hybrid: what the AR misses)
    int firstValidationTarget = 0;  // value index of the validation part's first target
    int firstTestTarget = 0;        // value index of the test part's first target
    std::optional<double> constant; // the value of a constant series
    std::vector<OutlierReplacement> spikes;  // those of the values before the test part
};

// Splits the windows in time order, finds the season from the values before the test part,
// takes it out for the network where it is significant (classical decomposition of those
// values, multiplicative when the swing grows with the level), and builds the manifest.
// ForecastError(Data) for a series too short to split.
PreparedSeries prepareSeries(const Series& series, const Settings& settings);

}  // namespace rnnkit::forecast
