// rnnkit invert: the input row that gives the wanted outputs, reported with the outputs the
// row really gives when it is fed back as a row (a window, in series mode).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/model_support.h"
#include "cli/network_handle.h"
#include "cli/tool_error.h"
#include "forecast/forecaster.h"

namespace rnnkit::tools {

namespace {

constexpr int kProjectionRounds = 20;

// 1% of the span the output can reach (tanh's -1 .. 1 through the output scaling), in data units.
std::vector<double> defaultAccept(const RecallNetwork& network) {
    std::vector<double> accept(kOutputs, 0.02);
    if (network.outputNormalized)
        for (int j = 0; j < kOutputs; ++j)
            if (network.outputScale[static_cast<std::size_t>(j)] != 0.0)
                accept[static_cast<std::size_t>(j)] = 0.02 / std::fabs(network.outputScale[static_cast<std::size_t>(j)]);
    return accept;
}

int startRow(const InvertOptions& options, int rows) {
    if (options.row < 0 || options.row > rows)
        throw ToolError(options.start.path + ": --row must lie in 1 .. " + std::to_string(rows) + ", got " +
                            std::to_string(options.row),
                        ExitCode::Usage);
    return options.row == 0 ? rows - 1 : options.row - 1;
}

struct Found {
    std::vector<double> row;      // 36 values in data units
    std::vector<double> reached;  // what the model gives for that row, data units
    std::vector<double> accept;
    std::string series;           // the column used, in series mode
};

// Series mode. The search runs on member 1 in network units; with the change transform a
// window's newest input is 0 by construction, which the search does not keep, so the row is
// shifted back onto that form and searched again until it holds. A hybrid model's outputs are
// the autoregression's forecast of the row plus the network's: the network is asked for what
// the autoregression of the row last found leaves, again until the row holds still.
Found searchSeries(const InvertOptions& options) {
    SeriesRows rows = loadSeriesRows(options.model, options.start);
    const int start = startRow(options, rows.windows.rows);
    const bool change = rows.model.manifest.transform == forecast::Transform::Change;
    std::vector<double> x(rows.windows.inputs.begin() + static_cast<std::ptrdiff_t>(start) * kInputs,
                          rows.windows.inputs.begin() + static_cast<std::ptrdiff_t>(start + 1) * kInputs);
    double base = rows.windows.base[static_cast<std::size_t>(start)];
    Found result;
    for (int round = 0; round < kProjectionRounds; ++round) {
        auto network = forecast::openMemberForSearch(rows.model, 0);
        if (round == 0) result.accept = defaultAccept(*network);
        if (start > 0) {
            std::vector<double> ignored(static_cast<std::size_t>(start) * kOutputs);
            network->getResponse(start, rows.windows.inputs.data(), ignored.data());
        }
        // The network sees the series with its season taken out: so are the wanted outputs.
        const forecast::SeasonalAdjustment& adjustment = rows.model.manifest.adjustment;
        std::vector<double> wanted = {adjustment.adjust(options.wanted[0], start + kInputs) - base,
                                      adjustment.adjust(options.wanted[1], start + kInputs + 1) - base};
        const std::vector<double> before = x;
        if (rows.model.manifest.hybrid) {
            std::vector<double> window(x);
            for (double& value : window) value += base;
            for (int j = 0; j < kOutputs; ++j)
                wanted[static_cast<std::size_t>(j)] -= rows.model.manifest.hybridAr.forecast(window.data(), j) - base;
        }
        std::vector<double> found(kInputs);
        network->getInput(x.data(), wanted.data(), options.tolerance, found.data());
        const double shift = change ? found[kInputs - 1] : 0.0;
        for (int i = 0; i < kInputs; ++i) x[static_cast<std::size_t>(i)] = found[static_cast<std::size_t>(i)] - shift;
        base += shift;
        const double still = std::max(options.tolerance, 1e-12 * (1.0 + std::fabs(base)));
        double moved = std::fabs(shift);
        if (rows.model.manifest.hybrid)
            for (int i = 0; i < kInputs; ++i)
                moved = std::max(moved, std::fabs(x[static_cast<std::size_t>(i)] + shift - before[static_cast<std::size_t>(i)]));
        if (moved <= still) break;
    }
    result.row = x;
    for (double& value : result.row) value += base;
    // fed holds the row in network units; what is written is in the series' own.
    std::vector<double> networkRow = result.row;
    for (int i = 0; i < kInputs; ++i)
        result.row[static_cast<std::size_t>(i)] = rows.model.manifest.adjustment.restore(networkRow[static_cast<std::size_t>(i)], start + i);

    // The model's answer to the rows before the start and then the row found, as recall would give it.
    forecast::LagWindows fed;
    fed.rows = start + 1;
    fed.inputs.assign(rows.windows.inputs.begin(), rows.windows.inputs.begin() + static_cast<std::ptrdiff_t>(start) * kInputs);
    fed.base.assign(rows.windows.base.begin(), rows.windows.base.begin() + start);
    const double newest = change ? networkRow[kInputs - 1] : 0.0;
    for (double value : networkRow) fed.inputs.push_back(value - newest);
    fed.base.push_back(newest);
    std::vector<double> outputs = forecast::recallWindows(rows.model, fed);
    result.reached.assign(outputs.end() - kOutputs, outputs.end());
    result.series = describeSeries(rows.series) + ", window " + std::to_string(start + 1);
    return result;
}

// Table mode: a weight file and rows of 36 inputs.
Found searchTable(const InvertOptions& options) {
    refuseSeriesOptionsWithoutSeries(options.start);
    Dataset data = loadTable(options.start.path, false);
    const int start = startRow(options, data.rows);
    const std::size_t before = static_cast<std::size_t>(start) * kInputs;
    Found result;
    {
        auto network = makeTrainingNetwork();
        loadForwardWeightsInto(*network, options.model);
        result.accept = defaultAccept(*network);
        // The rows before the start row run first, so the search meets the state that row would.
        if (start > 0) {
            std::vector<double> ignored(static_cast<std::size_t>(start) * kOutputs);
            network->getResponse(start, data.inputs.data(), ignored.data());
        }
        result.row.resize(kInputs);
        network->getInput(data.inputs.data() + before, options.wanted.data(), options.tolerance, result.row.data());
    }
    // A fresh network gives what recall would: the rows before, then the row found.
    auto recall = makeRecallNetwork();
    loadWeightsInto(*recall, options.model, false);
    std::vector<double> fed(data.inputs.begin(), data.inputs.begin() + static_cast<std::ptrdiff_t>(before));
    fed.insert(fed.end(), result.row.begin(), result.row.end());
    std::vector<double> outputs(static_cast<std::size_t>(start + 1) * kOutputs);
    recall->getResponse(start + 1, fed.data(), outputs.data());
    result.reached.assign(outputs.end() - kOutputs, outputs.end());
    return result;
}

std::string text(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.6g", value);
    return buffer;
}

}  // namespace

int runInvert(const InvertOptions& options) {
    if (options.wanted.size() != static_cast<std::size_t>(kOutputs))
        throw ToolError("--want takes exactly 2 values, got " + std::to_string(options.wanted.size()), ExitCode::Usage);
    for (double value : options.wanted)
        if (!std::isfinite(value)) throw ToolError("--want takes 2 finite numbers", ExitCode::Usage);
    if (!(std::isfinite(options.tolerance) && options.tolerance >= 0.0))
        throw ToolError("--tolerance must be a finite number, 0 or more", ExitCode::Usage);
    if (options.accept && !(std::isfinite(*options.accept) && *options.accept > 0.0))
        throw ToolError("--accept must be a finite number above 0", ExitCode::Usage);

    Found found = usesSeriesModel(options.model, options.start) ? searchSeries(options) : searchTable(options);
    double worst = 0.0;
    bool missed = false;
    for (int j = 0; j < kOutputs; ++j) {
        const std::size_t k = static_cast<std::size_t>(j);
        const double miss = std::fabs(found.reached[k] - options.wanted[k]);
        worst = std::max(worst, miss);
        missed = missed || !(miss <= options.accept.value_or(found.accept[k]));
    }
    const std::string gives = "the row found gives " + text(found.reached[0]) + ", " + text(found.reached[1]) +
                              " (wanted " + text(options.wanted[0]) + ", " + text(options.wanted[1]) + ")";
    if (missed && !options.allowMiss)
        throw ToolError(gives + ": a miss of " + text(worst) + ", more than " +
                            (options.accept ? "--accept" : "1% of the output's range") +
                            "; nothing written (--allow-miss writes it)",
                        ExitCode::Missed);

    std::vector<std::string> header;
    for (int i = 1; i <= kInputs; ++i) header.push_back("input" + std::to_string(i));
    header.insert(header.end(), {"output1", "output2"});
    std::vector<double> row(found.row);
    row.insert(row.end(), found.reached.begin(), found.reached.end());
    writeOutput(options.output, formatCsv(header, row, row.size()));
    if (!found.series.empty()) std::cerr << "rnnkit: " << found.series << "\n";
    std::cerr << "rnnkit: " << gives << (missed ? ", a miss accepted by --allow-miss" : "") << "\n";
    return 0;
}

}  // namespace rnnkit::tools
