#include "forecast/seasonal_period.h"

#include <cmath>

namespace rnnkit::forecast {

namespace {

int periodFromDates(const std::vector<DateTime>& dates) {
    if (dates.size() < 2) return 0;
    const DateTime& a = dates[dates.size() - 2];
    const DateTime& b = dates.back();
    if (b.form == DateTime::Form::Year) return 1;
    const int months = (b.year - a.year) * 12 + (b.month - a.month);
    if (b.form == DateTime::Form::YearMonth || (a.day == b.day && months > 0 && b.hour == a.hour)) {
        if (months == 1) return 12;
        if (months == 3) return 4;
        return 1;
    }
    const long long step = secondsSinceEpoch(b) - secondsSinceEpoch(a);
    if (step == 86400 || (step > 86400 && step <= 3 * 86400 && skipsWeekends(dates))) return skipsWeekends(dates) ? 5 : 7;
    if (step == 7 * 86400) return 52;
    if (step == 3600) return 24;
    return 0;
}

}  // namespace

int detectSeasonalPeriod(const Series& series, int usableValues) {
    int fromDates = series.dates.empty() ? 0 : periodFromDates(series.dates);
    if (fromDates > 0) return fromDates;
    // Autocorrelation of the changes, which removes a trend that would mask the season.
    const int n = usableValues < static_cast<int>(series.values.size()) ? usableValues : static_cast<int>(series.values.size());
    if (n < 3 * 36) return 1;
    std::vector<double> d(static_cast<std::size_t>(n - 1));
    double mean = 0.0;
    for (int t = 1; t < n; ++t) mean += (d[static_cast<std::size_t>(t - 1)] = series.values[t] - series.values[t - 1]);
    mean /= (n - 1);
    double variance = 0.0;
    for (double& x : d) {
        x -= mean;
        variance += x * x;
    }
    if (variance <= 0.0) return 1;
    std::vector<double> acf(37, 0.0);
    for (int lag = 1; lag <= 36; ++lag) {
        double sum = 0.0;
        for (std::size_t t = static_cast<std::size_t>(lag); t < d.size(); ++t) sum += d[t] * d[t - static_cast<std::size_t>(lag)];
        acf[static_cast<std::size_t>(lag)] = sum / variance;
    }
    const double threshold = 2.0 / std::sqrt(static_cast<double>(d.size()));
    int best = 1;
    double bestValue = threshold;
    for (int lag = 2; lag <= 35; ++lag) {
        const double value = acf[static_cast<std::size_t>(lag)];
        if (value > bestValue && value >= acf[static_cast<std::size_t>(lag - 1)] && value >= acf[static_cast<std::size_t>(lag + 1)]) {
            best = lag;
            bestValue = value;
        }
    }
    return best;
}

}  // namespace rnnkit::forecast
