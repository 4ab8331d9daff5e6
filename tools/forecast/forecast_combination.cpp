#include "forecast/forecast_combination.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rnnkit::forecast {

namespace {

constexpr int kLeastOrigins = 5;  // fewer validation origins at a step say too little to size an interval
constexpr double kZ80 = 1.2815515655446004, kZ95 = 1.959963984540054;

// Squared error of the mean of `keys` over steps [from, to] of the backtest, and the count.
std::pair<double, int> squaredError(const Backtest& backtest, const std::vector<std::string>& keys, const std::vector<double>& values,
                                    int from, int to) {
    const OriginPaths& first = backtest.paths.at(keys.front());
    double sum = 0.0;
    int count = 0;
    for (int step = from; step <= to; ++step)
        for (std::size_t k = 0; k < first.origins.size(); ++k) {
            const long long target = static_cast<long long>(first.origins[k]) + step - 1;
            if (target >= backtest.targetEnd) continue;
            double forecast = 0.0;
            for (const std::string& key : keys) forecast += backtest.paths.at(key).at(k, step);
            forecast /= static_cast<double>(keys.size());
            const double error = forecast - values[static_cast<std::size_t>(target)];
            if (!std::isfinite(error)) return {std::numeric_limits<double>::infinity(), 0};
            sum += error * error;
            ++count;
        }
    return {sum, count};
}

}  // namespace

ForecastPlan choosePlan(const Backtest& validation, const std::vector<double>& values, int horizon, bool relativeIntervals) {
    ForecastPlan plan;
    plan.horizon = horizon;
    plan.relativeIntervals = relativeIntervals;
    std::vector<std::string> keys;
    for (const auto& [key, paths] : validation.paths)
        if (!paths.origins.empty()) keys.push_back(key);
    if (keys.empty()) return plan;
    std::vector<std::string> previous = {kNetworkKey};
    if (!validation.paths.count(kNetworkKey)) previous = {keys.front()};
    for (int step = 1; step <= horizon; ++step) {
        const int from = std::max(1, step - 1), to = std::min(horizon, step + 1);
        std::vector<std::pair<double, std::string>> singles;
        for (const std::string& key : keys) {
            const auto [error, count] = squaredError(validation, {key}, values, from, to);
            if (count > 0 && std::isfinite(error)) singles.push_back({error, key});
        }
        if (singles.empty()) {
            plan.combination.push_back(previous);
            continue;
        }
        std::sort(singles.begin(), singles.end());
        std::vector<std::string> best = {singles.front().second};
        double bestError = singles.front().first;
        for (std::size_t size = 2; size <= std::min<std::size_t>(4, singles.size()); ++size) {
            std::vector<std::string> set;
            for (std::size_t i = 0; i < size; ++i) set.push_back(singles[i].second);
            const double error = squaredError(validation, set, values, from, to).first;
            if (error < bestError) {
                bestError = error;
                best = set;
            }
        }
        std::sort(best.begin(), best.end());
        plan.combination.push_back(best);
        previous = best;
    }

    // Intervals from the chosen forecasts' own validation errors.
    std::vector<int> counts;
    const std::vector<ErrorFigures> errors =
        errorsByStep(combinedPaths(plan, validation), values, validation.targetEnd, &counts, relativeIntervals);
    double sigma = 0.0, sigmaAtLastGood = 0.0;
    int lastGood = 0;
    for (int step = 1; step <= horizon; ++step) {
        const std::size_t at = static_cast<std::size_t>(step - 1);
        if (counts[at] >= kLeastOrigins && std::isfinite(errors[at].rmse)) {
            sigma = std::max(sigma, errors[at].rmse);
            sigmaAtLastGood = sigma;
            lastGood = step;
        } else if (lastGood > 0) {
            sigma = std::max(sigma, sigmaAtLastGood * std::sqrt(static_cast<double>(step) / lastGood));
        }
        plan.width80.push_back(kZ80 * sigma);
        plan.width95.push_back(kZ95 * sigma);
    }
    if (lastGood == 0) {
        plan.width80.clear();
        plan.width95.clear();
    }
    return plan;
}

OriginPaths combinedPaths(const ForecastPlan& plan, const Backtest& backtest) {
    const OriginPaths& any = backtest.paths.begin()->second;
    OriginPaths combined;
    combined.origins = any.origins;
    combined.horizon = any.horizon;
    combined.values.assign(any.values.size(), 0.0);
    for (int step = 1; step <= any.horizon; ++step) {
        const std::vector<std::string>& keys = plan.forecastersOf(step);
        for (std::size_t k = 0; k < any.origins.size(); ++k) {
            double sum = 0.0;
            for (const std::string& key : keys) {
                const auto found = backtest.paths.find(key);
                sum += found == backtest.paths.end() ? std::numeric_limits<double>::quiet_NaN() : found->second.at(k, step);
            }
            combined.values[k * static_cast<std::size_t>(any.horizon) + static_cast<std::size_t>(step) - 1] =
                sum / static_cast<double>(keys.size());
        }
    }
    return combined;
}

}  // namespace rnnkit::forecast
