// rnnkit recall, sensitivity and invert: one weight file, rows in, a table out.
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/network_handle.h"
#include "cli/output_files.h"
#include "cli/tool_error.h"

namespace rnnkit::tools {

Dataset loadDataset(const InputOptions& input, bool requireDesired) {
    CsvTable table = readCsv(input.path);
    if (!input.series) return datasetFromTable(table, requireDesired);
    std::size_t column = input.column.empty() ? table.columns - 1 : table.findColumn(input.column);
    return datasetFromSeries(table.column(column), table.lineNumbers, input.path, input.transform);
}

int runRecall(const RecallOptions& options) {
    Dataset data = loadDataset(options.input, false);
    auto network = makeRecallNetwork();
    loadWeightsInto(*network, options.weights, false);
    std::vector<double> outputs(static_cast<std::size_t>(data.rows) * kOutputs);
    network->getResponse(data.rows, data.inputs.data(), outputs.data());
    writeTextOutput(options.output, formatCsv({"output1", "output2"}, inDataUnits(data, outputs), kOutputs));
    return 0;
}

int runSensitivity(const SensitivityOptions& options) {
    if (!std::isfinite(options.dither)) throw ToolError("--dither must be a finite number");
    Dataset data = loadDataset(options.input, false);
    auto network = makeRecallNetwork();
    loadWeightsInto(*network, options.weights, false);
    std::vector<double> table(static_cast<std::size_t>(kInputs) * kOutputs);
    double* result = table.data();
    network->getSensitivity(data.rows, data.inputs.data(), &result, options.dither);
    // One line per input with its number first: element i * 2 + j is output j, input i.
    std::vector<double> rows;
    for (int i = 0; i < kInputs; ++i) {
        rows.push_back(i + 1);
        for (int j = 0; j < kOutputs; ++j) rows.push_back(table[static_cast<std::size_t>(i * kOutputs + j)]);
    }
    writeTextOutput(options.output, formatCsv({"input", "output1", "output2"}, rows, 1 + kOutputs));
    return 0;
}

int runInvert(const InvertOptions& options) {
    if (options.wanted.size() != static_cast<std::size_t>(kOutputs))
        throw ToolError("--want takes exactly 2 values, got " + std::to_string(options.wanted.size()));
    Dataset data = loadDataset(options.start, false);
    if (options.row < 0 || options.row > data.rows)
        throw ToolError(options.start.path + ": --row must lie in 1 .. " + std::to_string(data.rows) + ", got " +
                        std::to_string(options.row));
    const int start = options.row == 0 ? data.rows - 1 : options.row - 1;

    // In series mode the search runs in the network's units; the start row's base converts
    // the wanted outputs into them and the result back.
    const double base = data.baseAt(start, 0);
    std::vector<double> wanted = options.wanted;
    for (double& value : wanted) value -= base;

    auto network = makeTrainingNetwork();
    loadForwardWeightsInto(*network, options.weights);
    // The rows before the start row run first, so the search meets the state that row would.
    if (start > 0) {
        std::vector<double> ignored(static_cast<std::size_t>(start) * kOutputs);
        network->getResponse(start, data.inputs.data(), ignored.data());
    }
    std::vector<double> found(kInputs);
    network->getInput(data.inputs.data() + static_cast<std::size_t>(start) * kInputs, wanted.data(),
                      options.tolerance, found.data());
    std::vector<double> reached(kOutputs);
    network->getResponse(1, found.data(), reached.data());
    for (double& value : found) value += base;
    for (double& value : reached) value += base;

    std::vector<std::string> header;
    for (int i = 1; i <= kInputs; ++i) header.push_back("input" + std::to_string(i));
    header.insert(header.end(), {"output1", "output2"});
    std::vector<double> row(found);
    row.insert(row.end(), reached.begin(), reached.end());
    writeTextOutput(options.output, formatCsv(header, row, row.size()));
    char note[200];
    std::snprintf(note, sizeof note, "rnnkit: the input found gives %.6g, %.6g (wanted %.6g, %.6g)\n", reached[0],
                  reached[1], options.wanted[0], options.wanted[1]);
    std::cerr << note;
    return 0;
}

}  // namespace rnnkit::tools
