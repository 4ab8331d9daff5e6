#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/dataset.h"

namespace rnnkit::tools {

// Where rows come from: a table of 36 inputs (then 2 desired outputs), or one column of a
// time series turned into lag windows.
struct InputOptions {
    std::string path;
    bool series = false;
    std::string column;  // series mode: header name or 1-based number; empty: the last column
    SeriesTransform transform = SeriesTransform::Change;
};

Dataset loadDataset(const InputOptions& input, bool requireDesired);

struct TrainOptions {
    InputOptions input;
    int epochs = 300;
    std::optional<int> crossValidationRows;
    std::optional<double> crossValidationFraction;
    std::string outputDir = ".";
    std::optional<int> seed;
    std::string progress = "auto";      // auto, bar, lines, none
    std::string bestBy = "auto";        // auto, training, cross-validation
    std::string normalization = "auto"; // auto, shared, per-channel
};

struct RecallOptions {
    std::string weights;
    InputOptions input;
    std::string output;  // empty or "-": standard output
};

struct SensitivityOptions {
    std::string weights;
    InputOptions input;
    std::string output;
    double dither = 0.01;
};

struct InvertOptions {
    std::string weights;
    InputOptions start;
    int row = 0;  // 1-based; 0: the last row
    std::vector<double> wanted;
    double tolerance = 1e-6;
    std::string output;
};

struct InfoOptions {
    std::string weights;
    bool channels = false;
};

// Each answers the process exit status; failures throw ToolError.
int runTrain(const TrainOptions& options);
int runRecall(const RecallOptions& options);
int runSensitivity(const SensitivityOptions& options);
int runInvert(const InvertOptions& options);
int runInfo(const InfoOptions& options);

}  // namespace rnnkit::tools
