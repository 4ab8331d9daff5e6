// The C interface of librnnkit_forecast.so: each export forwards to the C++ component and
// turns its exceptions into status codes and a per-thread message.
#include "rnnkit_forecast.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "forecast/column_description.h"
#include "forecast/forecast_error.h"
#include "forecast/json_nesting.h"
#include "forecast/limits.h"
#include "forecast/workflow.h"
#include "engine/safe_file_writer.h"

namespace {

using namespace rnnkit::forecast;
using rnnkit::writeFileSafely;

// One message per thread, so a failure on one thread does not overwrite what another is about to
// read.
thread_local std::string lastError;

// Thrown through the workflow when the host's callback abandons the run.
struct Abandoned {};

// Allocates with malloc because forecastFreeText releases with free; the extra byte carries the
// terminating zero. The caller owns the result. Running out of memory throws, so this belongs
// inside guarded.
char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Runs an export's body and returns its status. The message is cleared first, so after a success
// it is empty. A ForecastError's kind is cast straight to the status, so the numbers of ErrorKind
// and of the interface's status codes must stay in step. Handlers are tried in order, which is why
// bad_alloc stands before its base std::exception; the last three leave a message and fall through
// to the internal status.
template <class Body>
int guarded(Body&& body) {
    lastError.clear();
    try {
        return body();
    } catch (const ForecastError& error) {
        lastError = error.what();
        return static_cast<int>(error.kind());
    } catch (const Abandoned&) {
        lastError = "abandoned by the progress callback; nothing was written";
        return RNNKIT_FORECAST_ABANDONED;
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& error) {
        lastError = error.what();
    } catch (...) {
        lastError = "unknown failure";
    }
    return RNNKIT_FORECAST_INTERNAL;
}

// The message is best effort: a call refused for its arguments must not throw either.
int refuseArgument(const char* message) {
    try {
        lastError = message;
    } catch (...) {
        // Storing the message may run out of memory; the status is still returned, with an empty
        // message.
        lastError.clear();
    }
    return RNNKIT_FORECAST_BAD_ARGUMENT;
}

// Joining the name to the sentence allocates and may throw, hence the fallback to a fixed text.
int badArgument(const char* what) {
    try {
        return refuseArgument((std::string(what) + " must not be NULL").c_str());
    } catch (...) {
        return refuseArgument("an argument must not be NULL");
    }
}

// Writes on one line. Bytes that are not valid UTF-8, as a path or column name may hold, are
// replaced, where the default handler would throw.
std::string jsonText(const nlohmann::ordered_json& json) {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Parsing and writing again puts both texts on one line with their keys in the original order, and
// throws if either is not valid JSON. The result ends with the closing brace, which
// forecastTrainModel relies on when it adds the folder.
std::string modelJson(const std::string& manifestJson, const std::string& metricsJson) {
    const auto text = [](const std::string& json) { return jsonText(nlohmann::ordered_json::parse(json)); };
    return "{\"manifest\":" + text(manifestJson) + ",\"metrics\":" + text(metricsJson) + "}";
}

}  // namespace

extern "C" {

int forecastGetVersion(int* version) {
    if (version == nullptr) return badArgument("version");
    *version = RNNKIT_FORECAST_INTERFACE;
    return RNNKIT_FORECAST_OK;
}

// The pointer refers to this thread's own string and is good only until the thread's next call
// that sets or clears the message; a host that needs it longer must copy it.
const char* forecastLastError(void) { return lastError.c_str(); }

// Texts handed out by the exports come back here, so that the same C runtime allocates and frees
// them. NULL is accepted, as free does nothing with it.
void forecastFreeText(char* text) { std::free(text); }

// *json is written only once the copy exists, so a failure leaves the caller's pointer as it was.
int forecastDefaultSettings(char** json) {
    if (json == nullptr) return badArgument("json");
    return guarded([&] {
        *json = copyText(settingsToJson(Settings()));
        return RNNKIT_FORECAST_OK;
    });
}

int forecastLimits(char** json) {
    if (json == nullptr) return badArgument("json");
    return guarded([&] {
        *json = copyText(limitsJson());
        return RNNKIT_FORECAST_OK;
    });
}

// Trains on the calling thread and reports through the callback. NULL settings are passed on as
// empty text, a NULL callback leaves the relay empty, and a NULL summaryJson skips the summary.
// The summary pointer is set to NULL before any work, so after a failed run it holds no stale
// text.
int forecastTrainModel(const char* dataPath, const char* outputFolder, const char* settingsJson,
                       ForecastProgressCallback progress, void* user, char** summaryJson) {
    if (dataPath == nullptr) return badArgument("dataPath");
    if (outputFolder == nullptr) return badArgument("outputFolder");
    if (*outputFolder == '\0') return refuseArgument("outputFolder must not be empty");
    if (summaryJson != nullptr) *summaryJson = nullptr;
    return guarded([&] {
        const Settings settings = settingsFromJson(settingsJson == nullptr ? "" : settingsJson);
        ProgressFunction relay;
        if (progress != nullptr)
            relay = [progress, user](const TrainProgress& p) {
                // The fields are filled by position, so their order must follow the declaration of
                // ForecastProgress. The report lives on the stack: the host may read it only
                // during the callback.
                ForecastProgress report{p.member,       p.members,         p.epoch,
                                        p.epochs,       p.trainingCost,    p.validationCost,
                                        p.membersFinished, p.validated ? 1 : 0};
                const int answer = progress(&report, user);
                // A negative answer unwinds through trainModel to guarded, which returns the
                // abandoned status. A positive answer reaches the trainer as true, zero as false.
                if (answer < 0) throw Abandoned{};
                return answer != 0;
            };
        TrainResult result = trainModel(dataPath, outputFolder, settings, relay);
        if (summaryJson != nullptr) {
            std::string text = modelJson(result.manifestJson, result.metricsJson);
            // Inserts before the final brace, turning {"manifest":..,"metrics":..} into
            // {"manifest":..,"metrics":..,"folder":".."}; jsonText adds the quotes and escapes the
            // path.
            text.insert(text.size() - 1, ",\"folder\":" + jsonText(result.folder));
            *summaryJson = copyText(text);
        }
        // A stopped run is not an error: its summary has been filled in just as for a full run.
        return result.stopped ? RNNKIT_FORECAST_STOPPED : RNNKIT_FORECAST_OK;
    });
}

// Loads the model, lets the caller's reader settings override the model's, reads the series and
// forecasts past its end. The table can go to a CSV file, to JSON, to both or to neither, as
// outputPath and resultJson may each be NULL.
int forecastPredict(const char* modelPath, const char* dataPath, int horizon, const char* settingsJson,
                    const char* outputPath, char** resultJson) {
    if (modelPath == nullptr) return badArgument("modelPath");
    if (dataPath == nullptr) return badArgument("dataPath");
    if (resultJson != nullptr) *resultJson = nullptr;
    if (horizon < 1 || horizon > kLargestHorizon) {
        try {
            return refuseArgument(("horizon must be between 1 and " + std::to_string(kLargestHorizon)).c_str());
        } catch (...) {
            return refuseArgument("horizon out of range");
        }
    }
    return guarded([&] {
        const std::string given = settingsJson == nullptr ? "" : settingsJson;
        // Empty text is not valid JSON, so loadModel gets an empty object in its place.
        const Model model = loadModel(modelPath, given.empty() ? "{}" : given);
        Settings settings = settingsOfModel(model);
        // Reader settings the user gave for this file win over the model's (a new file may differ).
        const Settings explicitSettings = settingsFromJson(given);
        // These four settings can be unset, so only those the caller gave replace the model's.
        if (explicitSettings.delimiter) settings.delimiter = explicitSettings.delimiter;
        if (explicitSettings.header) settings.header = explicitSettings.header;
        if (explicitSettings.dateColumn) settings.dateColumn = explicitSettings.dateColumn;
        if (explicitSettings.column) settings.column = explicitSettings.column;
        // The rule for missing values is looked up in the JSON text itself: copied without that
        // test, its default would replace the model's rule whenever the caller left it out.
        if (!given.empty() && nlohmann::json::parse(given).contains("missing")) settings.missing = explicitSettings.missing;
        const Series series = readSeriesWithSettings(dataPath, settings);
        const ForecastTable table = forecastPastEnd(model, series, horizon);
        if (outputPath != nullptr) {
            // The library's writer: an earlier file stays whole on failure, a link stays a link.
            const std::string text = forecastTableCsv(table);
            // The file is written before the JSON is built, so a failed write leaves *resultJson
            // NULL. The writer's result is an errno value, 0 for success.
            if (const int error = writeFileSafely(outputPath, text.data(), text.size()); error != 0)
                throw ForecastError(ErrorKind::Io, std::string(outputPath) + ": cannot write: " + std::strerror(error));
        }
        if (resultJson != nullptr) {
            nlohmann::ordered_json j;
            j["column"] = table.column;
            j["date-column"] = table.dateColumn.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(table.dateColumn);
            j["steps"] = table.steps;
            if (!table.dates.empty()) j["dates"] = table.dates;
            j["forecast"] = table.forecast;
            // lower80 stands for all four bounds: they are written together or not at all.
            if (!table.lower80.empty()) {
                j["lower80"] = table.lower80;
                j["upper80"] = table.upper80;
                j["lower95"] = table.lower95;
                j["upper95"] = table.upper95;
            }
            if (!table.network.empty()) j["network"] = table.network;  // none without members
            j["forecasters"] = table.fittedForms;
            *resultJson = copyText(jsonText(j));
        }
        return RNNKIT_FORECAST_OK;
    });
}

// Shows how a file is read under the given settings, without any model. Here resultJson is
// required, as it is the only output.
int forecastReadSeries(const char* dataPath, const char* settingsJson, char** resultJson) {
    if (dataPath == nullptr) return badArgument("dataPath");
    if (resultJson == nullptr) return badArgument("resultJson");
    *resultJson = nullptr;
    return guarded([&] {
        const Series series = readSeriesWithSettings(dataPath, settingsFromJson(settingsJson == nullptr ? "" : settingsJson));
        nlohmann::ordered_json j;
        j["column"] = series.column;
        j["column-number"] = series.columnNumber;
        j["date-column"] = series.dateColumn.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(series.dateColumn);
        j["delimiter"] = delimiterName(series.delimiter);
        j["values"] = series.values;
        nlohmann::ordered_json dates = nlohmann::ordered_json::array();
        for (const DateTime& date : series.dates) dates.push_back(formatDateTime(date));
        j["dates"] = dates;
        // A date the file skips has no line of its own.
        nlohmann::ordered_json lines = nlohmann::ordered_json::array();
        // Line numbers 2, 0, 3 become [2,null,3], so the list keeps one entry for each line number
        // of the series.
        for (const int line : series.lineNumbers) lines.push_back(line > 0 ? nlohmann::ordered_json(line) : nlohmann::ordered_json(nullptr));
        j["lines"] = lines;
        // A braced list of pairs that each start with a string becomes a JSON object, not an
        // array.
        j["missing"] = {{"filled", series.filled},
                        {"dropped", series.dropped},
                        {"skipped-dates", series.skippedDates},
                        {"rule", missingRuleName(series.missingRule)}};
        j["left-out-lines"] = series.leftOutLines;
        *resultJson = copyText(jsonText(j));
        return RNNKIT_FORECAST_OK;
    });
}

int forecastDescribeColumns(const char* dataPath, const char* settingsJson, char** resultJson) {
    if (dataPath == nullptr) return badArgument("dataPath");
    if (resultJson == nullptr) return badArgument("resultJson");
    *resultJson = nullptr;
    return guarded([&] {
        const Settings settings = settingsFromJson(settingsJson == nullptr ? "" : settingsJson);
        *resultJson = copyText(columnDescriptionJson(describeColumns(dataPath, readOptionsOf(settings))));
        return RNNKIT_FORECAST_OK;
    });
}

// Reads a column of date cells given as JSON text. The cells go to readDateColumn as a whole
// column, not one at a time.
int forecastReadDates(const char* cellsJson, char** resultJson) {
    if (cellsJson == nullptr) return badArgument("cellsJson");
    if (resultJson == nullptr) return badArgument("resultJson");
    *resultJson = nullptr;
    return guarded([&] {
        // Nesting is checked before parsing. The parser is told not to throw, so text nested too
        // deeply, malformed text and JSON of another shape all fail the array test below and get
        // the same data error. An empty array passes it.
        const auto parsed = nestedTooDeeply(cellsJson) ? nlohmann::json() : nlohmann::json::parse(cellsJson, nullptr, false);
        const bool strings = parsed.is_array() &&
                             std::all_of(parsed.begin(), parsed.end(), [](const nlohmann::json& cell) { return cell.is_string(); });
        if (!strings) throw ForecastError(ErrorKind::Data, "cellsJson must be a JSON array of strings");
        nlohmann::ordered_json dates = nlohmann::ordered_json::array();
        // A date becomes six numbers, such as [2024,3,1,0,0,0] for midnight on 1 March 2024; a
        // cell without a date becomes null.
        for (const std::optional<DateTime>& date : readDateColumn(parsed.get<std::vector<std::string>>()))
            dates.push_back(date ? nlohmann::ordered_json{date->year, date->month, date->day, date->hour, date->minute, date->second}
                                 : nlohmann::ordered_json(nullptr));
        *resultJson = copyText(jsonText(dates));
        return RNNKIT_FORECAST_OK;
    });
}

int forecastLoadModel(const char* modelPath, char** resultJson) {
    if (modelPath == nullptr) return badArgument("modelPath");
    if (resultJson == nullptr) return badArgument("resultJson");
    *resultJson = nullptr;
    return guarded([&] {
        const Model model = loadModel(modelPath, "{}");
        // The answer is made of the manifest and metrics, so a model loaded from something other
        // than a folder is refused.
        if (!model.isFolder) throw ForecastError(ErrorKind::Model, std::string(modelPath) + ": not a model folder");
        *resultJson = copyText(modelJson(manifestToJson(model.manifest), model.metricsJson));
        return RNNKIT_FORECAST_OK;
    });
}

// The folders are removed whether or not the caller asks for the list; with nothing removed the
// list is an empty array.
int forecastRemoveStagingLeftovers(const char* modelFolder, char** removedJson) {
    if (modelFolder == nullptr) return badArgument("modelFolder");
    if (removedJson != nullptr) *removedJson = nullptr;
    return guarded([&] {
        const std::vector<std::string> removed = removeStaleStagingFolders(modelFolder);
        if (removedJson != nullptr) *removedJson = copyText(jsonText(removed));
        return RNNKIT_FORECAST_OK;
    });
}

}  // extern "C"
