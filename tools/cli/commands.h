#pragma once
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/dataset.h"

namespace rnnkit::tools {

// Where rows come from: a table of 36 inputs (then 2 desired outputs), or one column of a
// time series that the forecasting component turns into lag windows.
struct InputOptions {
    std::string path;  // "-": standard input
    bool series = false;
    // The series options the user gave, keyed by their long names ("column", "transform", ...).
    // Only given options go in: their defaults, and a model's own settings, live in the
    // forecasting component.
    nlohmann::json given = nlohmann::json::object();
};

// Table mode only: the rows of a table file.
Dataset loadTable(const std::string& path, bool requireDesired);

struct TrainOptions {
    InputOptions input;
    std::optional<int> epochs;               // table mode: 300 when not given
    std::optional<long long> seed;           // table mode: the clock when not given
    std::optional<int> crossValidationRows;  // table mode
    std::optional<double> crossValidationFraction;
    std::optional<std::string> outputDir;    // table mode: "." when not given; series mode: required
    std::string progress = "auto";           // auto, bar, lines, none
    std::string bestBy = "auto";             // table: auto, training, cross-validation; series: validation, final
    std::string normalization = "auto";      // auto, shared, per-channel
};

struct ForecastOptions {
    std::string model;  // a model folder, or a weight file with the series options
    InputOptions input;
    std::string output;  // empty or "-": standard output
};

struct RecallOptions {
    std::string model;
    InputOptions input;
    std::string output;  // empty or "-": standard output
};

struct SensitivityOptions {
    std::string model;
    InputOptions input;
    std::string output;
    double dither = 0.01;
};

struct InvertOptions {
    std::string model;
    InputOptions start;
    int row = 0;  // 1-based; 0: the last row
    std::vector<double> wanted;
    double tolerance = 1e-6;
    std::optional<double> accept;  // largest miss of an output, in the data's units
    bool allowMiss = false;
    std::string output;
};

struct InfoOptions {
    std::string model;
    bool channels = false;
    std::string output;
};

// Each answers the process exit status; failures throw ToolError or forecast::ForecastError.
int runTrain(const TrainOptions& options);
int runForecast(const ForecastOptions& options);
int runRecall(const RecallOptions& options);
int runSensitivity(const SensitivityOptions& options);
int runInvert(const InvertOptions& options);
int runInfo(const InfoOptions& options);

// A model folder, or a weight file the user asks to use as a series model.
bool usesSeriesModel(const std::string& model, const InputOptions& input);

}  // namespace rnnkit::tools
