// rnnkit recall, sensitivity and invert: a model (folder or weight file), rows in, a table out.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/model_support.h"
#include "cli/network_handle.h"
#include "cli/output_files.h"
#include "cli/signals.h"
#include "cli/tool_error.h"
#include "forecast/forecaster.h"
#include "forecast/lag_windows.h"

namespace rnnkit::tools {

namespace {

}  // namespace

// The order matters: the model is loaded first because reading the series needs it, and the
// windows are then cut from the series values by the model's manifest. A series too short for a
// single window ends here with the Data status, so callers can count on at least one row of
// windows.
SeriesRows loadSeriesRows(const std::string& modelPath, const InputOptions& input) {
    SeriesRows rows{loadSeriesModel(modelPath, input), {}, {}};
    rows.series = readSeriesForModel(rows.model, input.path, input);
    rows.windows = forecast::networkWindowsOfInputs(rows.model.manifest, rows.series.values);
    if (rows.windows.rows == 0)
        throw ToolError(input.path + ": a series needs at least 36 values, found " +
                            std::to_string(rows.series.values.size()),
                        ExitCode::Data);
    return rows;
}

namespace {

std::string outputsCsv(const std::vector<double>& outputs) {
    return formatCsv({"output1", "output2"}, outputs, kOutputs);
}

std::string sensitivityCsv(const std::vector<double>& table) {
    // One line per input with its number first: element i * 2 + j is output j, input i.
    std::vector<double> rows;
    for (int i = 0; i < kInputs; ++i) {
        rows.push_back(i + 1);
        // Input 5's second output is i = 4, j = 1, so element 4 * 2 + 1 = 9 of the table, and it
        // lands in the third column of the fifth line.
        for (int j = 0; j < kOutputs; ++j) rows.push_back(table[static_cast<std::size_t>(i * kOutputs + j)]);
    }
    return formatCsv({"input", "output1", "output2"}, rows, 1 + kOutputs);
}

}  // namespace

// Goes to standard error, so a table written to standard output stays free of it.
void noteSeries(const SeriesRows& rows) {
    std::cerr << "rnnkit: " << describeSeries(rows.series) << ", " << rows.windows.rows << " windows\n";
}

void writeOutput(const std::string& path, const std::string& text) {
    // Checked last before writing, so a stop that arrived during the computation leaves the output
    // untouched.
    throwIfStopped();
    writeTextOutput(path, text);
}

Dataset loadTable(const std::string& path, bool requireDesired) {
    return datasetFromTable(readCsv(path), requireDesired);
}

int runRecall(const RecallOptions& options) {
    if (usesSeriesModel(options.model, options.input)) {
        SeriesRows rows = loadSeriesRows(options.model, options.input);
        writeOutput(options.output, outputsCsv(forecast::recallWindows(rows.model, rows.windows)));
        noteSeries(rows);
        return 0;
    }
    // From here the input is a plain table, so options that only mean something for a series are
    // refused rather than ignored.
    refuseSeriesOptionsWithoutSeries(options.input);
    Dataset data = loadTable(options.input.path, false);
    auto network = makeRecallNetwork();
    loadWeightsInto(*network, options.model, false);
    // getResponse writes through a bare pointer, so the vector must already hold two values for
    // each row.
    std::vector<double> outputs(static_cast<std::size_t>(data.rows) * kOutputs);
    network->getResponse(data.rows, data.inputs.data(), outputs.data());
    writeOutput(options.output, outputsCsv(inDataUnits(data, outputs)));
    return 0;
}

int runSensitivity(const SensitivityOptions& options) {
    // Tested before any file is read, so a NaN or infinite dither ends as a usage error.
    if (!std::isfinite(options.dither)) throw ToolError("--dither must be a finite number", ExitCode::Usage);
    if (usesSeriesModel(options.model, options.input)) {
        SeriesRows rows = loadSeriesRows(options.model, options.input);
        writeOutput(options.output,
                    sensitivityCsv(forecast::sensitivityOfWindows(rows.model, rows.windows, options.dither)));
        noteSeries(rows);
        // The autoregression's part is linear: its coefficients say it, and the table would blur them.
        if (rows.model.manifest.hybrid)
            std::cerr << "rnnkit: the model is hybrid: the table is its network's, which adds to a linear autoregression "
                         "(its coefficients are manifest.json's \"hybrid\")\n";
        return 0;
    }
    refuseSeriesOptionsWithoutSeries(options.input);
    Dataset data = loadTable(options.input.path, false);
    auto network = makeRecallNetwork();
    loadWeightsInto(*network, options.model, false);
    std::vector<double> table(static_cast<std::size_t>(kInputs) * kOutputs);
    // getSensitivity takes the address of a pointer, not the buffer itself. The table printed
    // below is the vector, so the results must arrive in the storage that result points to.
    double* result = table.data();
    network->getSensitivity(data.rows, data.inputs.data(), &result, options.dither);
    writeOutput(options.output, sensitivityCsv(table));
    return 0;
}

}  // namespace rnnkit::tools
