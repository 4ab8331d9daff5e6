/*
 * Runs a whole training, from reading the series to a finished model folder. The series is
 * prepared, the members are trained and the model is evaluated, with all output going to a staging
 * folder that is put in place only at the end. A failure on the way therefore removes the staging
 * folder and leaves the output folder as it was up to that last step.
 */
#include "forecast/workflow.h"

#include <filesystem>

#include "forecast/forecast_error.h"
#include "forecast/member_training.h"
#include "forecast/model_evaluation.h"
#include "forecast/model_writer.h"
#include "forecast/series_preparation.h"

#ifndef RNNKIT_PROGRAM_VERSION
// Used when the build does not define the version.
#define RNNKIT_PROGRAM_VERSION "unknown"
#endif

namespace rnnkit::forecast {

namespace fs = std::filesystem;

namespace {

// Removes the staging folder unless it was swapped into place.
struct StagingGuard {
    std::string path;
    bool keep = false;
    ~StagingGuard() {
        std::error_code error;
        // The error_code form reports failure without throwing, which matters because this
        // destructor also runs while another exception is unwinding.
        if (!keep && !path.empty()) fs::remove_all(path, error);
    }
};

std::string splitLine(const Series& series, const Manifest& manifest) {
    const DataSplit& split = manifest.split;
    char line[320];
    // Windows are counted from 0 with an exclusive end inside the split, and shown from 1 with an
    // inclusive end: begin 0 and end 60 print as 1-60.
    std::snprintf(line, sizeof line,
                  "Series %s, column %s: %d values, %d windows; training %d (windows %d-%d), validation %d, test %d\n",
                  series.source.c_str(), series.column.c_str(), manifest.values, split.windows, split.trainRows(),
                  split.trainBegin + 1, split.trainEnd, split.validationRows(), split.testRows());
    return line;
}

std::string withoutNetworkLine(const Settings& settings) {
    return "The series is too short for the network (it needs " +
           std::to_string(valuesNeeded(settings.validationFraction, settings.testFraction)) +
           " values with these parts): the model is the classical forecasters alone.\n";
}

}  // namespace

const char* programVersion() { return RNNKIT_PROGRAM_VERSION; }

SeriesReadOptions readOptionsOf(const Settings& settings) {
    SeriesReadOptions options;
    options.column = settings.column;
    options.dateColumn = settings.dateColumn;
    options.delimiter = settings.delimiter;
    options.header = settings.header;
    options.missing = settings.missing;
    return options;
}

Series readSeriesWithSettings(const std::string& dataPath, const Settings& settings) {
    return readSeries(dataPath, readOptionsOf(settings));
}

TrainResult trainModel(const std::string& dataPath, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress) {
    // Checked before the file is opened, so bad settings are reported without waiting for the
    // data.
    validateSettings(settings);
    return trainModel(readSeriesWithSettings(dataPath, settings), outputFolder, settings, progress);
}

TrainResult trainModel(const Series& series, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress) {
    // Done before the staging folder exists, so a series refused here leaves nothing to remove.
    // The guard takes over the folder as soon as it is made.
    PreparedSeries prepared = prepareSeries(series, settings);
    StagingGuard staging{makeStagingFolder(outputFolder)};

    // A series too short for the network has no members: the classical forecasters alone.
    EnsembleResult ensemble;
    const bool withoutNetwork = prepared.manifest.members.empty();
    if (!withoutNetwork)
        ensemble = trainEnsemble(prepared.manifest, prepared.trainingWindows, staging.path, settings, progress);

    Model model;
    // The model points at the staging folder because its weight files are there while it is
    // evaluated. The final folder is known only after placeModelFolder.
    model.path = staging.path;
    model.isFolder = true;
    model.manifest = prepared.manifest;
    for (const MemberResult& member : ensemble.members) model.weightFiles.push_back(member.weightFile);
    ModelEvaluation evaluation = evaluateModel(model, prepared);
    evaluation.metrics.stopped = ensemble.stoppedByCaller;
    evaluation.metrics.missing = MissingFigures{series.filled, series.dropped, series.skippedDates, missingRuleName(series.missingRule)};
    evaluation.metrics.leftOutLines = series.leftOutLines;
    for (const OutlierReplacement& spike : prepared.spikes) {
        const std::size_t index = static_cast<std::size_t>(spike.index);
        evaluation.metrics.spikes.push_back(
            {index < series.lineNumbers.size() ? series.lineNumbers[index] : 0, prepared.values[index], spike.value});
    }
    for (const MemberResult& member : ensemble.members) evaluation.metrics.members.push_back(member.outcome);

    TrainResult result;
    result.stopped = ensemble.stoppedByCaller;
    result.manifest = model.manifest;
    result.metrics = evaluation.metrics;
    // The JSON texts are made once and used both for the files and for the result, so the caller
    // sees exactly what was written.
    result.manifestJson = manifestToJson(model.manifest);
    result.metricsJson = metricsToJson(evaluation.metrics);
    const fs::path folder(staging.path);
    writeFile((folder / "forecast.csv").string(), forecastCsv(prepared, series, evaluation));
    // Without members there is no cost history, so the file is left out.
    if (!withoutNetwork) writeFile((folder / "cost-history.csv").string(), costHistoryCsv(ensemble));
    writeFile((folder / "metrics.json").string(), result.metricsJson);
    writeFile((folder / "manifest.json").string(), result.manifestJson);
    result.summary = splitLine(series, model.manifest) + (withoutNetwork ? withoutNetworkLine(settings) : "") +
                     metricsSummary(evaluation.metrics);

    // The files are synced before the folder is placed, so the earlier model is not replaced by
    // contents still waiting to be written.
    syncToDisk(staging.path);
    result.folder = placeModelFolder(staging.path, outputFolder, ensemble.stoppedByCaller);
    // Set only after placing succeeded; if that throws, the guard still removes the staging
    // folder.
    staging.keep = true;
    // A returned path other than the requested one means that a stopped run was put beside an
    // earlier model and did not replace it.
    result.summary += result.folder == outputFolder
                          ? "Wrote the model folder " + outputFolder + "\n"
                          : "Stopped: " + outputFolder + " still holds the earlier model; what was trained is in " +
                                result.folder + "\n";
    return result;
}

}  // namespace rnnkit::forecast
