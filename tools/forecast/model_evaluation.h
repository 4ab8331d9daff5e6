#pragma once
#include <string>
#include <utility>
#include <vector>

#include "forecast/evaluation.h"
#include "forecast/model_folder.h"
#include "forecast/series_preparation.h"

namespace rnnkit::forecast {

// Every window's forecasts and the figures of a trained model, and the plan chosen for it.
struct ModelEvaluation {
    Metrics metrics;  // all but the members' outcomes and whether training was stopped
    std::vector<double> actual;  // rows x 2: the windows' targets in series units
    // rows x 2 per reported forecaster, "default" (the plan's) first.
    std::vector<std::pair<std::string, std::vector<double>>> windowForecasts;
    std::vector<double> lower80, upper80, lower95, upper95;  // rows x 2; empty without intervals
};

// Judges the model's members against the classical forecasters and chooses its plan (stored
// into model.manifest.plan). Each classical forecaster is fitted on the values before the
// validation part for the training windows, and again at up to ten origins spread over each of
// the validation and test parts for that part's windows and backtest, each fit forecasting from
// its origin until the next with its parameters kept. The backtests run the horizon's steps from
// origins spread over each part; the plan is chosen on the validation backtest alone.
ModelEvaluation evaluateModel(Model& model, const PreparedSeries& prepared);

}  // namespace rnnkit::forecast
