#pragma once
#include <string>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

// The one table of limits and failure statuses: the rnnkit program reads it directly, the
// Python package and the fleet through forecastLimits, so all three refuse and report alike.

// The most steps a model is judged over or forecasts past the end of a series.
inline constexpr int kLargestHorizon = 100000;

// The rnnkit program's exit status for each kind of failure (its --help table).
inline constexpr int kExitFailure = 1;   // a file or folder could not be read or written, or another failure
inline constexpr int kExitSettings = 2;  // an option is unknown, malformed, out of range or contradicts the model
inline constexpr int kExitData = 3;      // the data cannot be used
inline constexpr int kExitModel = 4;     // the model or weight file cannot be used

constexpr int exitStatusOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Settings: return kExitSettings;
        case ErrorKind::Data: return kExitData;
        case ErrorKind::Model: return kExitModel;
        case ErrorKind::Io:
        case ErrorKind::Internal: break;
    }
    return kExitFailure;
}

// The table as JSON: {"largest-horizon":..,"status":{"settings":1,..},"exit-status":{"settings":2,..}},
// by kind of failure: "status" the C interface's answer, "exit-status" the program's.
std::string limitsJson();

}  // namespace rnnkit::forecast
