/*
 * Repeats past values as forecasts, through one routine that both forecasters share: the plain one
 * calls it with period 1. fit estimates nothing; it checks its arguments and records that it ran,
 * or the period to use. It must still come before forecastFromOrigins, which otherwise throws, and
 * which takes the history from the values passed to it. The result is flat, with horizon values
 * for each origin in turn.
 */
#include "forecast/naive_forecasters.h"

#include <cmath>
#include <limits>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace {

// The newest finite value at or before time t, step seasons at a time; NaN when none.
double newestFinite(const std::vector<double>& values, long long t, long long step) {
    for (; t >= 0; t -= step)
        if (std::isfinite(values[static_cast<std::size_t>(t)])) return values[static_cast<std::size_t>(t)];
    return std::numeric_limits<double>::quiet_NaN();
}

// Forecasts of the newest finite value the given number of seasons of period before each
// target (period 1: the newest value), falling back to the newest value before the origin.
std::vector<double> seasonalNaiveForecasts(const std::vector<double>& values, int begin, int end, int horizon, int period) {
    std::vector<double> forecasts(static_cast<std::size_t>(end - begin) * static_cast<std::size_t>(horizon));
    const long long m = period;
    for (int o = begin; o < end; ++o) {
        // Origin o is itself the first target, so only values up to o - 1 may be read.
        const long long last = o - 1;
        const double newest = newestFinite(values, last, 1);
        for (long long h = 1; h <= horizon; ++h) {
            // Goes back just enough whole seasons to land at or before last. With m 12 and last
            // 99, step 1 reads 99 + 1 - 12 = 88, and step 13 reads 99 + 13 - 24 = 88 as well.
            const long long source = last + h - m * ((h - 1) / m + 1);
            // A negative source means that the history is shorter than a season.
            const double seasonal = m > 1 && source >= 0 ? newestFinite(values, source, m) : newest;
            forecasts[static_cast<std::size_t>(o - begin) * static_cast<std::size_t>(horizon) + static_cast<std::size_t>(h - 1)] =
                std::isfinite(seasonal) ? seasonal : newest;
        }
    }
    return forecasts;
}

}  // namespace

void NaiveForecaster::fit(const std::vector<double>& values, int fitEnd, int period) {
    checkFitArguments(values, fitEnd, period);
    fitted = true;
}

std::vector<double> NaiveForecaster::forecastFromOrigins(const std::vector<double>& values, int begin, int end,
                                                         int horizon) const {
    if (!fitted) throw ForecastError(ErrorKind::Settings, "the naive forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    return seasonalNaiveForecasts(values, begin, end, horizon, 1);
}

void SeasonalNaiveForecaster::fit(const std::vector<double>& values, int fitEnd, int seasonalPeriod) {
    checkFitArguments(values, fitEnd, seasonalPeriod);
    period = seasonalPeriod;
}

std::vector<double> SeasonalNaiveForecaster::forecastFromOrigins(const std::vector<double>& values, int begin, int end,
                                                                 int horizon) const {
    // period stays 0 until fit, which makes it the mark of an unfitted forecaster.
    if (period < 1) throw ForecastError(ErrorKind::Settings, "the seasonal naive forecaster is not fitted");
    checkOriginArguments(values, begin, end, horizon);
    return seasonalNaiveForecasts(values, begin, end, horizon, period);
}

std::unique_ptr<ClassicalForecaster> makeNaive() { return std::make_unique<NaiveForecaster>(); }
std::unique_ptr<ClassicalForecaster> makeSeasonalNaive() { return std::make_unique<SeasonalNaiveForecaster>(); }

}  // namespace rnnkit::forecast
