#include "forecast/seasonal_decomposition.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "forecast/classical_forecaster.h"

namespace rnnkit::forecast {

namespace {

// The centred moving average of order m (2 x m for even m) of values[0, n); NaN where the
// window leaves the values or holds a non-finite one.
std::vector<double> movingAverageTrend(const std::vector<double>& values, int n, int m) {
    // Prefix sums of the finite values and counts of the others make each window O(1).
    std::vector<double> sum(static_cast<std::size_t>(n) + 1, 0.0);
    std::vector<int> missing(static_cast<std::size_t>(n) + 1, 0);
    for (int t = 0; t < n; ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        const bool finite = std::isfinite(value);
        sum[static_cast<std::size_t>(t) + 1] = sum[static_cast<std::size_t>(t)] + (finite ? value : 0.0);
        missing[static_cast<std::size_t>(t) + 1] = missing[static_cast<std::size_t>(t)] + (finite ? 0 : 1);
    }
    const auto windowMean = [&](int from, int to) {  // mean of [from, to), NaN when incomplete
        if (missing[static_cast<std::size_t>(to)] != missing[static_cast<std::size_t>(from)])
            return std::numeric_limits<double>::quiet_NaN();
        return (sum[static_cast<std::size_t>(to)] - sum[static_cast<std::size_t>(from)]) / (to - from);
    };
    std::vector<double> trend(static_cast<std::size_t>(n), std::numeric_limits<double>::quiet_NaN());
    const int half = m / 2;
    for (int t = half; t + half < n; ++t) {
        if (m % 2 == 1) {
            trend[static_cast<std::size_t>(t)] = windowMean(t - half, t + half + 1);
        } else {
            // 2 x m: the mean of the two m-windows that straddle t.
            trend[static_cast<std::size_t>(t)] = 0.5 * (windowMean(t - half, t + half) + windowMean(t - half + 1, t + half + 1));
        }
    }
    return trend;
}

// A year of weeks is 52.18 of them, so a yearly season at period 52 slides by a week every
// five and a half years: averaged over decades its peak is smeared and out of phase at the end.
// Its indices come from the newest years only, few enough that the slide stays under a week
// and a half. Measured on a weekly series of 44 years: output 1 / 2 1.03 / 1.13 of the best
// peer with every year, 1.00 / 1.03 with the newest eight.
constexpr int kNewestYearsOfWeeks = 8;

// The first time whose detrended value counts for the indices: 0, or for weeks the start of
// the newest kNewestYearsOfWeeks years where the trend is defined.
std::size_t firstCounted(const std::vector<double>& trend, int m) {
    if (m != kWeeksInYear) return 0;
    std::size_t last = trend.size();
    while (last > 0 && !std::isfinite(trend[last - 1])) --last;
    const std::size_t span = static_cast<std::size_t>(kNewestYearsOfWeeks) * static_cast<std::size_t>(m);
    return last > span ? last - span : 0;
}

// Mean detrended value per season position, normalised to sum 0 (additive) or mean 1.
std::vector<double> seasonIndicesOf(const std::vector<double>& values, const std::vector<double>& trend, int m,
                                    bool multiplicative) {
    std::vector<double> total(static_cast<std::size_t>(m), 0.0);
    std::vector<int> count(static_cast<std::size_t>(m), 0);
    for (std::size_t t = firstCounted(trend, m); t < trend.size(); ++t) {
        const double level = trend[t];
        const double value = values[t];
        if (!std::isfinite(level) || !std::isfinite(value) || (multiplicative && level <= 0.0)) continue;
        total[t % static_cast<std::size_t>(m)] += multiplicative ? value / level : value - level;
        ++count[t % static_cast<std::size_t>(m)];
    }
    const double neutral = multiplicative ? 1.0 : 0.0;
    std::vector<double> indices(static_cast<std::size_t>(m));
    double mean = 0.0;
    for (int p = 0; p < m; ++p) {
        const std::size_t k = static_cast<std::size_t>(p);
        indices[k] = count[k] > 0 ? total[k] / count[k] : neutral;
        mean += indices[k] / m;
    }
    for (double& index : indices) index = multiplicative ? (mean > 0.0 ? index / mean : 1.0) : index - mean;
    return indices;
}

// Multiplicative indices, refined twice by taking the trend again from the values divided by
// the indices: the moving average of a growing level times a season is not quite the level,
// and that bias would otherwise stay in the indices. trend ends as the one of the last pass.
std::vector<double> multiplicativeIndices(const std::vector<double>& values, int n, int m, std::vector<double>& trend) {
    std::vector<double> indices = seasonIndicesOf(values, trend, m, true);
    std::vector<double> adjusted(static_cast<std::size_t>(n));
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < n; ++t)
            adjusted[static_cast<std::size_t>(t)] =
                values[static_cast<std::size_t>(t)] / indices[static_cast<std::size_t>(t % m)];
        trend = movingAverageTrend(adjusted, n, m);
        indices = seasonIndicesOf(values, trend, m, true);
    }
    return indices;
}

