#pragma once
#include <vector>

#include "forecast/lag_windows.h"

namespace rnnkit::forecast {

// The forecasts a model has to beat, for every window with targets (rows x 2, series
// units), from the values alone.
struct Baselines {
    std::vector<double> naive;     // the newest input value for both targets
    std::vector<double> seasonal;  // the value one season before the target (NaN where none)
    std::vector<double> ar;        // linear autoregression on the same 36 lags
    int period = 1;
};

// Linear autoregression on the 36 lags: coefficients[j] holds the intercept then the 36
// lag weights (oldest first) of output j.
struct LinearAr {
    std::vector<std::vector<double>> coefficients;
    bool empty() const { return coefficients.empty(); }
    // Forecast of output j from 36 values (oldest first) in series units.
    double forecast(const double* window, int output) const;
};

// Least squares with an intercept and a small ridge on windows [fitBegin, fitEnd) of values.
LinearAr fitLinearAr(const std::vector<double>& values, int fitBegin, int fitEnd);

// Naive and seasonal naive forecasts of windows 0 .. rows-1 of values, and the linear
// autoregression fitted by least squares (with an intercept and a small ridge) on the
// windows [fitBegin, fitEnd) only, one regression per output.
Baselines computeBaselines(const std::vector<double>& values, int rows, int period, int fitBegin, int fitEnd);

}  // namespace rnnkit::forecast
