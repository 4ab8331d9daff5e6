#pragma once
#include <string>

#include "forecast/member_training.h"
#include "forecast/model_evaluation.h"
#include "forecast/series_preparation.h"

namespace rnnkit::forecast {

// forecast.csv: one row per window, numbered from 1 in series order: its part, date, targets,
// the model's forecast, the baselines, the network alone, the classical forecasters and the
// intervals of both outputs.
std::string forecastCsv(const PreparedSeries& prepared, const Series& series, const ModelEvaluation& evaluation);

// cost-history.csv: member, epoch, training cost, validation cost (empty in the warm-up).
std::string costHistoryCsv(const EnsembleResult& ensemble);

// Writes text to path as a whole; ForecastError(Io) on failure.
void writeFile(const std::string& path, const std::string& text);

// Flushes every file and folder of a staged model to the disk before it replaces an earlier
// one, so that a crash just after the swap cannot leave empty files in its place.
void syncToDisk(const std::string& folder);

}  // namespace rnnkit::forecast
