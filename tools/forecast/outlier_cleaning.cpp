#include "forecast/outlier_cleaning.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rnnkit::forecast {

namespace {

constexpr double kSpike = 8.0;           // typical steps a spike stands off both neighbours
constexpr double kIntermittent = 0.25;   // share of zeros from which nothing is cleaned
constexpr int kShortestSeries = 12;

double medianOf(std::vector<double>& values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) return upper;
    return 0.5 * (*std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle)) + upper);
}

class OutlierCleaned : public ClassicalForecaster {
public:
    explicit OutlierCleaned(std::unique_ptr<ClassicalForecaster> inner) : inner(std::move(inner)) {}

    std::string name() const override {
        if (replacements.empty()) return inner->name();
        const std::size_t count = replacements.size();
        return inner->name() + " (" + std::to_string(count) + (count == 1 ? " spike" : " spikes") + " replaced)";
    }
    std::string key() const override { return inner->key(); }

    void fit(const std::vector<double>& values, int fitEnd, int period) override {
        replacements.clear();
        if (fitEnd >= 1 && fitEnd <= static_cast<int>(values.size())) replacements = findOutliers(values, fitEnd, period);
        if (replacements.empty()) return inner->fit(values, fitEnd, period);
        inner->fit(withReplacements(values, replacements), fitEnd, period);
    }

    std::vector<double> forecastFromOrigins(const std::vector<double>& values, int begin, int end, int horizon) const override {
        if (replacements.empty()) return inner->forecastFromOrigins(values, begin, end, horizon);
        return inner->forecastFromOrigins(withReplacements(values, replacements), begin, end, horizon);
    }

private:

    std::unique_ptr<ClassicalForecaster> inner;
    std::vector<OutlierReplacement> replacements;
};

}  // namespace

std::vector<double> withReplacements(const std::vector<double>& values, const std::vector<OutlierReplacement>& replacements) {
    std::vector<double> copy = values;
    for (const OutlierReplacement& replacement : replacements)
        if (replacement.index < static_cast<int>(copy.size())) copy[static_cast<std::size_t>(replacement.index)] = replacement.value;
    return copy;
}

std::vector<OutlierReplacement> findOutliers(const std::vector<double>& values, int end, int period) {
    const int m = std::max(period, 1);
    if (end < std::max(2 * m, kShortestSeries)) return {};
    int finite = 0, zeros = 0;
    for (int t = 0; t < end; ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        if (!std::isfinite(value)) continue;
        ++finite;
        zeros += value == 0.0;
    }
    if (finite < kShortestSeries || zeros >= kIntermittent * finite) return {};

    // On logarithms where the changes grow with the level, so a season that grows with it is one
    // season; not merely where the series is positive: a trough of additive noise would stand out.
    const bool logs = changesGrowWithLevel(values, end);
    std::vector<double> y(values.begin(), values.begin() + end);
    if (logs)
        for (double& value : y) value = std::log(value);
    // The season: the median of each position's values less a centred moving mean over a season
    // (a spike moves that mean by a season's share of itself, and the median of the cycles not at all).
    std::vector<double> season(static_cast<std::size_t>(m), 0.0), window;
    if (m > 1) {
        const int half = m / 2;
        std::vector<double> sums(static_cast<std::size_t>(end) + 1, 0.0), counts(static_cast<std::size_t>(end) + 1, 0.0);
        for (int t = 0; t < end; ++t) {
            const bool known = std::isfinite(y[static_cast<std::size_t>(t)]);
            sums[static_cast<std::size_t>(t) + 1] = sums[static_cast<std::size_t>(t)] + (known ? y[static_cast<std::size_t>(t)] : 0.0);
            counts[static_cast<std::size_t>(t) + 1] = counts[static_cast<std::size_t>(t)] + (known ? 1.0 : 0.0);
        }
        std::vector<double> detrended(static_cast<std::size_t>(end), NAN);
        for (int t = 0; t < end; ++t) {
            if (!std::isfinite(y[static_cast<std::size_t>(t)])) continue;
            const std::size_t from = static_cast<std::size_t>(std::max(0, t - half)), to = static_cast<std::size_t>(std::min(end, t + half + 1));
            detrended[static_cast<std::size_t>(t)] = y[static_cast<std::size_t>(t)] - (sums[to] - sums[from]) / (counts[to] - counts[from]);
        }
        for (int position = 0; position < m; ++position) {
            window.clear();
            for (int t = position; t < end; t += m)
                if (std::isfinite(detrended[static_cast<std::size_t>(t)])) window.push_back(detrended[static_cast<std::size_t>(t)]);
            if (!window.empty()) season[static_cast<std::size_t>(position)] = medianOf(window);
        }
    }
    std::vector<double> adjusted(static_cast<std::size_t>(end));
    for (int t = 0; t < end; ++t) adjusted[static_cast<std::size_t>(t)] = y[static_cast<std::size_t>(t)] - season[static_cast<std::size_t>(t % m)];
    // The typical size of a step: the median absolute change of the adjusted values.
    window.clear();
    for (int t = 1; t < end; ++t) {
        const double change = adjusted[static_cast<std::size_t>(t)] - adjusted[static_cast<std::size_t>(t - 1)];
        if (std::isfinite(change)) window.push_back(std::fabs(change));
    }
    if (window.empty()) return {};
    const double typical = medianOf(window);
    if (!(typical > 0.0)) return {};
    // A spike: a value that leaves both neighbours by more than kSpike typical steps, on the
    // same side. The newest value has no later neighbour: it may be the start of a new level.
    std::vector<OutlierReplacement> found;
    for (int t = 1; t + 1 < end; ++t) {
        const double before = adjusted[static_cast<std::size_t>(t - 1)], value = adjusted[static_cast<std::size_t>(t)],
                     after = adjusted[static_cast<std::size_t>(t + 1)];
        const double up = value - before, down = value - after;
        if (!(up * down > 0.0) || !(std::min(std::fabs(up), std::fabs(down)) > kSpike * typical)) continue;
        const double replacement = 0.5 * (before + after) + season[static_cast<std::size_t>(t % m)];
        found.push_back({t, logs ? std::exp(replacement) : replacement});
    }
    return found;
}

std::unique_ptr<ClassicalForecaster> cleaningOutliers(std::unique_ptr<ClassicalForecaster> forecaster) {
    return std::make_unique<OutlierCleaned>(std::move(forecaster));
}

}  // namespace rnnkit::forecast
