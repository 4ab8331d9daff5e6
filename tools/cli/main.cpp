// The rnnkit command-line program: train, recall, sensitivity, invert and info over the
// one fixed network of the library.
#include <CLI/CLI.hpp>

#include <iostream>
#include <limits>
#include <new>

#include "cli/commands.h"
#include "cli/tool_error.h"
#include "rnnkit.h"

namespace {

using namespace rnnkit::tools;

void addInputOptions(CLI::App& command, InputOptions& input, const std::string& what) {
    command.add_option("input", input.path, what)->required()->check(CLI::ExistingFile);
    auto* series = command.add_flag("--series", input.series,
                                    "Read one column as a time series and build the rows from it: 36 consecutive "
                                    "values as inputs, the next two as desired outputs");
    command.add_option("--column", input.column, "Series column, by header name or 1-based number (default: last)")
        ->needs(series);
    command
        .add_option_function<std::string>(
            "--transform",
            [&input](const std::string& name) {
                input.transform = name == "level" ? SeriesTransform::Level : SeriesTransform::Change;
            },
            "Series mode: 'change' (default) feeds every window and its targets as differences from the "
            "window's newest value and adds it back to the outputs; 'level' feeds the values")
        ->check(CLI::IsMember({"change", "level"}))
        ->needs(series);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"rnnkit: train and run the library's recurrent network (36 inputs, 2 outputs) from the shell"};
    app.require_subcommand(1);
    // One line per failure, like every other error of the program.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "rnnkit: error: " + std::string(error.what()) + " (see rnnkit --help)\n";
    });
    app.set_version_flag("--version", std::to_string(RNNKIT_VERSION_MAJOR) + "." + std::to_string(RNNKIT_VERSION_MINOR) +
                                          "." + std::to_string(RNNKIT_VERSION_PATCH) + " (interface " +
                                          std::to_string(RNNKIT_INTERFACE_VERSION) + ")");

    TrainOptions train;
    auto* trainCommand = app.add_subcommand(
        "train", "Train on a CSV of rows (36 inputs, then 2 desired outputs; header optional) or on a series");
    addInputOptions(*trainCommand, train.input, "CSV file with the training rows or the series");
    trainCommand->add_option("-e,--epochs", train.epochs, "Epochs to train")->capture_default_str()
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    auto* cvRows = trainCommand->add_option("--cv-rows", train.crossValidationRows,
                                            "Hold out this many of the newest rows for cross validation");
    trainCommand->add_option("--cv-fraction", train.crossValidationFraction,
                             "Hold out this fraction of the newest rows for cross validation")
        ->excludes(cvRows);
    trainCommand->add_option("-o,--output-dir", train.outputDir,
                             "Folder for weights.txt, best-weights.txt, cost-history.csv and forecast.csv")
        ->capture_default_str();
    trainCommand->add_option("--seed", train.seed, "Seed of the random weights (default: the clock)");
    trainCommand->add_option("--progress", train.progress, "Progress display: auto, bar, lines or none")
        ->capture_default_str()->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
    trainCommand->add_option("--best-by", train.bestBy,
                             "Which cost picks the best weights: auto (cross-validation when there is a part "
                             "for it), training or cross-validation")
        ->capture_default_str()->check(CLI::IsMember({"auto", "training", "cross-validation"}));
    trainCommand->add_option("--normalization", train.normalization,
                             "Automatic scaling: auto (shared in series mode, per-channel otherwise), shared or "
                             "per-channel")
        ->capture_default_str()->check(CLI::IsMember({"auto", "shared", "per-channel"}));

    RecallOptions recall;
    auto* recallCommand = app.add_subcommand("recall", "Run rows through trained weights and write the 2 outputs");
    recallCommand->add_option("weights", recall.weights, "Weight file")->required()->check(CLI::ExistingFile);
    addInputOptions(*recallCommand, recall.input, "CSV file with 36 input columns (38 with desired outputs also works)");
    recallCommand->add_option("-o,--output", recall.output, "Output CSV (default: standard output)");

    SensitivityOptions sensitivity;
    auto* sensitivityCommand = app.add_subcommand(
        "sensitivity", "Sum of |output change| per input when each input is raised by the dither (36 x 2 table)");
    sensitivityCommand->add_option("weights", sensitivity.weights, "Weight file")->required()
        ->check(CLI::ExistingFile);
    addInputOptions(*sensitivityCommand, sensitivity.input, "CSV file with the rows to analyse");
    sensitivityCommand->add_option("-d,--dither", sensitivity.dither, "Change added to one input, in network units")
        ->capture_default_str();
    sensitivityCommand->add_option("-o,--output", sensitivity.output, "Output CSV (default: standard output)");

    InvertOptions invert;
    auto* invertCommand = app.add_subcommand(
        "invert", "Search for the input row that gives the wanted outputs, starting from a row of a CSV file");
    invertCommand->add_option("weights", invert.weights, "Weight file")->required()->check(CLI::ExistingFile);
    addInputOptions(*invertCommand, invert.start, "CSV file holding the start row");
    invertCommand->add_option("--row", invert.row, "1-based data row to start from (default: the last)");
    invertCommand->add_option("-w,--want", invert.wanted, "The 2 wanted outputs, e.g. --want 120,130")
        ->required()->delimiter(',')->expected(2);
    invertCommand->add_option("-t,--tolerance", invert.tolerance,
                              "Stop when an iteration changes the inputs by at most this much in all")
        ->capture_default_str();
    invertCommand->add_option("-o,--output", invert.output, "Output CSV (default: standard output)");

    InfoOptions info;
    auto* infoCommand = app.add_subcommand("info", "Describe a weight file: version, records, normalization, best cost");
    infoCommand->add_option("weights", info.weights, "Weight file")->required()->check(CLI::ExistingFile);
    infoCommand->add_flag("--channels", info.channels, "List the normalization pair of every channel");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error);
    }

    try {
        if (trainCommand->parsed()) return runTrain(train);
        if (recallCommand->parsed()) return runRecall(recall);
        if (sensitivityCommand->parsed()) return runSensitivity(sensitivity);
        if (invertCommand->parsed()) return runInvert(invert);
        if (infoCommand->parsed()) return runInfo(info);
    } catch (const ToolError& error) {
        std::cerr << "rnnkit: error: " << error.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "rnnkit: error: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "rnnkit: error: " << error.what() << "\n";
        return 1;
    }
    return 1;
}
