#include "forecast/seasonal_period.h"

#include <algorithm>
#include <cmath>

#include "forecast/seasonal_decomposition.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

namespace {

constexpr double kSignificance = 0.05;  // the chance of finding a season in noise
constexpr int kWeeksForACycle = 4;

// Autocorrelations r_1 .. r_maxLag of x about its mean (r_0 = 1 is element 0).
std::vector<double> autocorrelations(const std::vector<double>& x, int maxLag) {
    std::vector<double> r(static_cast<std::size_t>(maxLag) + 1, 0.0);
    const std::size_t n = x.size();
    if (n < 2) return r;
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(n);
    double variance = 0.0;
    for (double v : x) variance += (v - mean) * (v - mean);
    if (!(variance > 0.0)) return r;
    r[0] = 1.0;
    for (int lag = 1; lag <= maxLag && static_cast<std::size_t>(lag) < n; ++lag) {
        double sum = 0.0;
        for (std::size_t t = static_cast<std::size_t>(lag); t < n; ++t) sum += (x[t] - mean) * (x[t - static_cast<std::size_t>(lag)] - mean);
        r[static_cast<std::size_t>(lag)] = sum / variance;
    }
    return r;
}

// Bartlett's bound: r_m is significant when it exceeds z times it (the lags below m count as
// signal).
bool significant(const std::vector<double>& r, int lag, std::size_t n, double z) {
    double sum = 0.0;
    for (int k = 1; k < lag; ++k) sum += r[static_cast<std::size_t>(k)] * r[static_cast<std::size_t>(k)];
    return r[static_cast<std::size_t>(lag)] > z * std::sqrt((1.0 + 2.0 * sum) / static_cast<double>(n));
}

std::vector<double> differences(const std::vector<double>& values, int n) {
    std::vector<double> d;
    for (int t = 1; t < n; ++t) d.push_back(values[static_cast<std::size_t>(t)] - values[static_cast<std::size_t>(t) - 1]);
    return d;
}

// The values minus their least-squares line, so a trend does not pass for a long season.
std::vector<double> detrended(const std::vector<double>& values, int n) {
    double st = 0.0, sv = 0.0, stt = 0.0, stv = 0.0;
    for (int t = 0; t < n; ++t) {
        const double v = values[static_cast<std::size_t>(t)];
        st += t;
        sv += v;
        stt += static_cast<double>(t) * t;
        stv += t * v;
    }
    const double denominator = n * stt - st * st;
    const double slope = denominator != 0.0 ? (n * stv - st * sv) / denominator : 0.0;
    const double intercept = (sv - slope * st) / n;
    std::vector<double> rest(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) rest[static_cast<std::size_t>(t)] = values[static_cast<std::size_t>(t)] - intercept - slope * t;
    return rest;
}

// A yearly cycle in daily data: after the trend is removed, values a year apart alike and half
// a year apart unlike, in at least two and a half years. (Bartlett's bound, made for short
// memories, cannot pass a smooth swell: every lag below a year counts against it.)
bool yearlyCycle(const std::vector<double>& values, int n, int year) {
    if (n < 2 * year + year / 2) return false;
    const std::vector<double> rest = detrended(values, n);
    const std::vector<double> r = autocorrelations(rest, year);
    return r[static_cast<std::size_t>(year)] > 0.3 && r[static_cast<std::size_t>(year / 2)] < -0.1;
}

// A weekly cycle in sub-daily data (working days unlike weekends): with the daily season taken
// out, the week still significant, in at least four weeks. A week of `day`-step days holds the
// daily shape too, so taking it out removes both.
bool weeklyCycle(const std::vector<double>& values, int n, int day) {
    const int week = 7 * day;
    if (n < kWeeksForACycle * week) return false;
    const std::vector<double> adjusted = SeasonalDecomposition::fit(values, n, day).adjusted(values, n);
    return SeasonalDecomposition::fit(adjusted, n, week, SeasonalDecomposition::Form::Additive).seasonal();
}

int periodFromDates(const std::vector<DateTime>& dates, const std::vector<double>& values, int n) {
    if (dates.size() < 2) return 0;
    const DateTime& a = dates[dates.size() - 2];
    const DateTime& b = dates.back();
    if (b.form == DateTime::Form::Year) return 1;
    const int months = (b.year - a.year) * 12 + (b.month - a.month);
    if (b.form == DateTime::Form::YearMonth || ((a.day == b.day || (endsMonth(a) && endsMonth(b))) && months > 0 && b.hour == a.hour)) {
        // Seasons of a year: 12 for months, 4 for quarters, 2 for half-years.
        return months > 0 && months < 12 && 12 % months == 0 ? 12 / months : 1;
    }
    const long long step = secondsSinceEpoch(b) - secondsSinceEpoch(a);
    if (step <= 0) return 0;
    const bool trading = step > 86400 && step <= 3 * 86400 && skipsWeekends(dates);
    if (step == 86400 || trading) {
        const bool weekdays = skipsWeekends(dates);
        // A yearly cycle is beyond the network's window, a weekly one within it: the year is
        // the one worth taking out where it shows.
        const int year = weekdays ? 261 : 365;
        if (yearlyCycle(values, n, year)) return year;
        return weekdays ? 5 : 7;
    }
    if (step == 7 * 86400) return kWeeksInYear;
    if (step < 86400 && 86400 % step == 0) {
        // A day of seconds is longer than any season a model keeps, and a day the values do not
        // cover twice cannot be seen: the autocorrelation decides then.
        const int day = static_cast<int>(86400 / step);
        if (day > kLongestSeason || n < 2 * day) return 0;
        return 7 * day <= kLongestSeason && weeklyCycle(values, n, day) ? 7 * day : day;
    }
    return 0;
}

}  // namespace

