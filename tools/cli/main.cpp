// The rnnkit command-line program: train, forecast, recall, sensitivity, invert and info over
// the one fixed network of the library. It parses arguments, converts and shows progress;
// series work happens in the forecasting component below it.
#include <CLI/CLI.hpp>

#include <iostream>
#include <limits>
#include <sstream>
#include <new>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/option_suggestion.h"
#include "cli/output_files.h"
#include "cli/signals.h"
#include "cli/tool_error.h"
#include "forecast/forecast_error.h"
#include "forecast/limits.h"
#include "forecast/settings.h"
#include "rnnkit.h"

namespace {

using namespace rnnkit::tools;

// An option that goes into the given settings only when the user gives it, under its long
// name, so every default stays in the forecasting component.
template <class T>
CLI::Option* addGiven(CLI::App& command, const std::string& names, nlohmann::json& given, const std::string& key,
                      const std::string& help) {
    // The key is copied into the callback because the caller's string may be a temporary, while
    // the settings object is held by reference and must outlive the parse. The parser runs an
    // option's checks and converts the text to T before it calls this, so the object receives a
    // typed JSON value: --horizon 24 becomes {"horizon": 24}, a number and not text. The option is
    // returned so that a caller can chain a check onto it.
    return command.add_option_function<T>(
        names, [&given, key](const T& value) { given[key] = value; }, help);
}

// A default of the forecasting component as help text: the defaults live there only.
template <typename T>
std::string shown(T value) {
    // A stream keeps the help short: 0.2 stays 0.2, where std::to_string would give 0.200000. A
    // bool would come out as 1 or 0, so a setting with two named choices has to pick its word
    // itself, as --output-scaling does.
    std::ostringstream text;
    text << value;
    return text.str();
}

// Only --series is kept as a plain flag; the other options land in input.given. The split matters
// later: refuseSeriesOptionsWithoutSeries takes a filled object without the flag as series options
// typed for a table file, so an option added through addGiven counts as a series option.
CLI::Option* addSeriesReadOptions(CLI::App& command, InputOptions& input) {
    auto* series = command.add_flag("--series", input.series,
                                    "Read one column as a time series: every window of 36 consecutive values is a row "
                                    "of inputs, the next two values its targets (implied by a model folder)");
    addGiven<std::string>(command, "--column", input.given, "column",
                          "Series column, by header name (any case) or 1-based number (default: the last numeric "
                          "column; a model folder's own column)");
    addGiven<std::string>(command, "--date-column", input.given, "date-column",
                          "Column of dates or times, by name or number, or 'none' (default: detected)");
    addGiven<std::string>(command, "--delimiter", input.given, "delimiter",
                          "Cell delimiter: ',', ';' or 'tab' (default: detected)");
    // The word is matched as written, case included, so --missing Drop is turned down while
    // parsing, before any data is read. The column and delimiter options carry no such check and
    // their text goes on as typed.
    addGiven<std::string>(command, "--missing", input.given, "missing",
                          "Gaps inside the series (empty, NA, NaN, null, N/A, #N/A or '-' cells, skipped dates): "
                          "'interpolate' fills them linearly, 'drop' leaves them out, 'refuse' stops (default: "
                          "interpolate; a model's own); gaps at the ends are dropped")
        ->check(CLI::IsMember({"interpolate", "drop", "refuse"}));
    return series;
}

// Unlike the model argument, the path gets no existence check here, because "-" stands for
// standard input and names no file.
void addInput(CLI::App& command, InputOptions& input, const std::string& what) {
    command.add_option("input", input.path, what + " ('-': standard input)")->required();
    addSeriesReadOptions(command, input);
    addGiven<std::string>(command, "--transform", input.given, "transform",
                          "Series: 'change' feeds every window as differences from its newest value (added back to "
                          "the outputs), 'level' the values themselves (default: change; a model's own)")
        ->check(CLI::IsMember({"change", "level"}));
}

// The parser fills positional arguments in the order they were added, so a command taking both
// must call this before addInput to read "forecast MODEL DATA". The check lets folders and files
// through alike; usesSeriesModel tells them apart later.
void addModel(CLI::App& command, std::string& model) {
    command.add_option("model", model, "Model folder (from train --series), or a weight file")->required()
        ->check(CLI::ExistingPath);
}

void addFooter(CLI::App& command) { command.footer(kExitCodeTable); }

// One line on the standard error stream per refusal (settings give them all at once); a stop
// signal wins over the failure it caused (a read of standard input cut short by Ctrl-C, say).
int fail(const std::string& message, int status) {
    if (stopSignal() != 0) {
        std::cerr << "rnnkit: stopped by signal " << stopSignal() << "; nothing was written\n";
        return exitStatusForSignal(stopSignal());
    }
    // Splitting at the newlines gives each refusal its own prefix: a message of two lines prints
    // two error lines. An empty message prints nothing, but the status is still returned.
    std::istringstream lines(message);
    std::string line;
    while (std::getline(lines, line)) std::cerr << "rnnkit: error: " << line << "\n";
    return status;
}

// " (did you mean --epochs?)" for the first argument the parser left over that is near a name
// it knows: the options of the command given, or the commands when none was.
std::string suggestionFor(const CLI::App& app) {
    // Without a filter this lists just the commands recognised on the command line, so it is empty
    // when the command itself was mistyped or left out.
    const std::vector<CLI::App*> commands = app.get_subcommands();
    std::vector<std::string> known;
    if (commands.empty()) {
        // Passing a filter changes what the call walks through: the registered commands instead of
        // the parsed ones. A filter that accepts everything therefore gives the full list of names
        // to compare with.
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
            known.push_back(command->get_name());
    }
    // With no command recognised, the program's own options such as --version join the command
    // names as candidates. Otherwise the candidates are the options of the chosen command alone,
    // so an option that only train has is not offered to a user of forecast.
    const CLI::App& command = commands.empty() ? app : *commands.front();
    for (const CLI::Option* option : command.get_options()) {
        // The parser stores names without dashes while leftover arguments keep theirs, so the
        // dashes go back on before comparing: "epochs" becomes "--epochs".
        for (const std::string& name : option->get_lnames()) known.push_back("--" + name);
        for (const std::string& name : option->get_snames()) known.push_back("-" + name);
    }
    // The true makes the list include what the chosen command left over; an unknown option typed
    // after a command is kept there and the top level alone would miss it. The first argument with
    // a near name ends the search, so at most one suggestion is printed.
    for (const std::string& typed : app.remaining(true)) {
        const std::string nearest = nearestName(typed, known);
        if (!nearest.empty()) return " (did you mean " + nearest + "?)";
    }
    return "";
}

}  // namespace

