#include "forecast/autoregression_forecaster.h"

#include <algorithm>
#include <limits>
#include <string>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

void AutoregressionForecaster::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    // Window r's targets are values r + 36 and r + 37: both before fitEnd. With fewer windows
    // than an exemplar its 37 coefficients would be fitted on hardly more rows: none then.
    const int rows = fitEnd - kInputs - kOutputs + 1;
    if (rows < kExemplarRows)
        throw ForecastError(ErrorKind::Data, "the autoregression needs " + std::to_string(kExemplarRows) +
                                                 " windows before the fit part ends, not " + std::to_string(std::max(rows, 0)));
    ar = fitLinearAr(values, 0, rows);
}

std::vector<double> AutoregressionForecaster::forecastFromOrigins(const std::vector<double>& values, int begin, int end,
                                                                  int horizon) const {
    checkOriginArguments(values, begin, end, horizon);
    const std::size_t h = static_cast<std::size_t>(horizon);
    std::vector<double> paths(static_cast<std::size_t>(end - begin) * h, std::numeric_limits<double>::quiet_NaN());
    if (ar.empty()) return paths;
    std::vector<double> window(kInputs + static_cast<std::size_t>(horizon));
    for (int o = std::max(begin, kInputs); o < end; ++o) {
        double* path = &paths[static_cast<std::size_t>(o - begin) * h];
        for (int i = 0; i < kInputs; ++i) window[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(o - kInputs + i)];
        path[0] = ar.forecast(window.data(), 0);
        if (horizon > 1) path[1] = ar.forecast(window.data(), 1);
        // Window k ends with the path's step k; its first output is step k + 1.
        for (int step = 1; step < horizon; ++step) {
            window[static_cast<std::size_t>(kInputs + step - 1)] = path[step - 1];
            if (step >= 2) path[step] = ar.forecast(&window[static_cast<std::size_t>(step)], 0);
        }
    }
    return paths;
}

}  // namespace rnnkit::forecast
