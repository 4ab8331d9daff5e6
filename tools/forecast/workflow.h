#pragma once
#include <functional>
#include <string>

#include "forecast/evaluation.h"
#include "forecast/forecaster.h"
#include "forecast/model_folder.h"
#include "forecast/series_reader.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

// After every epoch of any member; always delivered on the thread that called trainModel.
struct TrainProgress {
    int member = 0;          // 1-based
    int members = 0;
    int epoch = 0;
    int epochs = 0;
    double trainingCost = 0.0;
    double validationCost = 0.0;
    int membersFinished = 0;
    bool validated = false;  // validationCost is a figure (not the warm-up, a validation part exists)
};
// Answers true to stop every member after its current epoch (what was trained is kept).
using ProgressFunction = std::function<bool(const TrainProgress&)>;

struct TrainResult {
    bool stopped = false;
    Manifest manifest;
    Metrics metrics;
    std::string manifestJson;
    std::string metricsJson;
    std::string summary;     // metricsSummary(metrics) plus the split and what was written
};

// Reads the series with the settings' reader options.
Series readSeriesWithSettings(const std::string& dataPath, const Settings& settings);

// Trains settings.ensemble members (on min(ensemble, threads or cores) threads), evaluates
// them against the baselines and writes the model folder outputFolder as a whole:
// member-K/weights.txt and member-K/best-weights.txt (as the library writes them),
// manifest.json, metrics.json, forecast.csv (one row per window) and cost-history.csv.
// Throws ForecastError; an old folder at outputFolder stays intact on failure.
TrainResult trainModel(const std::string& dataPath, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress = nullptr);
TrainResult trainModel(const Series& series, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress = nullptr);

// The program's version, as written into manifests.
const char* programVersion();

}  // namespace rnnkit::forecast