// Options are bound first, then parsed, then one command runs. The parser keeps references to the
// option structs below, so they are locals of main that live through the parse; moving one into a
// narrower scope would leave its options writing into a dead object.
int main(int argc, char** argv) {
    CLI::App app{"rnnkit: train and run the library's recurrent network (36 inputs, 2 outputs) from the shell"};
    // A missing command becomes a parse error here, so the dispatch after the parse can count on
    // one having been chosen.
    app.require_subcommand(1);
    addFooter(app);
    // One line per failure, like every other error of the program.
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "rnnkit: error: " + std::string(error.what()) + " (see rnnkit --help)\n";
    });
    app.set_version_flag("--version", std::to_string(RNNKIT_VERSION_MAJOR) + "." + std::to_string(RNNKIT_VERSION_MINOR) +
                                          "." + std::to_string(RNNKIT_VERSION_PATCH) + " (interface " +
                                          std::to_string(RNNKIT_INTERFACE_VERSION) + ")");

    // Read for the help texts only. None of its values are copied into the given settings, so an
    // option the user leaves out stays absent there and can be told from one typed with its
    // default value.
    const rnnkit::forecast::Settings defaults;
    TrainOptions train;
    auto* trainCommand = app.add_subcommand(
        "train", "Train on a series (--series: writes a model folder) or on a CSV of rows (36 inputs, then 2 desired "
                 "outputs; writes weight files)");
    addInput(*trainCommand, train.input, "CSV file with the series or the training rows");
    // Stored in the train options and not among the given settings, since it applies to rows as
    // well as to a series; refuseSeriesOptionsWithoutSeries therefore does not see it. Zero and
    // negative counts stop at the parser.
    trainCommand->add_option("-e,--epochs", train.epochs, "Epochs to train (default: " + shown(defaults.epochs) + " for a series, " + shown(defaults.warmUp) +
                                 " of them warm-up; 300 for rows)")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()));
    // The bounds are long long because 4294967295, the largest unsigned 32-bit value, does not fit
    // a signed 32-bit int. Both ends are accepted, so 0 is a seed like another and does not mean
    // "draw one".
    trainCommand->add_option("--seed", train.seed, "Seed of the random weights (default: drawn, kept in the manifest)")
        ->check(CLI::Range(0LL, 4294967295LL));
    trainCommand->add_option("-o,--output-dir", train.outputDir,
                             "Series: the model folder, written as a whole. Rows: the folder for weights.txt, "
                             "best-weights.txt, cost-history.csv and forecast.csv (default: .)");
    // capture_default_str copies the current value of train.progress into the help, so the struct
    // must already hold its default when this line runs.
    trainCommand->add_option("--progress", train.progress, "Progress display: auto, bar, lines or none")
        ->capture_default_str()->check(CLI::IsMember({"auto", "bar", "lines", "none"}));
    // The list joins the words of both kinds of training, because an option's check sees its own
    // text and not whether --series was typed. A word that belongs to the other kind therefore
    // passes the parser.
    trainCommand->add_option("--best-by", train.bestBy,
                             "Which weights a model keeps. Series: validation (the best validation epoch) or final. "
                             "Rows: auto, training or cross-validation")
        ->check(CLI::IsMember({"auto", "validation", "final", "training", "cross-validation"}));
    trainCommand->add_option("--normalization", train.normalization,
                             "Automatic scaling: shared (one pair for all channels; the series default), "
                             "per-channel, or auto")
        ->check(CLI::IsMember({"auto", "shared", "per-channel"}));
    // The same object that addInput filled its callbacks with, so the reading options and the
    // training options of one command end up in a single set of settings.
    nlohmann::json& trainGiven = train.input.given;
    // For this and the other numeric settings without a check, the parser insists only on text
    // that converts to the type; it applies no range.
    addGiven<double>(*trainCommand, "--validation-fraction", trainGiven, "validation-fraction",
                     "Series: fraction of the windows, before the test part, that picks the best epoch (default 0.2)");
    addGiven<double>(*trainCommand, "--test-fraction", trainGiven, "test-fraction",
                     "Series: fraction of the newest windows kept for the report only (default 0.2)");
    addGiven<int>(*trainCommand, "--season", trainGiven, "season",
                  "Series: seasonal period, taken out before the network where it is significant and used by the "
                  "classical forecasters; 1 for none (default: detected)");
    // The limit is the constant that the forecast command uses too, so a horizon accepted in
    // training is also accepted when forecasting. Here the key is a training setting; for an
    // existing model, loadSeriesModel takes it out again.
    addGiven<int>(*trainCommand, "-H,--horizon", trainGiven, "horizon",
                  "Series: steps ahead the model is judged over (backtests, combination, intervals) and forecast "
                  "by default (default: two seasons, at least 12)")
        ->check(CLI::Range(1, rnnkit::forecast::kLargestHorizon));
    addGiven<int>(*trainCommand, "--ensemble", trainGiven, "ensemble",
                  "Series: networks trained from different seeds, their forecasts averaged (default " +
                      shown(defaults.ensemble) + ")");
    addGiven<int>(*trainCommand, "--patience", trainGiven, "patience",
                  "Series: a member stops when its validation cost found no new best for this many epochs after "
                  "the warm-up; 0 trains every epoch (default " + std::to_string(rnnkit::forecast::kDefaultPatience) + ")");
    addGiven<int>(*trainCommand, "--batch-windows", trainGiven, "batch-windows",
                  "Series: training windows per weight update, taken in turn where at least four batches fit; 0 "
                  "trains every window in every epoch (default " + shown(defaults.batchWindows) + ")");
    addGiven<int>(*trainCommand, "--threads", trainGiven, "threads",
                  "Series: members trained at once (default: one per core)");
    addGiven<int>(*trainCommand, "--warm-up", trainGiven, "warm-up",
                  "Series: first epochs trained without validation, keeping no best weights (default " +
                      shown(defaults.warmUp) + ")");
    addGiven<double>(*trainCommand, "--init-scale", trainGiven, "init-scale",
                     "Series: factor on the library's random weights of the first layer and its recurrent loop "
                     "(default " + shown(defaults.initScale) + "; 1 keeps the library's)");
    addGiven<double>(*trainCommand, "--init-scale-all", trainGiven, "init-scale-all",
                     "Series: factor on the library's random weights of every other synapse (default " +
                         shown(defaults.initScaleAll) + ")");
    addGiven<double>(*trainCommand, "--init-output-scale", trainGiven, "init-output-scale",
                     "Series: further factor on the output synapse's initial weights (default " +
                         shown(defaults.initOutputScale) + ")");
    addGiven<double>(*trainCommand, "--init-output-bias", trainGiven, "init-output-bias",
                     "Series: factor on the output biases' initial values, 0 zeroes them (default " +
                         shown(defaults.initOutputBias) + ")");
    addGiven<double>(*trainCommand, "--norm-range", trainGiven, "norm-range",
                     "Series: scaled inputs and outputs span -R..R (default " + shown(defaults.normRange) + ")");
    // The default is a bool in the settings but a word on the command line, so it is translated
    // here. Wrapping it in std::string is needed: two character pointers cannot be joined with +.
    addGiven<std::string>(*trainCommand, "--output-scaling", trainGiven, "output-scaling",
                          "Series: symmetric (no change stays 0, the largest change of the training part maps to "
                          "±R; with change and shared scaling) or span (minimum to -R, maximum to R) (default " +
                              std::string(defaults.symmetricOutputs ? "symmetric" : "span") + ")")
        ->check(CLI::IsMember({"symmetric", "span"}));
    // A flag carries no value, so addGiven does not fit. The parser counts --hybrid as 1 and the
    // name marked with "!" as -1, and the test turns these into true and false. With neither typed
    // the callback does not run and the key stays absent, leaving the default in force.
    trainCommand->add_flag_function(
        "--hybrid,!--no-hybrid", [&trainGiven](std::int64_t count) { trainGiven["hybrid"] = count > 0; },
        "Series: the network learns what a linear autoregression on the training part misses, or "
        "(--no-hybrid) the series itself (default: hybrid)");
    // The two hold-out options for rows go into the train options, outside the given settings, so
    // they do not count as series options when a table is read.
    trainCommand->add_option("--cv-rows", train.crossValidationRows,
                             "Rows: hold out this many of the newest rows for cross validation");
    trainCommand->add_option("--cv-fraction", train.crossValidationFraction,
                             "Rows: hold out this fraction of the newest rows for cross validation");
    addFooter(*trainCommand);

    ForecastOptions forecast;
    auto* forecastCommand = app.add_subcommand(
        "forecast", "Forecast H steps past the end of a series with a model (one row per step: step, date, forecast)");
    // The model comes before the data here and in the commands below; swapping the two calls would
    // swap the meaning of the user's two arguments.
    addModel(*forecastCommand, forecast.model);
    addInput(*forecastCommand, forecast.input, "CSV file with the series");
    // It shares the given object with the reading options although it says nothing about the file
    // or the model, which is why loadSeriesModel erases this key before the rest is compared with
    // a model.
    addGiven<int>(*forecastCommand, "-H,--horizon", forecast.input.given, "horizon", "Steps past the end (default: the horizon the model was judged over)")
        ->check(CLI::Range(1, rnnkit::forecast::kLargestHorizon));
    forecastCommand->add_option("-o,--output", forecast.output, "Output CSV (default: standard output)");
    addFooter(*forecastCommand);

    RecallOptions recall;
    auto* recallCommand = app.add_subcommand("recall", "Run rows or series windows through a model; write the 2 outputs");
    addModel(*recallCommand, recall.model);
    addInput(*recallCommand, recall.input, "CSV file: a series, or 36 input columns (38 with desired outputs also works)");
    recallCommand->add_option("-o,--output", recall.output, "Output CSV (default: standard output)");
    addFooter(*recallCommand);

    SensitivityOptions sensitivity;
    auto* sensitivityCommand = app.add_subcommand(
        "sensitivity", "Sum of |output change| per input when each input is raised by the dither (36 x 2 table; of a "
                      "hybrid model, its network's: what it adds to the autoregression)");
    addModel(*sensitivityCommand, sensitivity.model);
    addInput(*sensitivityCommand, sensitivity.input, "CSV file with the series or the rows to analyse");
    sensitivityCommand->add_option("-d,--dither", sensitivity.dither, "Change added to one input, in network units")
        ->capture_default_str();
    sensitivityCommand->add_option("-o,--output", sensitivity.output, "Output CSV (default: standard output)");
    addFooter(*sensitivityCommand);

    InvertOptions invert;
    auto* invertCommand = app.add_subcommand(
        "invert", "Search for the input row (36 values) that gives the wanted outputs, starting from a row of a CSV file");
    addModel(*invertCommand, invert.model);
    // The start row is described by the same options as any other data file, so a series can
    // supply it as one of its windows.
    addInput(*invertCommand, invert.start, "CSV file holding the start row (a series, or rows of 36 inputs)");
    invertCommand->add_option("--row", invert.row, "1-based row (series: window) to start from (default: the last)");
    // The comma splits one argument into values, so 120,130 arrives as 120 and 130, and
    // expected(2) asks for one value per output of the network.
    invertCommand->add_option("-w,--want", invert.wanted, "The 2 wanted outputs, e.g. --want 120,130")
        ->required()->delimiter(',')->expected(2);
    invertCommand->add_option("-t,--tolerance", invert.tolerance,
                              "Stop when an iteration changes the inputs by at most this much in all")
        ->capture_default_str();
    invertCommand->add_option("--accept", invert.accept,
                              "Largest miss of an output accepted, in the data's units (default: 1% of the range "
                              "the output can span)");
    invertCommand->add_flag("--allow-miss", invert.allowMiss,
                            "Write the row found and exit 0 even when it misses the wanted outputs");
    invertCommand->add_option("-o,--output", invert.output, "Output CSV (default: standard output)");
    addFooter(*invertCommand);

    InfoOptions info;
    auto* infoCommand = app.add_subcommand(
        "info", "Describe a model folder or a weight file: settings, records, normalization, best cost, dead layers");
    // This command takes no data file, so it has neither the reading options nor a given object.
    addModel(*infoCommand, info.model);
    infoCommand->add_flag("--channels", info.channels, "List the normalization pair of every channel");
    infoCommand->add_option("-o,--output", info.output, "Write the report to this file (default: standard output)");
    addFooter(*infoCommand);

    try {
        // The callbacks registered above fill the option structs during this call. Requests for
        // help or the version also leave it through the exception, with exit code 0, so the
        // handler has to tell them from errors.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistyped option or command is left over, unexpected, or leaves a required one missing.
        const std::string suggestion = error.get_exit_code() == 0 ? "" : suggestionFor(app);
        // The message is printed here because app.exit would print it without the suggestion.
        // Requests for help and the version never get this far, as their suggestion is left empty.
        if (!suggestion.empty()) {
            std::cerr << "rnnkit: error: " << error.what() << suggestion << " (see rnnkit --help)\n";
            return static_cast<int>(ExitCode::Usage);
        }
        // This prints the help or version text, or the failure message set above. The parser has
        // its own nonzero code for each kind of error; they are folded into the single usage
        // status that the program's exit codes promise.
        int status = app.exit(error);
        return status == 0 ? 0 : static_cast<int>(ExitCode::Usage);
    }

    // Placed after the parse, so a help request or a mistyped option ends without touching
    // handlers or files, and before the dispatch, so a signal during a command is recorded for
    // fail to find.
    installStopSignals();
    removeStaleScratchFiles();
    try {
        // Each command returns the exit status of the process itself; failures may also arrive as
        // exceptions, which the handlers below turn into a status.
        if (trainCommand->parsed()) return runTrain(train);
        if (forecastCommand->parsed()) return runForecast(forecast);
        if (recallCommand->parsed()) return runRecall(recall);
        if (sensitivityCommand->parsed()) return runSensitivity(sensitivity);
        if (invertCommand->parsed()) return runInvert(invert);
        if (infoCommand->parsed()) return runInfo(info);
    } catch (const Stopped& stopped) {
        // Handlers are tried from top to bottom, so the specific types must stay above
        // std::exception, or its general failure status could replace theirs.
        std::cerr << "rnnkit: stopped by signal " << stopped.signal << "; nothing was written\n";
        return exitStatusForSignal(stopped.signal);
    } catch (const ToolError& error) {
        // The thrower chose the status: modelFolderTarget, for one, attaches the usage code to a
        // folder it refuses.
        return fail(error.what(), static_cast<int>(error.code()));
    } catch (const rnnkit::forecast::ForecastError& error) {
        // These errors carry a kind instead of an exit code, so the status is looked up from it.
        return fail(error.what(), rnnkit::forecast::exitStatusOf(error.kind()));
    } catch (const std::bad_alloc&) {
        // The text is fixed because what() of this exception differs between standard libraries
        // and may say little to a user.
        return fail("out of memory", static_cast<int>(ExitCode::Failure));
    } catch (const std::exception& error) {
        // Catches what the libraries throw on their own, such as a filesystem error from the
        // folder test in usesSeriesModel or an error of the JSON library.
        return fail(error.what(), static_cast<int>(ExitCode::Failure));
    }
    // Without this line, running past the dispatch would end main with an implicit 0 and report
    // success although no command had run.
    return static_cast<int>(ExitCode::Failure);
}