int detectSeasonalPeriod(const Series& series, int usableValues) {
    const int n = std::min(usableValues, static_cast<int>(series.values.size()));
    const int fromDates = series.dates.empty() ? 0 : periodFromDates(series.dates, series.values, n);
    if (fromDates > 0) return fromDates;
    // Undated: the autocorrelation of the changes (a trend would mask the season), over lags up
    // to a third of the values; the strongest significant local peak, none when nothing stands out.
    if (n < 24) return 1;
    const std::vector<double> d = differences(series.values, n);
    const int maxLag = std::min(static_cast<int>(d.size()) / 3, 2000);
    if (maxLag < 3) return 1;
    const std::vector<double> r = autocorrelations(d, maxLag + 1);
    // The best of many lags is tested as such (Bonferroni): noise has some lag above a
    // one-lag bound, and a series without a season must get none.
    const double z = std::sqrt(2.0 * std::log(static_cast<double>(maxLag) / kSignificance));
    int best = 1;
    double bestValue = 0.0;
    for (int lag = 2; lag <= maxLag; ++lag) {
        const double value = r[static_cast<std::size_t>(lag)];
        if (value > bestValue && value >= r[static_cast<std::size_t>(lag) - 1] && value >= r[static_cast<std::size_t>(lag) + 1] &&
            significant(r, lag, d.size(), z)) {
            best = lag;
            bestValue = value;
        }
    }
    // A period that is a day of hours, half-hours or quarter-hours (an undated load or traffic
    // series, say) is tested for the week as dated ones are. The panel's hourly and half-hourly
    // series without their dates: the day alone 1.08 / 1.13 and 1.01 / 1.02 times the best
    // peer, the week 0.97 / 0.96 and 0.96 / 0.94, as with their dates.
    const bool dayLike = best == 24 || best == 48 || best == 96;
    if (dayLike && 7 * best <= kLongestSeason && weeklyCycle(series.values, n, best)) return 7 * best;
    return best;
}

}  // namespace rnnkit::forecast
