#include "forecast/theta_method.h"

#include <cmath>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

void ThetaMethod::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    deseasonalisation = SeasonalDecomposition();
    if (!isNearlyConstant(values, 0, fitEnd))
        deseasonalisation = SeasonalDecomposition::fit(values, fitEnd, period, SeasonalDecomposition::Form::Multiplicative);
    const std::vector<double> adjusted = deseasonalisation.adjusted(values, fitEnd);
    smoothing = fitEtsModel(adjusted, fitEnd, 1, EtsTrend::None, EtsSeason::None);
    slope = fitLine(adjusted, 0, fitEnd).slope;
    fitted = true;
}

std::vector<double> ThetaMethod::forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the theta forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    std::vector<double> forecasts = smoothing.forecastFromOrigins(deseasonalisation.adjusted(values, end), begin, end, horizon);
    const double alpha = smoothing.alpha;
    for (int o = begin; o < end; ++o) {
        const double settled = (1.0 - std::pow(1.0 - alpha, o)) / alpha;
        for (int h = 1; h <= horizon; ++h)
            forecasts[static_cast<std::size_t>(o - begin) * static_cast<std::size_t>(horizon) +
                      static_cast<std::size_t>(h - 1)] += slope / 2.0 * (h - 1 + settled);
    }
    deseasonalisation.restoreForecasts(forecasts, begin, horizon);
    return forecasts;
}

std::unique_ptr<ClassicalForecaster> makeTheta() { return std::make_unique<ThetaMethod>(); }

}  // namespace rnnkit::forecast