// Squared residual of trend and indices against the values where the trend is defined.
double residualSquares(const std::vector<double>& values, const std::vector<double>& trend, const std::vector<double>& indices,
                       bool multiplicative) {
    const std::size_t m = indices.size();
    double total = 0.0;
    for (std::size_t t = 0; t < trend.size(); ++t) {
        if (!std::isfinite(trend[t]) || !std::isfinite(values[t])) continue;
        const double fitted = multiplicative ? trend[t] * indices[t % m] : trend[t] + indices[t % m];
        total += (values[t] - fitted) * (values[t] - fitted);
    }
    return total;
}

// Above this period the autocorrelation test loses its power over few cycles (see below).
constexpr int kLongestAcfSeason = 24;
// The stable-seasonality F that the classical decomposition's practice asks before calling a
// season identifiable: far above the 0.1% points of F (about 2 for a weekly season over
// three years), so a wandering series does not pass.
constexpr double kStableSeasonF = 7.0;

// The one-sided autocorrelation test for a season of period m on values[0, n) less their
// centred moving average (non-finite values left out): the trend goes, and so does a random
// walk's wandering, which a line would leave to pass for a season.
bool seasonIsSignificant(const std::vector<double>& values, int n, int m) {
    const std::vector<double> trend = movingAverageTrend(values, n, m);
    std::vector<double> residual;
    std::vector<std::size_t> position;  // of each residual in the season
    double squaresOfValues = 0.0, variance = 0.0;
    for (int t = 0; t < n; ++t) {
        const double value = values[static_cast<std::size_t>(t)];
        if (!std::isfinite(value) || !std::isfinite(trend[static_cast<std::size_t>(t)])) continue;
        residual.push_back(value - trend[static_cast<std::size_t>(t)]);
        position.push_back(static_cast<std::size_t>(t % m));
        squaresOfValues += value * value;
        variance += residual.back() * residual.back();
    }
    const std::size_t count = residual.size();
    if (count <= static_cast<std::size_t>(m) + 1) return false;
    // What is left of an exact line is rounding, not a season.
    if (!(variance > 1e-20 * squaresOfValues)) return false;
    const auto acf = [&](int lag) {
        double sum = 0.0;
        for (std::size_t i = static_cast<std::size_t>(lag); i < count; ++i)
            sum += residual[i] * residual[i - static_cast<std::size_t>(lag)];
        return sum / variance;
    };
    double squares = 0.0;
    for (int k = 1; k < m; ++k) squares += acf(k) * acf(k);
    if (acf(m) > 1.645 * std::sqrt((1.0 + 2.0 * squares) / static_cast<double>(count))) return true;
    // A smooth season correlates the values at every lag below m too, and the bound sums those
    // m - 1 squares: over a long season's few cycles it outgrows any autocorrelation at lag m
    // (three and a half years of weeks swinging by four times the noise failed). There the
    // season shows as the stable-seasonality F-test of the decomposition's practice: the spread
    // of the season positions' means against the spread within them, far above chance.
    if (m <= kLongestAcfSeason) return false;
    std::vector<double> total(static_cast<std::size_t>(m), 0.0), totalSquares(static_cast<std::size_t>(m), 0.0);
    std::vector<int> counts(static_cast<std::size_t>(m), 0);
    double grand = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        total[position[i]] += residual[i];
        totalSquares[position[i]] += residual[i] * residual[i];
        ++counts[position[i]];
        grand += residual[i];
    }
    const int used = static_cast<int>(count);
    grand /= used;
    double between = 0.0, within = 0.0;
    int positions = 0;
    for (std::size_t p = 0; p < total.size(); ++p) {
        if (counts[p] == 0) continue;
        const double mean = total[p] / counts[p];
        between += counts[p] * (mean - grand) * (mean - grand);
        within += totalSquares[p] - counts[p] * mean * mean;
        ++positions;
    }
    if (positions < 2 || used <= positions) return false;
    if (!(within > 0.0)) return between > 0.0;  // every position repeats itself exactly: a season, noiseless
    const double f = (between / (positions - 1)) / (within / (used - positions));
    return f > kStableSeasonF;
}

// Cycles on either side of a time whose same-position values give its season in the strength:
// seven cycles in all. Measured against R's auto.arima, whose strength comes from such an
// evolving season: Johnson & Johnson's logarithms 0.59 with one index per position for the
// whole span (no seasonal difference; R 0.83, with it), 0.87 now; woollen yarn 0.60 -> 0.82 (R 0.82).
constexpr int kStrengthReach = 3;

}  // namespace

