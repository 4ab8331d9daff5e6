#pragma once
#include <iosfwd>
#include <string>

#include "api/recall_network.h"
#include "cli/commands.h"
#include "forecast/lag_windows.h"
#include "forecast/model_folder.h"
#include "forecast/series_reader.h"

namespace rnnkit::tools {

// The model a series command uses: a folder with its manifest, or a weight file filled from
// the options given. An option that contradicts a folder's manifest is refused (exit 2).
forecast::Model loadSeriesModel(const std::string& path, const InputOptions& input);

// The series of a data file read the way the model was trained (column, dates, delimiter),
// with the reader options given for this file.
forecast::Series readSeriesForModel(const forecast::Model& model, const std::string& path, const InputOptions& input);

// "column 'sunspots' (3 of data.csv), dates from 'date'" for the output.
std::string describeSeries(const forecast::Series& series);

// Where train --series may write a model folder: a new path or an existing model folder
// (a link to a folder is followed and stays a link); anything else is refused untouched.
std::string modelFolderTarget(const std::string& path);

// Says plainly whether the first layer and its recurrent loop are alive, and what their death means.
void describeMemory(std::ostream& out, const RecallNetwork& network, const std::string& who);

// The series windows of a data file read for a model: every window of 36 values up to the
// last value (the last two have no targets).
struct SeriesRows {
    forecast::Model model;
    forecast::Series series;
    forecast::LagWindows windows;
};
SeriesRows loadSeriesRows(const std::string& modelPath, const InputOptions& input);

// Names the column used (and its windows) on the standard error stream, once a command succeeded.
void noteSeries(const SeriesRows& rows);

// Writes a command's output (a file through the safe writer, or standard output) unless a
// stop signal has arrived.
void writeOutput(const std::string& path, const std::string& text);

// Refuses series options given with a table file.
void refuseSeriesOptionsWithoutSeries(const InputOptions& input);

}  // namespace rnnkit::tools
