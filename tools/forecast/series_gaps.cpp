/*
 * Turns the gaps of a series into either filled values or removed entries, so that what leaves
 * here holds no NaN. Dates that a regular series skips first become NaN entries of their own, and
 * from then on they go through the same steps as empty cells. Missing ends are cut next, then each
 * inner run is measured against the limits, and only after that are values interpolated or
 * dropped. Values, dates and line numbers are parallel arrays, so a change to one has to be made
 * to all three.
 */
#include "forecast/series_gaps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace {

// How far apart the dates of a regular series are: whole months, or a fixed number of seconds.
struct Spacing {
    bool byMonths = false;
    // Counted in months when byMonths is set, in seconds otherwise.
    long long step = 0;
};

// Counts months on one scale, so differences cross year ends: December 2020 is 24251 and January
// 2021 is 24252.
long long monthIndex(const DateTime& d) { return static_cast<long long>(d.year) * 12 + (d.month - 1); }

long long distance(const DateTime& a, const DateTime& b, bool byMonths) {
    return byMonths ? monthIndex(b) - monthIndex(a) : secondsSinceEpoch(b) - secondsSinceEpoch(a);
}

// Whether the dates step by whole months: years, months and quarters, or times that keep one
// day of the month (or its end) and one time of day.
bool stepsByMonths(const std::vector<DateTime>& dates) {
    // Needs at least one date; both callers return early on shorter lists.
    const DateTime& first = dates.front();
    const bool calendarOnly = first.form == DateTime::Form::Year || first.form == DateTime::Form::YearMonth ||
                              first.form == DateTime::Form::Quarter;
    // The month-end case lets 31 January, 28 February and 31 March count as monthly although their
    // days differ.
    return calendarOnly || std::all_of(dates.begin(), dates.end(), [&](const DateTime& d) {
               return (d.day == first.day || (endsMonth(d) && endsMonth(first))) && d.hour == first.hour &&
                      d.minute == first.minute && d.second == first.second;
           });
}

// The spacing of a series whose every step is a whole multiple of its shortest one, which
// more than half the steps take; none for irregular times and for trading days, whose
// weekends and holidays are skipped on purpose.
std::optional<Spacing> regularSpacing(const std::vector<DateTime>& dates) {
    if (dates.size() < 3) return std::nullopt;
    Spacing spacing;
    spacing.byMonths = stepsByMonths(dates);
    spacing.step = std::numeric_limits<long long>::max();
    for (std::size_t k = 1; k < dates.size(); ++k) spacing.step = std::min(spacing.step, distance(dates[k - 1], dates[k], spacing.byMonths));
    // Repeated or falling dates end here, which also keeps the remainder below from dividing by
    // zero.
    if (spacing.step <= 0) return std::nullopt;
    std::size_t regular = 0;
    for (std::size_t k = 1; k < dates.size(); ++k) {
        const long long d = distance(dates[k - 1], dates[k], spacing.byMonths);
        // Steps of 2 and 3 days have no common grid on the shortest one, so no date can be said to
        // be missing.
        if (d % spacing.step != 0) return std::nullopt;
        if (d == spacing.step) ++regular;
    }
    // Ten dates make nine steps, of which at least five must be the shortest: 5 * 2 passes 9, 4 *
    // 2 does not.
    if (regular * 2 <= dates.size() - 1) return std::nullopt;
    // On a daily grid Friday to Monday is three steps and would otherwise look like two missing
    // dates.
    if (!spacing.byMonths && spacing.step == 86400 && skipsWeekends(dates)) return std::nullopt;
    return spacing;
}

