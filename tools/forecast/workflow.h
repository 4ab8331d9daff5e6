#pragma once
#include <functional>
#include <string>

#include "forecast/evaluation.h"
#include "forecast/forecaster.h"
#include "forecast/member_training.h"
#include "forecast/model_folder.h"
#include "forecast/series_reader.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

struct TrainResult {
    bool stopped = false;
    Manifest manifest;
    Metrics metrics;
    std::string manifestJson;
    std::string metricsJson;
    std::string summary;     // metricsSummary(metrics) plus the split and what was written
    std::string folder;      // where the model went: outputFolder, or beside it after a stop (placeModelFolder)
};

// Reads the series with the settings' reader options.
// The reader's settings among the workflow's.
SeriesReadOptions readOptionsOf(const Settings& settings);
Series readSeriesWithSettings(const std::string& dataPath, const Settings& settings);

// The workflow in its stages: prepare the series (series_preparation), train the members
// (member_training), evaluate and backtest them and choose the plan (model_evaluation), and
// write the model folder outputFolder as a whole (model_writer): member-K/weights.txt and
// member-K/best-weights.txt (as the library writes them), manifest.json, metrics.json,
// forecast.csv (one row per window) and cost-history.csv.
// Throws ForecastError; an old folder at outputFolder stays intact on failure, and after a
// stop when it holds a model (the stopped model is then kept beside it).
TrainResult trainModel(const std::string& dataPath, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress = nullptr);
TrainResult trainModel(const Series& series, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress = nullptr);

// The program's version, as written into manifests.
const char* programVersion();

}  // namespace rnnkit::forecast
