#pragma once
#include <vector>

#include "forecast/backtest.h"
#include "forecast/forecast_plan.h"

namespace rnnkit::forecast {

// Chooses for every step 1..horizon the trimmed mean of every model-based forecaster (the
// median of up to four, the mean of all but the highest and the lowest of five; all but the
// naive ones, any without a forecast at every validation origin, any whose validation
// forecasts are the naive forecast's again unless the others do no better than the naive
// forecast there, and any with more squared error than the naive forecast over steps 1 and 2
// there unless every one has), unless a smaller set had less squared
// error over the validation backtest by more than the noise of the validation windows that
// reach the step (validationWindows - step + 1), at that step and its two neighbours (so one
// lucky step does not decide): each forecaster alone, and the trimmed means (medians) of the
// best two, three and four (on a validation part under 100 windows, at steps 1 and 2 only). A
// step no validation target reaches keeps the step before's choice. The intervals
// come from the chosen forecasts' errors by step there (relative to the forecast's size when
// relativeIntervals): the wider of the normal half-width from the RMSE and the errors'
// conformal quantile, widened by a measured factor (less on a validation part of 100 windows
// or more), never narrower than at an earlier step, and widening as a random walk's past the
// last step with enough origins.
ForecastPlan choosePlan(const Backtest& validation, const std::vector<double>& values, int horizon, bool relativeIntervals,
                        int validationWindows);

// The plan's forecast paths over a backtest: at each step the chosen forecasters combined by the
// plan's rule, never below floor (floorOf the values known).
OriginPaths combinedPaths(const ForecastPlan& plan, const Backtest& backtest, double floor);

}  // namespace rnnkit::forecast
