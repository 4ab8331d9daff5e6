/*
 * Prepares models and data for the commands and words what they report. The options the user typed
 * arrive as a JSON object that lacks whatever was not typed, and most functions here depend on
 * that absence to let a model's own settings stand. A series command first loads its model, then
 * reads the data file with that model's settings overlaid by the typed ones. Training instead has
 * its target folder vetted, so that other data is not replaced.
 */
#include "cli/model_support.h"

#include <filesystem>
#include <ostream>

#include "cli/tool_error.h"
#include "forecast/forecast_error.h"
#include "forecast/member_network.h"
#include "forecast/workflow.h"

namespace rnnkit::tools {

namespace fs = std::filesystem;

// A weight file counts as a series model only with --series, a folder always does. The directory
// test follows links, so a link to a model folder behaves like the folder.
bool usesSeriesModel(const std::string& model, const InputOptions& input) {
    return input.series || fs::is_directory(model);
}

// Looks at the flag and not at the model path, so it is meant for the case where usesSeriesModel
// has said no; with a folder and no flag it would refuse valid options.
void refuseSeriesOptionsWithoutSeries(const InputOptions& input) {
    if (input.series || input.given.empty()) return;
    // JSON objects keep their keys sorted, so of several options the alphabetically first is
    // named: --missing and --column together report --column.
    throw ToolError("--" + input.given.begin().key() + " needs --series (or a model folder)", ExitCode::Usage);
}

forecast::Model loadSeriesModel(const std::string& path, const InputOptions& input) {
    // A copy, because the caller still needs the horizon. It must be an object even when empty:
    // erasing an absent key does nothing, but erasing from a JSON null throws.
    nlohmann::json given = input.given;
    given.erase("horizon");  // how far to forecast is no setting of the model
    return forecast::loadModel(path, given.dump());
}

forecast::Series readSeriesForModel(const forecast::Model& model, const std::string& path, const InputOptions& input) {
    forecast::Settings settings = forecast::settingsOfModel(model);
    // Reader options given for this file win over the model's, as in the C interface: a new file may differ.
    nlohmann::json reader = nlohmann::json::object();
    // Only keys about reading a file are passed on; a typed --transform belongs to the model and
    // is handled in loadSeriesModel.
    for (const char* key : {"column", "date-column", "delimiter", "header", "missing"})
        if (input.given.contains(key)) reader[key] = input.given[key];
    const forecast::Settings given = forecast::settingsFromJson(reader.dump());
    if (given.column) settings.column = given.column;
    if (given.dateColumn) settings.dateColumn = given.dateColumn;
    if (given.delimiter) settings.delimiter = given.delimiter;
    if (given.header) settings.header = given.header;
    // Unlike the fields above, this one holds a value even when nothing was typed, so the JSON has
    // to be asked. Otherwise a model trained with 'drop' would silently be read with the default.
    if (input.given.contains("missing")) settings.missing = given.missing;
    return forecast::readSeriesWithSettings(path, settings);
}

std::string describeSeries(const forecast::Series& series) {
    // Gives, for example: column 'load' (2 of data.csv, 120 values, dates from 'day').
    std::string text = "column '" + series.column + "' (" + std::to_string(series.columnNumber) + " of " +
                       (series.source == "-" ? std::string("standard input") : series.source) + ", " +
                       std::to_string(series.values.size()) + " values";
    if (!series.dateColumn.empty()) text += ", dates from '" + series.dateColumn + "'";
    if (!series.leftOutLines.empty()) text += "; left out: " + forecast::leftOutText(series.leftOutLines);
    return text + ")";
}

std::string modelFolderTarget(const std::string& path) {
    std::error_code error;
    // Examines the link itself, while the later status call follows it; a link that exists with a
    // missing target is how a dangling one is recognised.
    const fs::file_status own = fs::symlink_status(path, error);
    // A new path, or one that cannot be examined, is returned unchanged.
    if (error || !fs::exists(own)) return path;
    const fs::file_status target = fs::status(path, error);
    if (error || !fs::exists(target))
        throw ToolError(path + ": a link to nothing; give a folder", ExitCode::Usage);
    if (!fs::is_directory(target))
        throw ToolError(path + ": exists and is not a folder; train --series writes a model folder", ExitCode::Usage);
    // A folder holding anything but a model is never replaced: it may be the user's work.
    try {
        forecast::checkFolderMayBeReplaced(path);
    } catch (const forecast::ForecastError& error) {
        // Rethrown so that the refusal exits as a usage error, whatever status its kind would map
        // to.
        throw ToolError(error.what(), ExitCode::Usage);
    }
    // The folder is swapped in whole; through a link the link itself must stay.
    return fs::is_symlink(own) ? fs::canonical(path).string() : path;
}

void describeMemory(std::ostream& out, const RecallNetwork& network, const std::string& who) {
    const forecast::LayerState first = forecast::layerState(network, "hidden1Synapse");
    const forecast::LayerState loop = forecast::layerState(network, "recurrentSynapse");
    auto state = [](const forecast::LayerState& layer) {
        std::string text = layer.alive() ? "alive" : "DEAD";
        text += " (" + std::to_string(layer.nonZero) + " of " + std::to_string(layer.weights) + " weights non-zero";
        if (layer.nonFinite > 0) text += ", " + std::to_string(layer.nonFinite) + " not finite";
        return text + ")";
    };
    out << who << ": first layer (hidden1Synapse) " << state(first) << "; recurrent loop (recurrentSynapse) "
        << state(loop) << "\n";
    // The two warnings are independent, so a network with both layers dead prints both.
    if (!loop.alive())
        out << "  The recurrent loop is dead: the network's memory is gone; its forecasts depend on the last 36 "
               "values only.\n";
    if (!first.alive())
        out << "  The first layer is dead: it passes on a constant, so only the direct link from the inputs to the "
               "second layer carries the data.\n";
}

}  // namespace rnnkit::tools
