/*
 * Holds the numeric checks and small fits that forecasters can share: tests for flat, positive or
 * proportionally changing series, a least-squares line, and argument checks that throw
 * ForecastError. Time is the index into values throughout, and non-finite values stand for gaps
 * that the sums leave out. isNearlyConstant clips its range to the vector; the other series
 * functions index directly, so their bounds must already be valid.
 */
#include "forecast/classical_forecaster.h"

#include <algorithm>
#include <cmath>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

bool isNearlyConstant(const std::vector<double>& values, int begin, int end) {
    double low = INFINITY, high = -INFINITY;
    for (int t = std::max(begin, 0); t < end && t < static_cast<int>(values.size()); ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        if (!std::isfinite(value)) continue;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    // The bounds cross only if no finite value replaced the starting infinities.
    if (low > high) return true;
    // The comparison includes equality so that an all-zero stretch, 0 <= 0, counts as constant.
    return high - low <= 1e-9 * std::max(std::fabs(low), std::fabs(high));
}

bool allPositive(const std::vector<double>& values, int end) {
    // NaN <= 0.0 is false, which is how missing values pass.
    for (int t = 0; t < end; ++t)
        if (values[static_cast<std::size_t>(t)] <= 0.0) return false;
    return true;
}

bool changesGrowWithLevel(const std::vector<double>& values, int end) {
    if (!allPositive(values, end)) return false;
    double absolute = 0.0, relative = 0.0, logLevels = 0.0, n = 0.0;
    for (int t = 1; t < end; ++t) {
        const double from = values[static_cast<std::size_t>(t - 1)], change = values[static_cast<std::size_t>(t)] - from;
        // A gap drops two changes, the one into it and the one out of it.
        if (!std::isfinite(change)) continue;
        absolute += change * change;
        relative += (change / from) * (change / from);
        logLevels += std::log(from);
        n += 1.0;
    }
    // Without this, a flat series would take the logarithm of zero below.
    if (n < 2.0 || absolute <= 0.0) return false;
    // -2 log L of each, the constants they share dropped.
    return n * std::log(relative / n) + 2.0 * logLevels < n * std::log(absolute / n);
}

// Times are not shifted by begin, so the intercept belongs to t = 0. Values 1, NaN, 5 from 0 give
// means 1 and 3, cross 4, spread 2, hence slope 2 and intercept 1.
Line fitLine(const std::vector<double>& values, int begin, int end) {
    double n = 0.0, meanTime = 0.0, meanValue = 0.0;
    for (int t = begin; t < end; ++t)
        if (std::isfinite(values[static_cast<std::size_t>(t)])) {
            n += 1.0;
            meanTime += t;
            meanValue += values[static_cast<std::size_t>(t)];
        }
    Line line;
    if (n == 0.0) return line;
    meanTime /= n;
    meanValue /= n;
    double cross = 0.0, spread = 0.0;
    for (int t = begin; t < end; ++t)
        if (std::isfinite(values[static_cast<std::size_t>(t)])) {
            cross += (t - meanTime) * (values[static_cast<std::size_t>(t)] - meanValue);
            spread += (t - meanTime) * (t - meanTime);
        }
    line.slope = spread > 0.0 ? cross / spread : 0.0;
    line.intercept = meanValue - line.slope * meanTime;
    return line;
}

void checkFitArguments(const std::vector<double>& values, int fitEnd, int period) {
    // Testing fitEnd < 1 first keeps a negative value from becoming huge in the cast; the loop
    // below relies on both bounds.
    if (fitEnd < 1 || static_cast<std::size_t>(fitEnd) > values.size())
        throw ForecastError(ErrorKind::Settings,
                            "the fit part must hold between 1 and " + std::to_string(values.size()) + " values");
    if (period < 1) throw ForecastError(ErrorKind::Settings, "the seasonal period must be at least 1");
    for (int t = 0; t < fitEnd; ++t)
        if (std::isfinite(values[static_cast<std::size_t>(t)])) return;
    throw ForecastError(ErrorKind::Data, "the fit part holds no finite value");
}

// With 10 values end may be 11, since it is exclusive and the last origin is 10. begin == end
// passes as an empty range.
void checkOriginArguments(const std::vector<double>& values, int begin, int end, int horizon) {
    // Origin values.size() forecasts past the last value.
    if (begin < 1 || begin > end || static_cast<std::size_t>(end) > values.size() + 1)
        throw ForecastError(ErrorKind::Settings, "forecast origins must lie within 1 and " + std::to_string(values.size()));
    if (horizon < 1) throw ForecastError(ErrorKind::Settings, "the forecast horizon must be at least 1");
}

}  // namespace rnnkit::forecast