SeasonalDecomposition SeasonalDecomposition::fit(const std::vector<double>& values, int fitEnd, int period, Form form) {
    SeasonalDecomposition decomposition;
    const int n = std::min(fitEnd, static_cast<int>(values.size()));
    if (period < 2 || n < 2 * period) return decomposition;
    decomposition.m = period;
    const bool positive = allPositive(values, n);
    const std::vector<double> trend = movingAverageTrend(values, n, period);
    const std::vector<double> additive = seasonIndicesOf(values, trend, period, false);
    std::vector<double> scaledTrend = trend;
    const std::vector<double> scaled =
        positive && form != Form::Additive ? multiplicativeIndices(values, n, period, scaledTrend) : std::vector<double>();
    bool multiplicative = form == Form::Multiplicative && positive;
    if (form == Form::Automatic && positive) {
        // An additive fit that is exact up to rounding leaves nothing for a scaled season to explain.
        double squares = 0.0;
        for (int t = 0; t < n; ++t)
            squares += std::isfinite(values[static_cast<std::size_t>(t)])
                           ? values[static_cast<std::size_t>(t)] * values[static_cast<std::size_t>(t)]
                           : 0.0;
        const double additiveResidual = residualSquares(values, trend, additive, false);
        multiplicative =
            additiveResidual > 1e-20 * squares && residualSquares(values, scaledTrend, scaled, true) < 0.9 * additiveResidual;
    }
    decomposition.multiplicative = multiplicative;
    decomposition.seasonIndices = multiplicative ? scaled : additive;
    decomposition.significant = seasonIsSignificant(values, n, period);
    return decomposition;
}

double SeasonalDecomposition::index(long long t) const {
    if (!significant) return multiplicative ? 1.0 : 0.0;
    const long long position = ((t % m) + m) % m;
    return seasonIndices[static_cast<std::size_t>(position)];
}

double SeasonalDecomposition::adjust(double value, long long t) const {
    if (!significant) return value;
    return multiplicative ? value / index(t) : value - index(t);
}

double SeasonalDecomposition::restore(double adjusted, long long t) const {
    if (!significant) return adjusted;
    return multiplicative ? adjusted * index(t) : adjusted + index(t);
}

std::vector<double> SeasonalDecomposition::adjusted(const std::vector<double>& values, int end) const {
    // Origins run to one past the last value (a forecast past the end): there is no value there.
    end = std::min(end, static_cast<int>(values.size()));
    std::vector<double> result(values.begin(), values.begin() + end);
    if (!significant) return result;
    for (int t = 0; t < end; ++t) result[static_cast<std::size_t>(t)] = adjust(result[static_cast<std::size_t>(t)], t);
    return result;
}

void SeasonalDecomposition::restoreForecasts(std::vector<double>& forecasts, int begin, int horizon) const {
    if (!significant) return;
    for (std::size_t k = 0; k < forecasts.size(); ++k) {
        const long long row = static_cast<long long>(k) / horizon;
        const long long step = static_cast<long long>(k) % horizon;
        forecasts[k] = restore(forecasts[k], begin + row + step);
    }
}

double seasonalStrength(const std::vector<double>& values, int fitEnd, int period) {
    const int n = std::min(fitEnd, static_cast<int>(values.size()));
    if (period < 2 || n < 2 * period) return 0.0;
    const std::vector<double> trend = movingAverageTrend(values, n, period);
    // The season at t: the mean detrended value at its position over the nearest cycles, so a
    // season that changes its shape or size over the years still counts as season, as in the
    // smoothing of a seasonal-trend (STL) decomposition.
    const auto detrendedAt = [&](long long t) {
        const std::size_t k = static_cast<std::size_t>(t);
        return std::isfinite(values[k]) && std::isfinite(trend[k]) ? values[k] - trend[k]
                                                                  : std::numeric_limits<double>::quiet_NaN();
    };
    std::vector<double> detrended, remainder;
    double squaresOfValues = 0.0;
    for (int t = 0; t < n; ++t) {
        const double here = detrendedAt(t);
        if (!std::isfinite(here)) continue;
        squaresOfValues += values[static_cast<std::size_t>(t)] * values[static_cast<std::size_t>(t)];
        double sum = 0.0;
        int count = 0;
        for (int cycle = -kStrengthReach; cycle <= kStrengthReach; ++cycle) {
            const long long u = t + static_cast<long long>(cycle) * period;
            if (u < 0 || u >= n) continue;
            const double there = detrendedAt(u);
            if (!std::isfinite(there)) continue;
            sum += there;
            ++count;
        }
        detrended.push_back(here);
        remainder.push_back(here - sum / count);
    }
    // Sums of squared deviations from the mean: their ratio is the ratio of the variances.
    const auto squaredDeviations = [](const std::vector<double>& x) {
        double mean = 0.0, sum = 0.0;
        for (double value : x) mean += value;
        mean /= static_cast<double>(x.size());
        for (double value : x) sum += (value - mean) * (value - mean);
        return sum;
    };
    if (detrended.size() < 2) return 0.0;
    // What is left of an exact line is rounding, not a season.
    const double total = squaredDeviations(detrended);
    return total > 1e-20 * squaresOfValues ? std::max(0.0, 1.0 - squaredDeviations(remainder) / total) : 0.0;
}

}  // namespace rnnkit::forecast
