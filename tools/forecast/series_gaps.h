#pragma once
#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// Settles the gaps of a series just read: values read as missing (NaN) and, in a regularly
// spaced dated series, the dates the file skips. Gaps at the ends are dropped, never filled;
// gaps inside are filled by linear interpolation or dropped, as the rule says. A series whose
// gaps inside exceed kMostMissingShare of its values, or that has a gap of more than
// kLongestGap values in a row, is refused (ForecastError(Data)) naming the lines around it,
// as is any gap under MissingRule::Refuse. Values, dates and lineNumbers stay in step; an
// inserted value has line number 0. Counts go to series.filled, dropped and skippedDates.
void settleGaps(Series& series);

// The steps between consecutive dates other than the most common one (whole months where the
// dates keep one day of the month, else seconds): 0 for a steady series.
std::size_t unevenSteps(const std::vector<DateTime>& dates);

}  // namespace rnnkit::forecast
