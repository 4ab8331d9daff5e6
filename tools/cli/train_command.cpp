// rnnkit train: fits the network to a table or a series, with a live progress display,
// and leaves the weights, the best weights, the cost history and a forecast behind.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/csv.h"
#include "cli/model_support.h"
#include "cli/network_handle.h"
#include "cli/output_files.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "cli/tool_error.h"
#include "cli/weight_file_summary.h"
#include "engine/control.h"
#include "forecast/workflow.h"

namespace rnnkit::tools {

namespace {

// network and naive first gather sums of squared errors and become root mean squares at the end;
// rows counts the rows that entered both.
struct ForecastError {
    double network = 0.0;
    double naive = 0.0;
    int rows = 0;
};

// Root mean square errors of the network and of the naive forecast over rows [begin, end),
// for one output, in the data's units; rows without a naive forecast are left out of both.
ForecastError forecastError(const std::vector<double>& actual, const std::vector<double>& predicted,
                            const std::vector<double>& naiveForecast, int begin, int end, int output) {
    ForecastError error;
    for (int r = begin; r < end; ++r) {
        // Values lie row by row with the outputs side by side: row 3, output 1 is element 3 * 2 +
        // 1 = 7.
        std::size_t k = static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(output);
        // NaN marks a row without a naive forecast. Skipping it before either sum keeps both
        // errors over the same rows, so their ratio is a like-for-like comparison.
        if (std::isnan(naiveForecast[k])) continue;
        double network = predicted[k] - actual[k];
        double naive = naiveForecast[k] - actual[k];
        error.network += network * network;
        error.naive += naive * naive;
        ++error.rows;
    }
    // With no usable row both errors stay 0 instead of becoming 0 / 0.
    if (error.rows > 0) {
        error.network = std::sqrt(error.network / error.rows);
        error.naive = std::sqrt(error.naive / error.rows);
    }
    return error;
}

std::string costText(double cost) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6e", cost);
    return text;
}

// An empty crossValidationCosts drops the third column from the header and the lines alike. When
// it is not empty it must be as long as costs, because both are read with the same index.
std::string historyCsv(const std::vector<double>& costs, const std::vector<double>& crossValidationCosts) {
    std::string text = crossValidationCosts.empty() ? "epoch,training_cost\n"
                                                    : "epoch,training_cost,cross_validation_cost\n";
    for (std::size_t e = 0; e < costs.size(); ++e) {
        text += std::to_string(e + 1) + "," + formatNumber(costs[e]);
        if (!crossValidationCosts.empty()) text.append(1, ',').append(formatNumber(crossValidationCosts[e]));
        text += '\n';
    }
    return text;
}

std::string forecastCsv(const Dataset& data, const TrainingSplit& split, const std::vector<double>& actual,
                        const std::vector<double>& predicted) {
    std::string text = "row,line,part,actual1,forecast1,actual2,forecast2,naive1,naive2\n";
    for (int r = 0; r < data.rows; ++r) {
        // The split falls into consecutive ranges: rows before trainBegin are unused, rows up to
        // crossValidationBegin are training, and the rest is cross-validation. With trainBegin 4
        // and crossValidationBegin 84, row indexes 0 to 3 are unused and 4 to 83 are training.
        const char* part = r < split.trainBegin ? "unused" : r < split.crossValidationBegin ? "training"
                                                                                             : "cross-validation";
        std::size_t k = static_cast<std::size_t>(r) * kOutputs;
        text.append(std::to_string(r + 1)).append(1, ',');
        text.append(std::to_string(data.lineNumbers[static_cast<std::size_t>(r)])).append(1, ',').append(part);
        // Writes actual and forecast in pairs, output by output, and the naive columns after them,
        // in the order of the header.
        for (int j = 0; j < kOutputs; ++j) {
            text.append(1, ',').append(formatNumber(actual[k + j]));
            text.append(1, ',').append(formatNumber(predicted[k + j]));
        }
        // A missing naive forecast becomes an empty cell, so each line keeps its nine columns.
        for (int j = 0; j < kOutputs; ++j)
            text.append(1, ',').append(std::isnan(data.naive[k + j]) ? std::string() : formatNumber(data.naive[k + j]));
        text += '\n';
    }
    return text;
}

// The summary goes to standard output; a run whose summary is lost did not do what was asked.
void writeSummary(const std::string& text, const std::string& written) {
    // By the time this runs the files are already in place, so the message names what was written;
    // otherwise the failure would read as if the training were lost.
    try {
        writeTextOutput("", text);
    } catch (const ToolError&) {
        throw ToolError("cannot write the summary to standard output (" + written + " was written)");
    }
}

// A name other than the three listed leaves the choice to the stream: a bar on a terminal, lines
// when standard error goes to a file or pipe. Standard error is tested because both callers draw
// there.
ProgressMode progressMode(const std::string& name) {
    if (name == "bar") return ProgressMode::Bar;
    if (name == "lines") return ProgressMode::Lines;
    if (name == "none") return ProgressMode::None;
    return ::isatty(STDERR_FILENO) ? ProgressMode::Bar : ProgressMode::Lines;
}

}  // namespace

