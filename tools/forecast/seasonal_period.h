#pragma once
#include <vector>

#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// The seasonal period of a series: from the spacing of its dates when it has them (monthly
// 12, quarterly 4, weekly 52, daily 7 (5 for trading days), hourly 24), otherwise the lag between 2 and 36 with
// the largest autocorrelation of the differenced training values when it is clearly
// positive (above 2 / sqrt(n)) and a local peak; 1 (no season) otherwise.
int detectSeasonalPeriod(const Series& series, int usableValues);

}  // namespace rnnkit::forecast
