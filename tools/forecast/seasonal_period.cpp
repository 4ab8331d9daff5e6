#include "forecast/seasonal_period.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Periods an undated series is likely to have: quarters, days of a week, months, hours and
// half-hours of a day, weeks of a year.
constexpr int kCalendarPeriods[] = {4, 7, 12, 24, 48, 52};
constexpr double kSmoothSignificance = 0.005;  // in all, over the calendar periods tried
constexpr double kSteadyProfile = 0.75;       // least correlation of the two halves' profiles

// The upper tail of the F distribution with (d1, d2) degrees of freedom at f, by the cube-root
// normal approximation (Paulson's), close enough where d2 is ten or more.
double upperTailOfF(double f, double d1, double d2) {
    if (std::isinf(f)) return 0.0;
    const double a = 2.0 / (9.0 * d1), b = 2.0 / (9.0 * d2);
    const double root = std::cbrt(f);
    const double z = ((1.0 - b) * root - (1.0 - a)) / std::sqrt(a + b * root * root);
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// The means of x[from, to) at each of the m positions of a season (x[t] at position t mod m),
// and the F of a one-way analysis of variance by position (the variance between the means over
// the variance about them).
struct SeasonProfile {
    std::vector<double> means;
    double f = 0.0;
    double within = 0.0;  // the squares about the means
};

SeasonProfile seasonProfile(const std::vector<double>& x, std::size_t from, std::size_t to, int m) {
    SeasonProfile profile;
    const std::size_t periods = static_cast<std::size_t>(m);
    std::vector<double> sums(periods, 0.0), counts(periods, 0.0);
    double total = 0.0;
    for (std::size_t t = from; t < to; ++t) {
        sums[t % periods] += x[t];
        counts[t % periods] += 1.0;
        total += x[t];
    }
    const double n = static_cast<double>(to - from), mean = total / n;
    profile.means.resize(periods);
    for (std::size_t j = 0; j < periods; ++j) profile.means[j] = counts[j] > 0.0 ? sums[j] / counts[j] : mean;
    double between = 0.0, within = 0.0;
    for (std::size_t j = 0; j < periods; ++j) between += counts[j] * (profile.means[j] - mean) * (profile.means[j] - mean);
    for (std::size_t t = from; t < to; ++t) within += (x[t] - profile.means[t % periods]) * (x[t] - profile.means[t % periods]);
    profile.within = within;
    if (within > 0.0)
        profile.f = (between / (m - 1)) / (within / (n - m));
    else if (between > 0.0)
        profile.f = std::numeric_limits<double>::infinity();  // a season without noise
    return profile;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const double n = static_cast<double>(a.size());
    double ma = 0.0, mb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
    ma /= n, mb /= n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// A smooth season of a calendar period in the changes d: Bartlett's bound, made for short
// memories, cannot pass one (every lag below the period counts against it, and differenced
// noise dips at lag 1 and leaves a false peak at lag 2 or 3). Of the calendar periods whose
// autocorrelation is positive (not a local peak: a smooth season's is flat about its period),
// the one that explains the changes best as a season does (an F test over the positions in the
// season) must do so beyond chance and show the same profile in both halves of the values,
// which noise and cycles of a wandering length do not. A multiple of the short period the bound
// found (2 or 3, `shorter`) must explain the changes beyond what that period does: a true
// season of 2 repeats in every profile of 4 or 12. 0 when none does.
int smoothCalendarSeason(const std::vector<double>& d, const std::vector<double>& r, int maxLag, int shorter) {
    int best = 0;
    double bestTail = 1.0;
    const double n = static_cast<double>(d.size());
    const SeasonProfile shortProfile = shorter > 1 ? seasonProfile(d, 0, d.size(), shorter) : SeasonProfile();
    for (int m : kCalendarPeriods) {
        if (m > maxLag || !(r[static_cast<std::size_t>(m)] > 0.0)) continue;
        const SeasonProfile profile = seasonProfile(d, 0, d.size(), m);
        if (shorter > 1 && m % shorter == 0) {
            // Nested: the m positions against the shorter period's, on the same changes.
            const double f = profile.within > 0.0 ? ((shortProfile.within - profile.within) / (m - shorter)) / (profile.within / (n - m))
                                                  : std::numeric_limits<double>::infinity();
            if (!(upperTailOfF(f, m - shorter, n - m) < kSmoothSignificance)) continue;
        }
        const double tail = upperTailOfF(profile.f, m - 1, n - m);
        if (tail < bestTail) {
            best = m;
            bestTail = tail;
        }
    }
    if (best == 0 || !(bestTail * static_cast<double>(std::size(kCalendarPeriods)) < kSmoothSignificance)) return 0;
    const std::size_t half = d.size() / 2;
    const double steady = correlation(seasonProfile(d, 0, half, best).means, seasonProfile(d, half, d.size(), best).means);
    return steady > kSteadyProfile ? best : 0;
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
    // A season's multiples correlate as well as it does, and noise can lift one above it: the
    // least period dividing the best whose autocorrelation is as high within noise is the season.
    // Measured on sines of periods 4 and 7 in noise (300-600 values, swing twice the noise's):
    // the season found in 35-48% of the draws before, 73-97% with it; noise as before.
    for (int period = 2; period < best; ++period) {
        const std::size_t lag = static_cast<std::size_t>(period);
        if (best % period == 0 && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1] &&
            r[lag] >= bestValue - 1.0 / std::sqrt(static_cast<double>(d.size())) && significant(r, period, d.size(), z)) {
            best = period;
            break;
        }
    }
    // A slowly fading memory of the changes (growth that persists, as in an economy's output)
    // has r_2 about r_1: a season of 2 or 3 must stand out from lag 1 by twice the noise of an
    // autocorrelation, as a real one does (its lag 1 is negative, its own lag significant).
    if (best <= 3 && best > 1 && !(r[static_cast<std::size_t>(best)] >= r[1] + 2.0 / std::sqrt(static_cast<double>(d.size())))) best = 1;
    // Measured on 60-300 values of sines of periods 4-24 in noise, their swing one to eight
    // times the noise's: the seasons found where the bound finds none rose from 0-55% to 55-100%
    // of the draws at swings of two and more (four of six settings at a swing of one); noise,
    // random walks and ARMA series gained about 1% false seasons.
    if (best <= 3) {
        const int smooth = smoothCalendarSeason(d, r, maxLag, best);
        if (smooth > 0) best = smooth;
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