// Table mode: 36 input columns and 2 desired columns, weight files in a folder, as before
// the forecasting component existed (it works on series only).
static int runTrainOnTable(const TrainOptions& options) {
    namespace fs = std::filesystem;
    const int epochsWanted = options.epochs.value_or(300);
    // The option checks, the reading of the table and the split all come before the folder is
    // created, so a mistake found there leaves nothing behind.
    if (epochsWanted <= 0) throw ToolError("--epochs must be at least 1", ExitCode::Usage);
    if (options.bestBy == "validation" || options.bestBy == "final")
        throw ToolError("--best-by " + options.bestBy + " is for series; rows take auto, training or cross-validation",
                        ExitCode::Usage);
    Dataset data = loadTable(options.input.path, true);
    TrainingSplit split = splitForTraining(data.rows, options.crossValidationRows, options.crossValidationFraction);
    const bool crossValidate = split.crossValidationRows > 0;
    if (options.bestBy == "cross-validation" && !crossValidate)
        throw ToolError("--best-by cross-validation needs a cross-validation part (--cv-rows or --cv-fraction)",
                        ExitCode::Usage);
    const std::string outputDir = options.outputDir.value_or(".");

    std::error_code folderError;
    // An existing folder is no error here; only a failure to create one sets folderError.
    fs::create_directories(outputDir, folderError);
    if (folderError) throw ToolError(outputDir + ": cannot create the output folder: " + folderError.message());
    const fs::path folder(outputDir);
    const std::string weightsPath = (folder / "weights.txt").string();
    const std::string bestPath = (folder / "best-weights.txt").string();
    const std::string historyPath = (folder / "cost-history.csv").string();
    const std::string forecastPath = (folder / "forecast.csv").string();
    // All four outputs are reserved before training, so a folder that cannot be written fails at
    // once and not after hours of work. A throw from here until commit removes the temporaries
    // through the destructor.
    OutputFiles outputs;
    const std::string weightsTemporary = outputs.reserve(weightsPath);
    const std::string bestTemporary = outputs.reserve(bestPath);
    outputs.reserve(historyPath);
    outputs.reserve(forecastPath);
    // The limit is tested on the temporary path, because that is the name the network is given
    // below.
    if (bestTemporary.size() > 254)
        throw ToolError(outputDir + ": folder path too long for the best-weights file (254 characters at most)");

    std::ostream& log = std::cerr;
    log << "rnnkit: " << data.rows << " rows: training on " << split.trainRows << " (" << split.trainRows / kExemplarRows
        << " exemplars of " << kExemplarRows << ")";
    if (crossValidate) log << ", cross-validation on the last " << split.crossValidationRows;
    log << "; " << epochsWanted << " epochs\n";
    if (split.dropped > 0)
        log << "rnnkit: dropped the oldest " << split.dropped << " row(s) so that the training rows are a multiple of "
            << kExemplarRows << "\n";

    auto network = makeTrainingNetwork();
    if (options.seed) {
        // Seeding must come before the weights are drawn, or the seed would not decide them.
        // Without a seed the weights stay as makeTrainingNetwork left them.
        network->seedRandom(static_cast<unsigned>(*options.seed));
        network->randomizeWeights();
    }
    bool shared = options.normalization == "shared";
    // Lag windows hold one quantity, so one scale keeps a value meaning the same in every lag.
    network->setNormalizeInputByChannel(shared ? 0 : 1);
    network->setNormalizeOutputByChannel(shared ? 0 : 1);
    network->setCrossValidationEnabled(crossValidate ? 1 : 0);
    // "auto" judges by cross-validation when there is such a part and by training cost otherwise.
    // "cross-validation" without a part was refused above, so a false value here means there are
    // rows to judge by.
    bool bestByTraining = options.bestBy == "training" || (options.bestBy == "auto" && !crossValidate);
    network->setSaveBestWeightsForTraining(bestByTraining ? 1 : 0);
    // The network writes its best weights to the temporary path, so an earlier best-weights.txt
    // survives until commit.
    network->setBestWeightsPathName(bestTemporary.c_str());
    network->setSaveBestWeightsEnabled(1);

    ProgressDisplay display(log, progressMode(options.progress));
    TrainingNetwork* observed = network.get();
    // The observer holds a reference to display and a plain pointer to the network, and is taken
    // off again once train returns. The signal handler only sets a flag; this is where the flag
    // becomes a request to stop, looked at each time the network reports progress.
    network->epochObserver = [&display, observed](const EpochProgress& progress) {
        display.update({progress.epoch, progress.epochs, progress.cost, progress.crossValidationCost,
                        progress.crossValidated},
                       progress.epoch, progress.epochs);
        if (stopSignal() != 0) observed->control->setStopRequested(true);
    };
    // Turns row numbers into offsets: with trainBegin 10, training starts at element 10 * 36 = 360
    // of the inputs and 10 * 2 = 20 of the desired values. Without a cross-validation part the row
    // count passed for it is 0.
    const std::size_t trainAt = static_cast<std::size_t>(split.trainBegin);
    const std::size_t crossAt = static_cast<std::size_t>(split.crossValidationBegin);
    int answer = network->train(epochsWanted, split.trainRows, data.inputs.data() + trainAt * kInputs,
                                data.desired.data() + trainAt * kOutputs, split.crossValidationRows,
                                data.inputs.data() + crossAt * kInputs, data.desired.data() + crossAt * kOutputs);
    display.finish();
    network->epochObserver = nullptr;
    // The message names the final path, since the temporary name would mean nothing to the user.
    if (answer == 2) throw ToolError(bestPath + ": the best weights could not be written");
    if (answer != 0) throw ToolError("training failed (answer " + std::to_string(answer) + ")");

    // After a stop this can be less than epochsWanted, so the cost vectors are sized from it and
    // not from the option. The getters fill bare pointers and need that room beforehand. Without
    // cross-validation the second vector stays empty, which tells historyCsv to leave its column
    // out.
    int epochsTrained = 0;
    network->getNumberOfEpochsTrained(&epochsTrained);
    std::vector<double> costs(static_cast<std::size_t>(epochsTrained));
    std::vector<double> crossValidationCosts(crossValidate ? costs.size() : 0);
    if (epochsTrained > 0) {
        network->getCostData(costs.data());
        if (crossValidate) network->getCrossValidationCostData(crossValidationCosts.data());
    }
    if (network->saveWeights(weightsTemporary.c_str()) != 0) throw ToolError(weightsPath + ": cannot write");
    // saveWeights filled the file from outside OutputFiles, so it has to be marked; commit would
    // otherwise discard it.
    outputs.markWritten(weightsPath);
    std::error_code sizeError;
    // The file exists from the moment it was reserved, so its size and not its presence tells
    // whether best weights were saved. file_size answers a huge value on error, hence the second
    // test.
    const bool bestWritten = fs::file_size(bestTemporary, sizeError) > 0 && !sizeError;
    if (bestWritten) outputs.markWritten(bestPath);
    double bestCost = 0.0;
    int bestEpoch = 0;
    network->getBestCost(&bestCost);
    network->getEpochOfBestCost(&bestEpoch);

    // Forecast with the weights a user would keep: a fresh network runs every row in order.
    auto recall = makeRecallNetwork();
    // Reads the temporary file because nothing is at its final path before commit. A weight file
    // that cannot be loaded back therefore throws while the earlier outputs are still in place.
    loadWeightsInto(*recall, bestWritten ? bestTemporary : weightsTemporary, false);
    std::vector<double> responses(static_cast<std::size_t>(data.rows) * kOutputs);
    recall->getResponse(data.rows, data.inputs.data(), responses.data());
    // Responses and desired values go through the same conversion, so the forecast table and the
    // errors compare them in the same units.
    const std::vector<double> predicted = inDataUnits(data, responses);
    const std::vector<double> actual = inDataUnits(data, data.desired);

    outputs.write(historyPath, historyCsv(costs, crossValidationCosts));
    outputs.write(forecastPath, forecastCsv(data, split, actual, predicted));
    // The last step that can replace files. The temporary paths are finished after it, so later
    // reads must use the final ones.
    outputs.commit();

    std::ostringstream out;
    if (stopSignal() != 0) out << "Stopped by signal " << stopSignal() << " after " << epochsTrained << " epoch(s).\n";
    out << "Epochs trained: " << epochsTrained << " of " << epochsWanted << "\n";
    // After zero epochs there is no last cost to read, and back() on an empty vector is undefined.
    if (!costs.empty()) {
        out << "Final cost:     training " << costText(costs.back());
        if (crossValidate) out << ", cross-validation " << costText(crossValidationCosts.back());
        out << "\n";
    }
    if (bestWritten)
        out << "Best cost:      " << costText(bestCost) << " (" << (bestByTraining ? "training" : "cross-validation")
            << ") at epoch " << bestEpoch << "\n";
    else
        out << "Best cost:      none recorded; best-weights.txt not written, the forecast uses the final weights\n";
    bool finite = true;
    // Looks at the whole history, because a run can pass through a non-finite cost and still end
    // on a finite one.
    for (double cost : costs) finite = finite && std::isfinite(cost);
    if (!finite) out << "Warning: some epoch costs are not finite; the training diverged\n";

    // Training can diverge in the recurrent first layer; the update then zeroes the weights
    // that are not finite and the network goes on through its other links.
    WeightFileSummary saved = readWeightFileSummary(bestWritten ? bestPath : weightsPath);
    describeMemory(out, *recall, "The network");
    if (!saved.nonFinite.empty()) {
        out << "Note: part of the training diverged (non-finite values in";
        for (std::size_t k = 0; k < saved.nonFinite.size(); ++k) out << (k ? ", " : " ") << saved.nonFinite[k].first;
        out << "); the weights that became non-finite were zeroed\n";
    }
    // Scores the rows held back from training when there are any, and the training rows otherwise.
    // With 100 rows and crossValidationBegin 80, row indexes 80 to 99 are scored.
    const int begin = crossValidate ? split.crossValidationBegin : split.trainBegin;
    const int end = crossValidate ? data.rows : split.crossValidationBegin;
    out << "Forecast error on the " << (crossValidate ? "cross-validation" : "training") << " part (RMSE, "
        << (bestWritten ? "best" : "final") << " weights, against the naive last-value forecast):\n";
    for (int j = 0; j < kOutputs; ++j) {
        ForecastError error = forecastError(actual, predicted, data.naive, begin, end, j);
        char line[160];
        // A ratio below 1 means the network beats repeating the last value: 0.8 against 1.0 prints
        // 0.800. A naive error of 0 prints a ratio of 0 instead of dividing by it.
        std::snprintf(line, sizeof line, "  output %d: network %.6g, last value %.6g, ratio %.3f (%d rows)\n", j + 1,
                      error.network, error.naive, error.naive > 0.0 ? error.network / error.naive : 0.0, error.rows);
        out << line;
    }
    out << "Wrote " << weightsPath << (bestWritten ? ", " + bestPath : std::string()) << ", " << historyPath << ", "
        << forecastPath << "\n";
    writeSummary(out.str(), outputDir);
    // A stopped run has saved its files like a full one; only the exit status and the summary's
    // first line tell them apart.
    return stopSignal() != 0 ? exitStatusForSignal(stopSignal()) : 0;
}

}  // namespace rnnkit::tools