// The date `steps` steps after `from`, written in its form.
DateTime stepped(const DateTime& from, const Spacing& spacing, long long steps) {
    // The copy keeps the form and separators, so an inserted date prints like its neighbours.
    DateTime d = from;
    if (spacing.byMonths) {
        // November 2020 is 24250; three months on is 24253, which splits into year 2021 and
        // remainder 1, February.
        const long long total = monthIndex(from) + spacing.step * steps;
        d.year = static_cast<int>(total / 12);
        d.month = static_cast<int>(total % 12) + 1;
        const int last = daysInMonth(d.year, d.month);
        d.day = endsMonth(from) && from.form != DateTime::Form::Year && from.form != DateTime::Form::YearMonth &&
                        from.form != DateTime::Form::Quarter
                    ? last
                    : std::min(from.day, last);
        return d;
    }
    const long long t = secondsSinceEpoch(from) + spacing.step * steps;
    // Rounds down for times before 1970 too: t = -1 gives day -1 and a rest of 86399, the last
    // second of 31 December 1969.
    const long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const long long rest = t - days * 86400;
    civilFromDays(days, d.year, d.month, d.day);
    d.hour = static_cast<int>(rest / 3600);
    d.minute = static_cast<int>(rest % 3600 / 60);
    d.second = static_cast<int>(rest % 60);
    return d;
}

[[noreturn]] void refuse(const std::string& message) { throw ForecastError(ErrorKind::Data, message); }

// Line number 0 marks an entry made by insertSkippedDates, which has no line in the file to name.
std::string lineOf(const Series& series, std::size_t k) {
    return series.lineNumbers[k] > 0 ? "line " + std::to_string(series.lineNumbers[k]) : "an inserted date";
}

// Gives every date the file skips a missing value, so the gap is settled like an empty cell.
void insertSkippedDates(Series& series) {
    const std::optional<Spacing> spacing = regularSpacing(series.dates);
    if (!spacing) return;
    std::vector<double> values;
    std::vector<int> lines;
    std::vector<DateTime> dates;
    for (std::size_t k = 0; k < series.dates.size(); ++k) {
        if (k > 0) {
            // From January to April in a monthly series is 3 / 1 - 1 = 2 missing dates; the
            // division is exact because regularSpacing checked every step.
            const long long missing = distance(series.dates[k - 1], series.dates[k], spacing->byMonths) / spacing->step - 1;
            // Tested before anything is inserted, so a far jump in the dates is refused instead of
            // growing the arrays. The length limit holds under MissingRule::Drop as well.
            if (missing > 0 && (series.missingRule == MissingRule::Refuse || missing > kLongestGap))
                refuse(series.source + ": " + std::to_string(missing) + " date(s) missing between line " +
                       std::to_string(series.lineNumbers[k - 1]) + " (" + formatDateTime(series.dates[k - 1]) + ") and line " +
                       std::to_string(series.lineNumbers[k]) + " (" + formatDateTime(series.dates[k]) + ")" +
                       (missing > kLongestGap ? "; a gap of more than " + std::to_string(kLongestGap) + " values is not filled"
                                              : std::string(" (--missing refuse)")));
            for (long long m = 1; m <= missing; ++m) {
                values.push_back(std::numeric_limits<double>::quiet_NaN());
                lines.push_back(0);
                dates.push_back(stepped(series.dates[k - 1], *spacing, m));
                ++series.skippedDates;
            }
        }
        values.push_back(series.values[k]);
        lines.push_back(series.lineNumbers[k]);
        dates.push_back(series.dates[k]);
    }
    series.values = std::move(values);
    series.lineNumbers = std::move(lines);
    series.dates = std::move(dates);
}

// Keeps the entries for which keep(k) holds, values, dates and lines alike.
template <typename Keep>
void keepOnly(Series& series, Keep keep) {
    // Compacts in place: `to` never passes k, so no entry is overwritten before it has been read.
    std::size_t to = 0;
    const bool dated = !series.dates.empty();
    for (std::size_t k = 0; k < series.values.size(); ++k) {
        if (!keep(k)) continue;
        series.values[to] = series.values[k];
        series.lineNumbers[to] = series.lineNumbers[k];
        if (dated) series.dates[to] = series.dates[k];
        ++to;
    }
    series.values.resize(to);
    series.lineNumbers.resize(to);
    if (dated) series.dates.resize(to);
}

}  // namespace

