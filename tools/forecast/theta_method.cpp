/*
 * Forecasts by exponential smoothing plus a damped share of a fitted straight line, on values with
 * the season removed. fit must come first: it stores the decomposition, the smoothing, the slope
 * and its weight, which forecastFromOrigins then only reads.
 */
#include "forecast/theta_method.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "forecast/forecast_error.h"
#include "forecast/nelder_mead.h"

namespace rnnkit::forecast {

namespace {

constexpr int kMostEvaluations = 400;

}  // namespace

void ThetaMethod::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    // Clears what an earlier fit left, so a nearly constant series is not adjusted by an old
    // season.
    deseasonalisation = SeasonalDecomposition();
    if (!isNearlyConstant(values, 0, fitEnd))
        deseasonalisation = SeasonalDecomposition::fit(values, fitEnd, period, SeasonalDecomposition::Form::Multiplicative);
    const std::vector<double> adjusted = deseasonalisation.adjusted(values, fitEnd);
    smoothing = fitEtsModel(adjusted, fitEnd, 1, EtsTrend::None, EtsSeason::None);
    slope = fitLine(adjusted, 0, fitEnd).slope;
    weight = 0.5;
    // With a zero slope the drift vanishes for any weight, so there is nothing to search.
    if (slope != 0.0) {
        // alpha and the weight together on the one-step errors over the fit part, the smoothed
        // level starting where simple smoothing put it; the classical pair stays unless beaten.
        const double start = smoothing.level;
        const auto squaredErrors = [&](const std::vector<double>& x) {
            const double alpha = x[0], drift = x[1] * slope;
            // Infinity keeps the search inside the bounds. The negated form also rejects NaN.
            if (!(alpha >= kAlphaLow && alpha <= kAlphaHigh && x[1] >= 0.0 && x[1] <= 1.0))
                return std::numeric_limits<double>::infinity();
            double level = start, sum = 0.0, unsettled = 1.0;  // (1 - alpha)^t
            for (int t = 0; t < fitEnd; ++t) {
                const double value = adjusted[static_cast<std::size_t>(t)];
                if (std::isfinite(value)) {
                    // The factor on the drift grows towards 1 / alpha: with alpha 0.5 it is 0, 1,
                    // 1.5, 1.75 for t = 0 to 3.
                    const double error = value - (level + drift * (1.0 - unsettled) / alpha);
                    sum += error * error;
                    level += alpha * (value - level);
                }
                // Runs for missing values too, since the drift follows time while the level waits
                // for data.
                unsettled *= 1.0 - alpha;
            }
            return sum;
        };
        const std::vector<double> classical = {smoothing.alpha, 0.5};
        const NelderMeadMinimum best = minimizeNelderMead(squaredErrors, classical, 0.1, kMostEvaluations, 1e-10);
        if (best.value < squaredErrors(classical)) {
            smoothing.alpha = best.point[0];
            weight = best.point[1];
        }
    }
    fitted = true;
}

std::vector<double> ThetaMethod::forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the theta forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    std::vector<double> forecasts = smoothing.forecastFromOrigins(deseasonalisation.adjusted(values, end), begin, end, horizon);
    const double alpha = smoothing.alpha;
    for (int o = begin; o < end; ++o) {
        // The same factor as in fit, at t = o. With alpha 0.5 and o = 2 it is 1.5, so step 1 adds
        // 1.5 and step 3 adds 3.5 times the weighted slope.
        const double settled = (1.0 - std::pow(1.0 - alpha, o)) / alpha;
        for (int h = 1; h <= horizon; ++h)
            forecasts[static_cast<std::size_t>(o - begin) * static_cast<std::size_t>(horizon) +
                      static_cast<std::size_t>(h - 1)] += weight * slope * (h - 1 + settled);
    }
    // The slope was fitted on adjusted values, so the drift has to be added before the season is
    // restored.
    deseasonalisation.restoreForecasts(forecasts, begin, horizon);
    return forecasts;
}

std::string ThetaMethod::name() const {
    char text[32];
    std::snprintf(text, sizeof text, "theta(w=%.2f)", weight);
    return text;
}

std::unique_ptr<ClassicalForecaster> makeTheta() { return std::make_unique<ThetaMethod>(); }

}  // namespace rnnkit::forecast