namespace rnnkit::tools {

namespace {

// Series mode: the forecasting component trains, evaluates and writes the model folder;
// the program passes on the options given, shows progress and prints the summary.
int runTrainOnSeries(const TrainOptions& options) {
    // Options that belong to table mode are refused here, so that a split the user asked for is
    // not silently ignored.
    if (options.crossValidationRows || options.crossValidationFraction)
        throw ToolError("--cv-rows and --cv-fraction are for rows; a series takes --validation-fraction and "
                        "--test-fraction",
                        ExitCode::Usage);
    // Table mode falls back to the current folder; a series run has no default and must be told
    // where its model goes.
    if (!options.outputDir) throw ToolError("train --series needs -o DIR, the model folder to write", ExitCode::Usage);
    if (options.outputDir->empty()) throw ToolError("-o: an empty path names no model folder", ExitCode::Usage);
    // Starts from the series options as given and adds only what the user set, so the component's
    // own defaults hold for the rest. "auto" is left out for the same reason.
    nlohmann::json given = options.input.given;
    if (options.epochs) given["epochs"] = *options.epochs;
    if (options.seed) given["seed"] = *options.seed;
    if (options.normalization != "auto") given["normalization"] = options.normalization;
    if (options.bestBy == "training")
        throw ToolError("--best-by training is for rows; a series takes validation or final", ExitCode::Usage);
    // "validation" and "cross-validation" both arrive as "validation"; "training" has been refused
    // just above.
    if (options.bestBy != "auto") given["best-by"] = options.bestBy == "final" ? "final" : "validation";
    const forecast::Settings settings = forecast::settingsFromJson(given.dump());
    // Settings are validated before the folder is resolved and training starts.
    forecast::validateSettings(settings);
    const std::string folder = modelFolderTarget(*options.outputDir);
    // The component trains without a warm-up then; said, so a mistyped figure is not missed.
    std::string warmUpNote;
    // A warm-up of 50 with 50 epochs triggers the note, 49 does not. The text is kept because it
    // is shown twice: now on standard error and again in the summary.
    if (settings.warmUp > 0 && settings.warmUp >= settings.epochs)
        warmUpNote = "warm-up " + std::to_string(settings.warmUp) + " is not below epochs " +
                     std::to_string(settings.epochs) + ": there is no warm-up, every epoch is validated";
    if (!warmUpNote.empty()) std::cerr << "rnnkit: note: " << warmUpNote << "\n";

    ProgressDisplay display(std::cerr, progressMode(options.progress));
    // Holds the latest epoch reported by each member, at index member - 1.
    std::vector<int> epochsDone;
    auto progress = [&](const forecast::TrainProgress& step) {
        // Members train side by side: the line shows the member that reported, the bar and
        // the time left the whole run.
        epochsDone.resize(static_cast<std::size_t>(step.members), 0);
        epochsDone[static_cast<std::size_t>(step.member - 1)] = step.epoch;
        long done = 0;
        // Three members of 300 epochs standing at 120, 90 and 0 give 210 done of 900.
        for (int epochs : epochsDone) done += epochs;
        ProgressLine line{step.epoch, step.epochs, step.trainingCost, step.validationCost, step.validated};
        line.member = step.member;
        line.members = step.members;
        display.update(line, done, static_cast<long>(step.epochs) * step.members);
        // Returning true asks the component to stop. It is looked at with each report, so a signal
        // takes effect at the next one.
        return stopSignal() != 0;
    };
    forecast::TrainResult result = forecast::trainModel(options.input.path, folder, settings, progress);
    display.finish();

    std::ostringstream out;
    if (stopSignal() != 0)
        out << "Stopped by signal " << stopSignal() << (result.stopped ? " after the current epoch" : "")
            << (result.folder == folder ? "; the model folder holds what was trained.\n"
                                        : "; the earlier model was left as it was.\n");
    if (!warmUpNote.empty()) out << "Note: " << warmUpNote << "\n";
    out << result.summary;
    // Ends the component's summary with a newline only if it lacks one, so the member lines start
    // on their own line without a blank one between.
    if (!result.summary.empty() && result.summary.back() != '\n') out << "\n";
    // Said for every member, alive or not; the summary above explains a death.
    for (const forecast::MemberOutcome& member : result.metrics.members) {
        auto state = [](const forecast::LayerState& layer) {
            return std::string(layer.alive() ? "alive" : "DEAD") + " (" + std::to_string(layer.nonZero) + " of " +
                   std::to_string(layer.weights) + " weights non-zero)";
        };
        out << "Member " << member.number << " (seed " << member.seed << "): first layer (hidden1Synapse) "
            << state(member.hidden1) << "; recurrent loop (recurrentSynapse) " << state(member.recurrent) << "\n";
    }
    writeSummary(out.str(), *options.outputDir);
    return stopSignal() != 0 ? exitStatusForSignal(stopSignal()) : 0;
}

}  // namespace

// The only entry for both modes. Without a series, options meant for one are refused before the
// table path starts.
int runTrain(const TrainOptions& options) {
    if (options.input.series) return runTrainOnSeries(options);
    refuseSeriesOptionsWithoutSeries(options.input);
    return runTrainOnTable(options);
}

}  // namespace rnnkit::tools