std::size_t unevenSteps(const std::vector<DateTime>& dates) {
    if (dates.size() < 2) return 0;
    const bool byMonths = stepsByMonths(dates);
    std::map<long long, std::size_t> counts;
    // Steps of 1, 1, 2 and 1 months give counts of 3 and 1, so the result is 4 - 3 = 1.
    for (std::size_t k = 1; k < dates.size(); ++k) ++counts[distance(dates[k - 1], dates[k], byMonths)];
    std::size_t most = 0;
    for (const auto& [step, count] : counts) most = std::max(most, count);
    return dates.size() - 1 - most;
}

void settleGaps(Series& series) {
    // Must come before the runs are measured: two skipped dates beside an empty cell make one gap
    // of three.
    if (!series.dates.empty()) insertSkippedDates(series);
    std::vector<double>& v = series.values;
    auto missing = [&](std::size_t k) { return std::isnan(v[k]); };
    // The ends: a series may start late or stop early in its file; nothing is invented there.
    std::size_t begin = 0, end = v.size();
    while (begin < end && missing(begin)) ++begin;
    while (end > begin && missing(end - 1)) --end;
    // Past this point at least one value is present, and after the trimming below the first and
    // last entries are too. The loops further down rely on that when they read k - 1 and run to
    // `stop` without a bounds check.
    if (begin == end) refuse(series.source + ": column " + series.column + " holds no values, only missing cells");
    if (begin > 0 || end < v.size()) {
        series.dropped += static_cast<int>(v.size() - (end - begin));
        keepOnly(series, [&](std::size_t k) { return k >= begin && k < end; });
    }

    int inside = 0;
    for (std::size_t k = 0; k < v.size();) {
        if (!missing(k)) {
            ++k;
            continue;
        }
        std::size_t stop = k;
        while (missing(stop)) ++stop;  // the last value is present
        const std::size_t run = stop - k;
        if (series.missingRule == MissingRule::Refuse)
            refuse(series.source + ": " + lineOf(series, k) + ", column " + std::to_string(series.columnNumber) + " (" +
                   series.column + "): a missing value inside the series (--missing refuse; gaps at the ends are dropped)");
        // Checked for both filling and dropping.
        if (run > static_cast<std::size_t>(kLongestGap))
            refuse(series.source + ": " + std::to_string(run) + " value(s) missing in a row in column " + series.column +
                   " between " + lineOf(series, k - 1) + " and " + lineOf(series, stop) +
                   "; a gap of more than " + std::to_string(kLongestGap) + " values is not filled");
        inside += static_cast<int>(run);
        k = stop;
    }
    // The share is of the trimmed length, inserted dates included; exactly the limit still passes.
    if (inside > kMostMissingShare * static_cast<double>(v.size()))
        refuse(series.source + ": " + std::to_string(inside) + " of the " + std::to_string(v.size()) + " values of column " +
               series.column + " are missing; more than " + std::to_string(static_cast<int>(kMostMissingShare * 100)) +
               "% missing is no series to fill in");
    if (inside == 0) return;
    if (series.missingRule == MissingRule::Drop) {
        // Inserted dates are dropped again here, so they count in both skippedDates and dropped.
        series.dropped += inside;
        std::vector<bool> gap(v.size());
        for (std::size_t k = 0; k < v.size(); ++k) gap[k] = missing(k);
        keepOnly(series, [&](std::size_t k) { return !gap[k]; });
        return;
    }
    // Linear between the values either side of each gap, by position: the spacing is regular.
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (!missing(k)) continue;
        std::size_t stop = k;
        while (missing(stop)) ++stop;
        const double before = v[k - 1], after = v[stop];
        // Steps from the value before to the value after: 10, gap, gap, 16 has a span of 3 and
        // fills in 12 and 14.
        const double span = static_cast<double>(stop - k + 1);
        for (std::size_t m = k; m < stop; ++m) v[m] = before + (after - before) * static_cast<double>(m - k + 1) / span;
        k = stop;
    }
    series.filled = inside;
}

}  // namespace rnnkit::forecast
