/*
 * Scores a fitted forecaster on past data. Origins are spread over a range, the forecaster runs
 * once over the span they cover, and the wanted rows are packed into a matrix of origins by steps.
 * That matrix is compared with the series to give errors per step or the share of targets inside
 * an interval. Origin o knows values [0, o), so step s is judged against values[o + s - 1]. A NaN
 * forecast is left out of the figures.
 */
#include "forecast/backtest.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rnnkit::forecast {

std::vector<int> spreadOrigins(int first, int last, int most) {
    std::vector<int> origins;
    if (last < first || most < 1) return origins;
    const long long count = static_cast<long long>(last) - first + 1;
    // A single origin is handled here because the spread below divides by most - 1; it gives just
    // the first one.
    if (count <= most || most == 1) {
        for (int o = first; o <= last && static_cast<int>(origins.size()) < most; ++o) origins.push_back(o);
        return origins;
    }
    // From 10 to 20 with most = 5 the offsets are 0, 2.5, 5, 7.5 and 10, rounded to origins 10,
    // 13, 15, 18 and 20.
    for (int k = 0; k < most; ++k)
        origins.push_back(first + static_cast<int>(std::llround(static_cast<double>(k) * (count - 1) / (most - 1))));
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
    return origins;
}

OriginPaths pathsFromOrigins(const ClassicalForecaster& forecaster, const std::vector<double>& values, const std::vector<int>& origins,
                             int horizon) {
    OriginPaths paths;
    paths.origins = origins;
    paths.horizon = horizon;
    paths.values.assign(origins.size() * static_cast<std::size_t>(horizon), std::numeric_limits<double>::quiet_NaN());
    if (origins.empty()) return paths;
    // The first and last origins bound the range asked for, so the list must be rising.
    const int begin = origins.front(), end = origins.back() + 1;
    const std::vector<double> all = forecaster.forecastFromOrigins(values, begin, end, horizon);
    // Origins {10, 13} with horizon 3 fetch rows for 10 to 13; origin 13's row starts at 9 in all
    // and lands at 3 here.
    for (std::size_t k = 0; k < origins.size(); ++k)
        std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(origins[k] - begin) * horizon), horizon,
                    paths.values.begin() + static_cast<std::ptrdiff_t>(k * static_cast<std::size_t>(horizon)));
    return paths;
}

std::vector<ErrorFigures> errorsByStep(const OriginPaths& paths, const std::vector<double>& values, int targetEnd,
                                       std::vector<int>* counts, bool relative) {
    std::vector<ErrorFigures> steps(static_cast<std::size_t>(paths.horizon));
    if (counts) counts->assign(steps.size(), 0);
    for (int step = 1; step <= paths.horizon; ++step) {
        double squares = 0.0, absolutes = 0.0;
        int rows = 0;
        for (std::size_t k = 0; k < paths.origins.size(); ++k) {
            const long long target = static_cast<long long>(paths.origins[k]) + step - 1;
            const double forecast = paths.at(k, step);
            // The bound is tested before values is read, so targetEnd must not exceed the length
            // of values.
            if (target >= targetEnd || !std::isfinite(forecast) || !std::isfinite(values[static_cast<std::size_t>(target)])) continue;
            double error = forecast - values[static_cast<std::size_t>(target)];
            // The floor keeps a forecast of 0 from dividing by zero.
            if (relative) error /= std::max(std::fabs(forecast), 1e-12);
            squares += error * error;
            absolutes += std::fabs(error);
            ++rows;
        }
        if (rows > 0) {
            steps[static_cast<std::size_t>(step - 1)].rmse = std::sqrt(squares / rows);
            steps[static_cast<std::size_t>(step - 1)].mae = absolutes / rows;
        }
        if (counts) (*counts)[static_cast<std::size_t>(step - 1)] = rows;
    }
    return steps;
}

double coverage(const OriginPaths& paths, const std::vector<double>& values, int targetEnd, const std::vector<double>& widths,
                bool relativeWidths) {
    if (widths.empty()) return std::numeric_limits<double>::quiet_NaN();
    long long inside = 0, total = 0;
    for (int step = 1; step <= paths.horizon; ++step) {
        // Steps beyond the last width reuse it.
        const double width = widths[static_cast<std::size_t>(std::min(step, static_cast<int>(widths.size())) - 1)];
        for (std::size_t k = 0; k < paths.origins.size(); ++k) {
            const long long target = static_cast<long long>(paths.origins[k]) + step - 1;
            const double forecast = paths.at(k, step);
            if (target >= targetEnd || !std::isfinite(forecast)) continue;
            // A relative width of 0.1 around a forecast of -50 allows 5 either way.
            const double half = relativeWidths ? width * std::fabs(forecast) : width;
            ++total;
            if (std::fabs(values[static_cast<std::size_t>(target)] - forecast) <= half) ++inside;
        }
    }
    return total > 0 ? static_cast<double>(inside) / static_cast<double>(total) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace rnnkit::forecast
