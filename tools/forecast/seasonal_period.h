#pragma once
#include <vector>

#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// The seasonal period of a series, from the usable (training and validation) values only.
// Dated: from the spacing of the dates: months 12, quarters 4, weeks 52, days 7 (5 for
// trading days) or a year (365, 261) where a yearly cycle shows in at least two and a half
// years, a step within a day the daily cycle (hours 24, half-hours 48, ...) or the week (168,
// 336, ...) where a weekly cycle beyond the daily one shows in at least four weeks, years none;
// a daily cycle longer than the longest season kept (10000 steps) or not covered twice by the
// values goes to the autocorrelation instead.
// Undated: the lag up to a third of the values with the largest autocorrelation of the changes
// that is a local peak and significant by Bartlett's bound for the best of that many lags
// (5% in all), and seven times it where it is a day of hours, half-hours or quarter-hours
// (24, 48, 96) and the week shows as in dated sub-daily series. Where that finds none (or a lag
// of 2 or 3), a smooth season of a calendar period (4, 7, 12, 24, 48, 52) that explains the
// changes beyond chance and keeps its profile from the first half of the values to the second;
// 1 (no season) otherwise.
int detectSeasonalPeriod(const Series& series, int usableValues);

}  // namespace rnnkit::forecast
