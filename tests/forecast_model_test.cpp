// The workflow end to end on a short series: model folder, manifest round trip, loading
// with contradicting settings, forecasts fed back, the folder swap and thread independence.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>
#include <nlohmann/json.hpp>

#include "forecast/forecast_error.h"
#include "forecast/member_network.h"
#include "forecast/workflow.h"
#include "engine/axon.h"
#include "engine/synapse.h"
#include "forecast_test_support.h"

namespace rnnkit::forecast {
namespace {

namespace fs = std::filesystem;
using forecast_test::readAll;

class ForecastWorkflowTest : public forecast_test::TemporaryFolderTest {
protected:
    Settings quick(const std::string& extra = "") const {
        return settingsFromJson("{\"seed\":7,\"epochs\":3,\"ensemble\":1" + extra + "}");
    }
    std::string series() { return file("series.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(200))); }

    // Every file of a folder, by relative path.
    static std::map<std::string, std::string> contents(const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = readAll(entry.path());
        return files;
    }
    // What loading the model answers while its `file` holds `text` (the file is put back after);
    // an Internal error "loaded" when it loads.
    ForecastError refusalWhileHolding(const std::string& file, const std::string& text) {
        const std::string kept = readAll(folder / "model" / file);
        std::ofstream(folder / "model" / file) << text;
        std::optional<ForecastError> refusal;
        try {
            loadModel(path("model"), "{}");
        } catch (const ForecastError& error) {
            refusal = error;
        }
        std::ofstream(folder / "model" / file) << kept;
        return refusal.value_or(ForecastError(ErrorKind::Internal, "loaded"));
    }
    std::vector<std::string> hiddenEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(ForecastWorkflowTest, WritesACompleteModelFolderWhoseManifestRoundTrips) {
    const TrainResult result = trainModel(series(), path("model"), quick());
    for (const char* name : {"manifest.json", "metrics.json", "forecast.csv", "cost-history.csv", "member-1/weights.txt",
                             "member-1/best-weights.txt"})
        EXPECT_TRUE(fs::is_regular_file(folder / "model" / name)) << name;
    EXPECT_TRUE(hiddenEntries().empty());

    const std::string text = readAll(folder / "model" / "manifest.json");
    EXPECT_EQ(manifestToJson(manifestFromJson(text)), text);
    const Manifest m = manifestFromJson(text);
    EXPECT_EQ(m.column, "value");
    EXPECT_EQ(m.dateColumn, "date");
    EXPECT_EQ(m.seasonalPeriod, 12);
    EXPECT_EQ(m.values, 200);
    EXPECT_EQ(m.split.trainRows(), 96);  // every window before the validation part
    EXPECT_EQ(m.plan.horizon, 24);         // two seasons
    EXPECT_EQ(m.plan.combination.size(), 24u);
    EXPECT_EQ(m.seed, 7u);
    EXPECT_EQ(m.members.size(), 1u);
    EXPECT_EQ(m.fingerprint, fingerprint(forecast_test::syntheticSeries(200)));
    EXPECT_EQ(text.find(folder.string()), std::string::npos) << "no absolute path in a manifest";

    // forecast.csv: one row per window with the agreed columns.
    const std::string table = readAll(folder / "model" / "forecast.csv");
    EXPECT_EQ(table.substr(0, table.find('\n')),
              "row,part,date,actual1,forecast1,actual2,forecast2,naive1,naive2,seasonal1,seasonal2,ar1,ar2,network1,network2,"
              "ets1,ets2,theta1,theta2,arima1,arima2,lower80_1,upper80_1,lower95_1,upper95_1,lower80_2,upper80_2,lower95_2,upper95_2");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1 + 163);
    EXPECT_NE(table.find("\n1,train,1953-01,"), std::string::npos);
    EXPECT_NE(table.find("\n163,test,1966-07,"), std::string::npos);

    const auto metrics = nlohmann::json::parse(readAll(folder / "model" / "metrics.json"));
    EXPECT_EQ(metrics["test"][0]["rows"], 33);
    EXPECT_TRUE(metrics["members"][0]["hidden1Synapse"].contains("alive"));
    EXPECT_EQ(result.metrics.test[0].rows, 33);
}

TEST_F(ForecastWorkflowTest, WarmUpEpochsTrainWithoutValidationAndPickNoBest) {
    std::vector<int> epochs;
    const TrainResult result = trainModel(series(), path("model"), quick(",\"epochs\":4,\"warm-up\":2"),
                                          [&](const TrainProgress& p) {
                                              epochs.push_back(p.epoch);
                                              return false;
                                          });
    EXPECT_EQ(epochs, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(result.manifest.warmUp, 2);
    EXPECT_EQ(result.metrics.members[0].epochsTrained, 4);
    EXPECT_GE(result.metrics.members[0].bestEpoch, 3);
    std::vector<std::string> lines;
    std::istringstream history(readAll(folder / "model" / "cost-history.csv"));
    for (std::string line; std::getline(history, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u);
    // A warm-up epoch has no validation cost; the later ones have.
    EXPECT_EQ(lines[2].rfind("1,2,", 0), 0u);
    EXPECT_EQ(lines[2].back(), ',');
    EXPECT_EQ(lines[3].rfind("1,3,", 0), 0u);
    EXPECT_NE(lines[3].back(), ',');
    // Warm-up as long as the run or longer: every epoch is validated.
    EXPECT_EQ(trainModel(series(), path("short"), quick(",\"warm-up\":3")).manifest.warmUp, 0);
}


TEST_F(ForecastWorkflowTest, BatchesTrainAnEpochEachAndAreValidatedOnceARound) {
    // A training part of a few exemplars: as many batches of one exemplar.
    const std::string longer = file("longer.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(400)));
    std::vector<std::pair<int, bool>> seen;
    const TrainResult result = trainModel(longer, path("model"), quick(",\"epochs\":12,\"warm-up\":2,\"batch-windows\":50"),
                                          [&](const TrainProgress& p) {
                                              seen.push_back({p.epoch, p.validated});
                                              return false;
                                          });
    const int batches = trainingBatches(result.manifest.split.trainRows(), 50);
    ASSERT_GE(batches, 4);
    ASSERT_LT(batches, 10);
    // Not during the warm-up; then once a round of batches (the first epoch saw every window),
    // and at the last epoch.
    std::vector<std::pair<int, bool>> expected;
    for (int epoch = 1; epoch <= 12; ++epoch) expected.push_back({epoch, epoch > 2 && ((epoch - 1) % batches == 0 || epoch == 12)});
    EXPECT_EQ(seen, expected);
    const MemberOutcome& member = result.metrics.members[0];
    EXPECT_EQ(member.epochsTrained, 12);
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), std::make_pair(member.bestEpoch, true)) != expected.end())
        << member.bestEpoch;
    EXPECT_EQ(manifestFromJson(readAll(folder / "model" / "manifest.json")).batchWindows, 50);
    // The best is the least validation cost: a batch's training cost never counts as one.
    double least = 1e300;
    std::istringstream history(readAll(folder / "model" / "cost-history.csv"));
    std::string line;
    std::getline(history, line);
    while (std::getline(history, line)) {
        const std::string validation = line.substr(line.rfind(',') + 1);
        if (!validation.empty()) least = std::min(least, std::stod(validation));
    }
    EXPECT_NEAR(member.bestCost, least, 1e-9 * least);
    // A short series trains on every window in every epoch and validates every epoch after the warm-up.
    seen.clear();
    trainModel(series(), path("whole"), quick(",\"epochs\":4,\"warm-up\":2"), [&](const TrainProgress& p) {
        seen.push_back({p.epoch, p.validated});
        return false;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{1, false}, {2, false}, {3, true}, {4, true}}));
    // By default a member stops on patience, whether its training part is trained in batches or not.
    EXPECT_EQ(manifestFromJson(readAll(folder / "whole" / "manifest.json")).patience, kDefaultPatience);
    EXPECT_EQ(trainModel(longer, path("longer"), quick()).manifest.patience, kDefaultPatience);
    EXPECT_EQ(trainModel(longer, path("given"), quick(",\"patience\":0")).manifest.patience, 0);
}

TEST_F(ForecastWorkflowTest, PatienceStopsAMemberThatStoppedImproving) {
    // Noise the network can only overfit: its validation cost stops improving early.
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    std::vector<double> values;
    for (int t = 0; t < 400; ++t) values.push_back(50.0 + normal(random));
    const std::string noise = file("noise.csv", forecast_test::seriesCsv(values));
    for (const char* batches : {"0", "50"}) {
        const TrainResult result =
            trainModel(noise, path(std::string("model-") + batches),
                       quick(std::string(",\"epochs\":3000,\"warm-up\":5,\"patience\":4,\"batch-windows\":") + batches));
        const MemberOutcome& member = result.metrics.members[0];
        ASSERT_EQ(member.stoppedBy, "patience") << batches;
        EXPECT_LT(member.epochsTrained, 3000);
        // Stopped at the first validation `patience` epochs after the best (the library does
        // not count the epoch a stop was asked in).
        const int since = member.epochsTrained - member.bestEpoch;
        EXPECT_GE(since, 3) << batches;
        EXPECT_LE(since, 5) << batches;
    }
}
TEST_F(ForecastWorkflowTest, AModelWithAnUnreadableFileIsAModelError) {
    trainModel(series(), path("model"), quick());
    // A manifest whose split lost its bounds: read as an error, never past the array's end.
    nlohmann::json manifest = nlohmann::json::parse(readAll(folder / "model" / "manifest.json"));
    manifest["split"]["train"] = nlohmann::json::array();
    struct Case {
        const char* file;
        std::string text;
    };
    for (const Case& c : {Case{"metrics.json", "{\"test\": ["}, Case{"manifest.json", manifest.dump()}}) {
        SCOPED_TRACE(c.file);
        const ForecastError error = refusalWhileHolding(c.file, c.text);
        EXPECT_EQ(error.kind(), ErrorKind::Model) << error.what();
    }
}

TEST_F(ForecastWorkflowTest, ManifestNumbersOutsideWhatTheWriterWritesAreRefusedByKey) {
    trainModel(series(), path("model"), quick());
    const std::string kept = readAll(folder / "model" / "manifest.json");
    using nlohmann::json;
    struct Case {
        const char* key;
        std::function<void(json&)> change;
    };
    const std::vector<Case> cases = {
        {"\"season\" is 1e+300", [](json& m) { m["season"] = 1e300; }},
        {"\"format-version\" is 1e+300", [](json& m) { m["format-version"] = 1e300; }},
        {"\"split.train[0]\" is -2147483648", [](json& m) { m["split"]["train"][0] = -2147483648LL; }},
        {"\"split.test[1]\" is 4294967296", [](json& m) { m["split"]["test"][1] = 4294967296LL; }},
        {"\"split.validation[0]\"", [](json& m) { m["split"]["validation"][0] = 1; }},  // overlaps training
        {"\"values\" is 3000000000", [](json& m) { m["values"] = 3000000000ULL; }},
        {"\"epochs\" must be a whole number", [](json& m) { m["epochs"] = "3"; }},
        {"\"epochs\" is 2.5", [](json& m) { m["epochs"] = 2.5; }},
        {"\"seed\" is -1", [](json& m) { m["seed"] = -1; }},
        {"\"members.seed\" is 4294967296", [](json& m) { m["members"][0]["seed"] = 4294967296LL; }},
        {"\"members\" must list at most 1000", [](json& m) { m["members"] = json::array(); for (int k = 1; k <= 10000; ++k) m["members"].push_back({{"member", k}, {"seed", k}, {"folder", "member-1"}}); }},
        {"init-scale must be above 0", [](json& m) { m["init"]["init-scale"] = 1e300; }},
        {"validation-fraction must be at least 0", [](json& m) { m["validation-fraction"] = -0.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        json manifest = json::parse(kept);
        c.change(manifest);
        const ForecastError error = refusalWhileHolding("manifest.json", manifest.dump());
        const std::string message = error.what();
        EXPECT_EQ(error.kind(), ErrorKind::Model) << message;
        EXPECT_EQ(message.rfind(path("model") + ": manifest.json", 0), 0u) << message;
        EXPECT_NE(message.find(c.key), std::string::npos) << message;
    }
    EXPECT_EQ(loadModel(path("model"), "{}").manifest.seasonalPeriod, 12);
    // An unknown combination rule, or a format from a later program, is refused by name.
    for (const Case& c : std::vector<Case>{{"\"rule\" must be \"mean\", \"median\" or \"trimmed-mean\"", [](json& m) { m["forecast"]["rule"] = "mode"; }},
                                           {"manifest format 7 is not supported", [](json& m) { m["format-version"] = 7; }}}) {
        json manifest = json::parse(kept);
        c.change(manifest);
        const ForecastError error = refusalWhileHolding("manifest.json", manifest.dump());
        EXPECT_EQ(error.kind(), ErrorKind::Model) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
    }
    // A plan written before the median was a rule of its own is read as the mean it then was.
    json earlier = json::parse(kept);
    earlier["format-version"] = 2;
    earlier["forecast"].erase("rule");
    std::ofstream(folder / "model" / "manifest.json") << earlier.dump();
    EXPECT_EQ(loadModel(path("model"), "{}").manifest.plan.rule, CombinationRule::Mean);
    // One written before the trimmed mean keeps the median it was chosen with.
    earlier = json::parse(kept);
    earlier["format-version"] = 3;
    earlier["forecast"]["rule"] = "median";
    std::ofstream(folder / "model" / "manifest.json") << earlier.dump();
    EXPECT_EQ(loadModel(path("model"), "{}").manifest.plan.rule, CombinationRule::Median);
}

TEST_F(ForecastWorkflowTest, JsonNestedDeeperThanAnyOfOurFilesIsRefused) {
    trainModel(series(), path("model"), quick());
    // Deep enough to overflow the stack of anything that recurses once per level.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepInString = "{\"note\": \"" + std::string(1000, '[') + "\"}";
    struct Case {
        const char* file;
        std::string text;
        const char* message;
    };
    for (const Case& c : {Case{"metrics.json", deep, ": metrics.json is nested deeper than 32 levels"},
                          Case{"metrics.json", "{\"a\":" + std::string(33, '[') + std::string(33, ']') + "}",
                               ": metrics.json is nested deeper than 32 levels"},
                          Case{"manifest.json", deep, ": manifest.json is nested deeper than 32 levels"}}) {
        SCOPED_TRACE(c.file);
        const ForecastError error = refusalWhileHolding(c.file, c.text);
        EXPECT_EQ(error.kind(), ErrorKind::Model);
        EXPECT_EQ(std::string(error.what()).rfind(path("model") + c.message, 0), 0u) << error.what();
    }
    // Brackets inside a string are text, not nesting.
    std::ofstream(folder / "model" / "metrics.json") << deepInString;
    EXPECT_EQ(loadModel(path("model"), "{}").metricsJson, deepInString);
    for (const std::string& settings : {deep, "{\"column\": " + deep + "}"}) {
        try {
            settingsFromJson(settings);
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Settings);
            EXPECT_STREQ(error.what(), "settings are nested deeper than 32 levels");
        }
    }
}

TEST_F(ForecastWorkflowTest, ModelFilesThatAreNoRegularFilesAreRefused) {
    trainModel(series(), path("model"), quick());
    const fs::path manifest = folder / "model" / "manifest.json";
    const fs::path weights = folder / "model" / "member-1" / "best-weights.txt";
    struct Case {
        fs::path file;
        std::function<void()> replace;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {manifest, [&] { ASSERT_EQ(::mkfifo(manifest.c_str(), 0600), 0); }, ": is a FIFO, not a regular file"},
        {weights, [&] { fs::create_symlink("/dev/zero", weights); }, ": is a character device, not a regular file"},
        {weights, [&] { fs::create_directory(weights); }, ": is a folder, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const fs::path aside = c.file.string() + ".kept";
        fs::rename(c.file, aside);
        c.replace();
        try {
            loadModel(path("model"), "{}");
            ADD_FAILURE() << "loaded";
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Io);
            EXPECT_EQ(std::string(error.what()), c.file.string() + c.reason);
        }
        fs::remove(c.file);
        fs::rename(aside, c.file);
    }
    EXPECT_EQ(loadModel(path("model"), "{}").weightFiles, std::vector<std::string>{weights.string()});
}

TEST_F(ForecastWorkflowTest, LoadingRefusesSettingsThatContradictTheManifest) {
    trainModel(series(), path("model"), quick());
    const Model model = loadModel(path("model"), "{\"transform\":\"change\",\"column\":\"VALUE\"}");
    EXPECT_TRUE(model.isFolder);
    EXPECT_EQ(model.weightFiles.size(), 1u);
    for (const char* given : {"{\"transform\":\"level\"}", "{\"normalization\":\"per-channel\"}", "{\"column\":\"other\"}",
                              "{\"season\":4}"}) {
        SCOPED_TRACE(given);
        try {
            loadModel(path("model"), given);
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Settings);
            EXPECT_NE(std::string(error.what()).find("contradicts"), std::string::npos) << error.what();
        }
    }
    // A plain weight file takes its settings from the caller.
    const Model plain = loadModel(path("model/member-1/best-weights.txt"), "{\"transform\":\"level\"}");
    EXPECT_FALSE(plain.isFolder);
    EXPECT_EQ(plain.manifest.transform, Transform::Level);
}

TEST_F(ForecastWorkflowTest, ForecastFeedsEachStepBackAsTheNewestInput) {
    trainModel(series(), path("model"), quick());
    const Model model = loadModel(path("model"));
    SeriesReadOptions options;
    const Series data = readSeries(path("series.csv"), options);
    const ForecastTable table = forecastPastEnd(model, data, 3);
    ASSERT_EQ(table.forecast.size(), 3u);
    EXPECT_EQ(table.dates, (std::vector<std::string>{"1966-09", "1966-10", "1966-11"}));
    for (double value : table.forecast) EXPECT_TRUE(std::isfinite(value));

    // The network's path: steps 1 and 2 are the outputs of the last window; step k+1 is the
    // first output of the window that ends with step k's forecast, the state run over the
    // whole series (and the season, when one was taken out, put back at each step's date).
    std::vector<double> outputs = recallWindows(model, networkWindowsOfInputs(model.manifest, data.values));
    EXPECT_DOUBLE_EQ(table.network[0], outputs[outputs.size() - 2]);
    EXPECT_DOUBLE_EQ(table.network[1], outputs[outputs.size() - 1]);
    std::vector<double> extended = data.values;
    extended.push_back(table.network[0]);
    extended.push_back(table.network[1]);
    outputs = recallWindows(model, networkWindowsOfInputs(model.manifest, extended));
    EXPECT_NEAR(table.network[2], outputs[outputs.size() - 2], 1e-9 * std::fabs(table.network[2]));

    // The model's forecast: at each step the trimmed mean of the forecasters its plan chose there
    // (half and half with that of its blend, where it has one), the classical ones fitted on
    // every value (each form they took told), with the intervals about it.
    const int n = static_cast<int>(data.values.size());
    std::map<std::string, std::string> told;
    EXPECT_EQ(model.manifest.plan.rule, CombinationRule::TrimmedMean);
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        const auto trimmedMean = [&](const std::vector<std::string>& keys) {
            std::vector<double> forecasts;
            for (const std::string& key : keys) {
                if (key == "network") {
                    forecasts.push_back(table.network[static_cast<std::size_t>(step - 1)]);
                    continue;
                }
                std::unique_ptr<ClassicalForecaster> forecaster = makeForecaster(key);
                forecaster->fit(data.values, n, model.manifest.seasonalPeriod);
                told[key] = forecaster->name();
                forecasts.push_back(forecaster->forecastFromOrigins(data.values, n, n + 1, 3)[static_cast<std::size_t>(step - 1)]);
            }
            std::sort(forecasts.begin(), forecasts.end());
            const std::size_t trim = forecasts.size() >= 3 ? 1 : 0;
            double sum = 0.0;
            for (std::size_t i = trim; i < forecasts.size() - trim; ++i) sum += forecasts[i];
            return sum / static_cast<double>(forecasts.size() - 2 * trim);
        };
        const std::vector<std::string>& blend = model.manifest.plan.blendOf(step);
        const double own = trimmedMean(model.manifest.plan.forecastersOf(step));
        const double expected = blend.empty() ? own : 0.5 * own + 0.5 * trimmedMean(blend);
        EXPECT_NEAR(table.forecast[static_cast<std::size_t>(step - 1)], expected, 1e-12 * std::fabs(expected));
        const auto [w80, w95] = model.manifest.plan.widthsAt(step, expected);
        EXPECT_LT(table.lower95[static_cast<std::size_t>(step - 1)], table.lower80[static_cast<std::size_t>(step - 1)]);
        // The width is taken back out of the bound, so it carries the bound's rounding.
        const double rounding = 1e-12 * std::fabs(expected);
        EXPECT_NEAR(table.upper80[static_cast<std::size_t>(step - 1)] - table.forecast[static_cast<std::size_t>(step - 1)], w80,
                    1e-9 * w80 + rounding);
        EXPECT_NEAR(table.upper95[static_cast<std::size_t>(step - 1)] - table.forecast[static_cast<std::size_t>(step - 1)], w95,
                    1e-9 * w95 + rounding);
    }
    EXPECT_EQ(table.fittedForms, told);
    EXPECT_EQ(forecastTableCsv(table).substr(0, 61), "step,date,forecast,lower80,upper80,lower95,upper95,network\n1,");
    // A date or a column name with a comma or a quote is one quoted cell.
    ForecastTable written = table;
    written.dateColumn = "day \"d\"";
    written.dates[0] = "Jan 04, 2021";
    const std::string csv = forecastTableCsv(written);
    EXPECT_EQ(csv.rfind("step,\"day \"\"d\"\"\",forecast,lower80,upper80,lower95,upper95,network\n1,\"Jan 04, 2021\",", 0), 0u)
        << csv;
}

TEST_F(ForecastWorkflowTest, AHybridNetworkAddsItsOutputToTheAutoregressionsForecast) {
    const TrainResult hybrid = trainModel(series(), path("hybrid"), quick());
    ASSERT_TRUE(hybrid.manifest.hybrid);
    EXPECT_NE(hybrid.summary.find("The network learns what the linear AR(36) misses"), std::string::npos) << hybrid.summary;
    const TrainResult plain = trainModel(series(), path("plain"), quick(",\"hybrid\":false"));
    EXPECT_FALSE(plain.manifest.hybrid);
    EXPECT_EQ(plain.summary.find("linear AR(36) misses"), std::string::npos) << plain.summary;

    // The same weights read without the autoregression give the network's part: the model's
    // outputs are that plus the autoregression's forecast of each window, in adjusted units.
    const Model model = loadModel(path("hybrid"));
    Model networkOnly = model;
    networkOnly.manifest.hybrid = false;
    SeriesReadOptions options;
    const Series data = readSeries(path("series.csv"), options);
    const LagWindows windows = networkWindowsOfInputs(model.manifest, data.values);
    const std::vector<double> whole = recallWindows(model, windows), part = recallWindows(networkOnly, windows);
    const SeasonalAdjustment& adjustment = model.manifest.adjustment;
    for (int r : {0, windows.rows / 2, windows.rows - 1})
        for (int j = 0; j < kOutputs; ++j) {
            SCOPED_TRACE(std::to_string(r) + " " + std::to_string(j));
            std::vector<double> window(kInputs);
            const double base = windows.base[static_cast<std::size_t>(r)];
            for (int i = 0; i < kInputs; ++i) window[static_cast<std::size_t>(i)] = windows.inputs[static_cast<std::size_t>(r * kInputs + i)] + base;
            const std::size_t at = static_cast<std::size_t>(r * kOutputs + j);
            const long long t = static_cast<long long>(r) + kInputs + j;
            const double added = adjustment.adjust(whole[at], t) - adjustment.adjust(part[at], t);
            const double expected = model.manifest.hybridAr.forecast(window.data(), j) - base;
            EXPECT_NEAR(added, expected, 1e-9 * (std::fabs(expected) + std::fabs(base)));
        }
}

TEST_F(ForecastWorkflowTest, AConstantSeriesIsForecastAsItsValue) {
    const std::string data = file("constant.csv", forecast_test::seriesCsv(std::vector<double>(500, 5.0)));
    const TrainResult result = trainModel(data, path("model"), quick());
    EXPECT_NE(result.summary.find("The series is constant (5)"), std::string::npos) << result.summary;
    ASSERT_TRUE(result.manifest.plan.constant.has_value());
    const Model model = loadModel(path("model"));
    SeriesReadOptions options;
    const ForecastTable table = forecastPastEnd(model, readSeries(data, options), 100);
    for (std::size_t k = 0; k < table.forecast.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(table.forecast[k], 5.0);
        EXPECT_EQ(table.lower95[k], 5.0);
        EXPECT_EQ(table.upper95[k], 5.0);
    }
    const auto metrics = nlohmann::json::parse(readAll(folder / "model" / "metrics.json"));
    EXPECT_EQ(metrics["test"][0]["default"]["rmse"], 0.0);
}

TEST_F(ForecastWorkflowTest, TheClassicalForecastersAreFittedAgainAcrossTheTestPart) {
    // A level that rises for good inside the test part: a forecaster fitted once before it would
    // follow slowly; fitted again at origins spread over the part, it has seen the new level.
    std::vector<double> values = forecast_test::syntheticSeries(200);
    for (std::size_t t = 180; t < values.size(); ++t) values[t] += 5.0;
    trainModel(file("shift.csv", forecast_test::seriesCsv(values)), path("model"), quick());
    std::istringstream table(readAll(folder / "model" / "forecast.csv"));
    std::string line;
    std::getline(table, line);
    std::vector<std::vector<std::string>> rows;
    while (std::getline(table, line)) {
        std::vector<std::string> cells;
        std::istringstream cellsOf(line);
        for (std::string cell; std::getline(cellsOf, cell, ',');) cells.push_back(cell);
        rows.push_back(cells);
    }
    ASSERT_EQ(rows.size(), 163u);
    constexpr std::size_t kEts1 = 15;  // row,part,date,actual1,forecast1,actual2,forecast2,naive1..network2,ets1,ets2
    // The test part (33 of the 163 windows) has its first target at value 166 (0-based): ten fits
    // over its 34 origins, at 166, 169, 172, 176, 179, 183, ...
    const int firstFit = 166, laterFit = 183;
    auto fittedAt = [&](int fitEnd, int origin) {
        std::unique_ptr<ClassicalForecaster> ets = makeForecaster("ets");
        ets->fit(values, fitEnd, 12);
        return ets->forecastFromOrigins(values, origin, origin + 1, 2);
    };
    for (int fit : {firstFit, laterFit}) {
        SCOPED_TRACE(fit);
        const std::vector<std::string>& row = rows[static_cast<std::size_t>(fit - kInputs)];  // the window of origin `fit`
        EXPECT_EQ(row[1], "test");
        const std::vector<double> expected = fittedAt(fit, fit);
        for (std::size_t j = 0; j < 2; ++j)
            EXPECT_NEAR(std::stod(row[kEts1 + j]), expected[j], 1e-9 * std::fabs(expected[j]));
    }
    // Not the fit from before the part run on: that one had not seen the new level.
    const std::vector<double> stale = fittedAt(firstFit, laterFit);
    EXPECT_GT(std::fabs(std::stod(rows[static_cast<std::size_t>(laterFit - kInputs)][kEts1]) - stale[0]), 1e-6);
}

TEST_F(ForecastWorkflowTest, ASeriesThatNeverWentBelowZeroIsNotForecastBelowIt) {
    // A count falling to zero: the trend forecasters carry it below zero and the intervals are
    // wide. Shifted down so that one value lies below zero, nothing holds it up.
    std::vector<double> falling;
    for (int t = 0; t < 72; ++t) falling.push_back(std::max(0.0, 40.0 - 0.75 * t + 3.0 * std::sin(1.7 * t)));
    std::vector<double> shifted = falling;
    for (double& v : shifted) v -= 0.5;
    SeriesReadOptions options;
    for (const auto& [name, values, floored] : {std::tuple{"falling", falling, true}, std::tuple{"shifted", shifted, false}}) {
        SCOPED_TRACE(name);
        const std::string data = file(std::string(name) + ".csv", forecast_test::seriesCsv(values));
        trainModel(data, path(name), quick());
        const ForecastTable table = forecastPastEnd(loadModel(path(name)), readSeries(data, options), 24);
        const double lowest = *std::min_element(table.lower95.begin(), table.lower95.end());
        if (floored) {
            EXPECT_EQ(lowest, 0.0);
            EXPECT_GE(*std::min_element(table.forecast.begin(), table.forecast.end()), 0.0);
            for (std::size_t k = 0; k < table.forecast.size(); ++k) {
                EXPECT_LE(table.lower80[k], table.forecast[k]);
                EXPECT_LT(table.forecast[k], table.upper80[k]);
            }
            // So do the model folder's forecasts of every window (the forecasters' own may not).
            std::istringstream rows(readAll(folder / name / "forecast.csv"));
            std::string line, cell;
            std::getline(rows, line);
            std::vector<std::string> header;
            for (std::istringstream cells(line); std::getline(cells, cell, ',');) header.push_back(cell);
            int checked = 0;
            while (std::getline(rows, line)) {
                std::size_t column = 0;
                for (std::istringstream cells(line); std::getline(cells, cell, ','); ++column)
                    if (!cell.empty() && (header.at(column).rfind("forecast", 0) == 0 || header.at(column).rfind("lower", 0) == 0)) {
                        EXPECT_GE(std::stod(cell), 0.0) << header[column] << ": " << line;
                        ++checked;
                    }
            }
            EXPECT_GT(checked, 100);
        } else {
            EXPECT_LT(lowest, -1.0);
        }
    }
}

TEST_F(ForecastWorkflowTest, IntervalsGrowWithTheLevelWhereTheChangesDo) {
    // Two random walks that rise fivefold: one by steps in proportion to where it stands (an
    // index), one by steps of one size. Only the first gets intervals relative to the forecast.
    std::mt19937 generator(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> proportional = {100.0}, even = {100.0};
    for (int t = 1; t < 90; ++t) {
        proportional.push_back(proportional.back() * std::exp(0.018 + 0.03 * noise(generator)));
        even.push_back(even.back() + 4.5 + 3.0 * noise(generator));
    }
    for (const auto& [name, values, relative] : {std::tuple{"proportional", proportional, true}, std::tuple{"even", even, false}}) {
        SCOPED_TRACE(name);
        const TrainResult result = trainModel(file(std::string(name) + ".csv", forecast_test::seriesCsv(values)), path(name), quick());
        EXPECT_EQ(result.manifest.plan.relativeIntervals, relative);
        EXPECT_EQ(result.summary.find("widths in proportion to the forecast") != std::string::npos, relative) << result.summary;
        EXPECT_EQ(loadModel(path(name)).manifest.plan.relativeIntervals, relative);
    }
}

TEST_F(ForecastWorkflowTest, ASeriesTooShortForTheNetworkIsForecastByTheClassicalForecastersAlone) {
    // 72 values: 35 windows, too few for the network's 50 training windows with the default parts.
    const std::string data = file("short.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(72)));
    const TrainResult result = trainModel(data, path("model"), quick());
    EXPECT_NE(result.summary.find("too short for the network (it needs 122 values"), std::string::npos) << result.summary;
    EXPECT_TRUE(result.manifest.members.empty());
    EXPECT_EQ(result.manifest.split.trainRows(), 20);
    EXPECT_EQ(result.manifest.split.validationRows(), 7);
    EXPECT_FALSE(fs::exists(folder / "model" / "cost-history.csv"));
    EXPECT_FALSE(fs::exists(folder / "model" / "member-1"));
    for (int step = 1; step <= result.manifest.plan.horizon; ++step)
        for (const std::string& key : result.manifest.plan.forecastersOf(step)) EXPECT_NE(key, "network") << step;
    // The autoregression needs an exemplar's windows, so it is left out rather than fitted on 20.
    const auto metrics = nlohmann::json::parse(readAll(folder / "model" / "metrics.json"));
    EXPECT_FALSE(metrics["test"][0].contains("network"));
    EXPECT_FALSE(metrics["test"][0].contains("linear-ar"));
    EXPECT_TRUE(std::isfinite(metrics["test"][0]["default"]["rmse"].get<double>()));

    const Model model = loadModel(path("model"));
    EXPECT_TRUE(model.weightFiles.empty());
    SeriesReadOptions options;
    const Series series = readSeries(data, options);
    const ForecastTable table = forecastPastEnd(model, series, 30);
    ASSERT_EQ(table.forecast.size(), 30u);
    EXPECT_TRUE(table.network.empty());
    for (std::size_t k = 0; k < table.forecast.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(std::isfinite(table.forecast[k]));
        EXPECT_LT(table.lower95[k], table.lower80[k]);
        EXPECT_LT(table.upper80[k], table.upper95[k]);
    }
    EXPECT_EQ(forecastTableCsv(table).find("network"), std::string::npos);
    // What needs a network says there is none, by the model's name.
    try {
        recallWindows(model, networkWindowsOfInputs(model.manifest, series.values));
        ADD_FAILURE() << "a model without a network recalled";
    } catch (const ForecastError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Model);
        EXPECT_NE(std::string(error.what()).find("the model has no network"), std::string::npos) << error.what();
    }
    // A manifest without members whose plan uses the network could not forecast: refused.
    auto manifest = nlohmann::json::parse(readAll(folder / "model" / "manifest.json"));
    manifest["forecast"]["combination"][0] = {"network"};
    const ForecastError refusal = refusalWhileHolding("manifest.json", manifest.dump());
    EXPECT_NE(std::string(refusal.what()).find("the forecast plan uses the network, but there are no members"),
              std::string::npos)
        << refusal.what();
    // At the least, too few validation origins reach a step to size an interval: none, and said so.
    const std::string least = file("least.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(kLeastValues)));
    const TrainResult smallest = trainModel(least, path("least"), quick());
    EXPECT_NE(smallest.summary.find("No intervals: the validation part is too short"), std::string::npos) << smallest.summary;
    EXPECT_TRUE(forecastPastEnd(loadModel(path("least")), readSeries(least, options), 3).lower80.empty());
    // Below the classical forecasters' least, the series is refused with what it needs.
    const std::string tiny = file("tiny.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(kLeastValues - 1)));
    try {
        trainModel(tiny, path("tiny"), quick());
        ADD_FAILURE() << "47 values were trained";
    } catch (const ForecastError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Data);
        EXPECT_NE(std::string(error.what()).find("the series has 47 values, too few to train"), std::string::npos) << error.what();
    }
    EXPECT_THROW(trainModel(data, path("novalidation"), quick(",\"validation-fraction\":0")), ForecastError);
}

TEST_F(ForecastWorkflowTest, ASpikeIsNamedByItsLineAndTheSmoothingForecastersFitPastIt) {
    std::vector<double> values = forecast_test::syntheticSeries(72);
    values[30] += 50.0 * (std::fabs(values[30]) + 1.0);
    const std::string data = file("spiked.csv", forecast_test::seriesCsv(values));
    const TrainResult result = trainModel(data, path("model"), quick());
    SeriesReadOptions options;
    const Series series = readSeries(data, options);
    const std::string line = "Spikes: line " + std::to_string(series.lineNumbers[30]) + " (";
    EXPECT_NE(result.summary.find(line), std::string::npos) << result.summary;
    const auto spikes = nlohmann::json::parse(readAll(folder / "model" / "metrics.json"))["spikes"];
    ASSERT_EQ(spikes.size(), 1u) << spikes;
    EXPECT_EQ(spikes[0]["line"], series.lineNumbers[30]);
    EXPECT_EQ(spikes[0]["value"].get<double>(), series.values[30]);
    EXPECT_LT(std::fabs(spikes[0]["replaced-by"].get<double>() - values[29]), std::fabs(values[30] - values[29]) / 10.0);
    const ForecastTable table = forecastPastEnd(loadModel(path("model")), series, 3);
    int cleaned = 0;
    for (const auto& [key, form] : table.fittedForms) {
        if (key != "ets" && key != "theta" && key != "arima" && key != "linear-ar") continue;
        EXPECT_NE(form.find("(1 spike replaced)"), std::string::npos) << form;
        ++cleaned;
    }
    EXPECT_GT(cleaned, 0);
    // Without one, no line and an empty list.
    const TrainResult plain = trainModel(file("plain.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(72))),
                                         path("plain"), quick());
    EXPECT_EQ(plain.summary.find("Spikes:"), std::string::npos) << plain.summary;
    EXPECT_TRUE(nlohmann::json::parse(readAll(folder / "plain" / "metrics.json"))["spikes"].empty());
}

TEST_F(ForecastWorkflowTest, TheNetworkSeesTheSpikesOfWhatItKnowsReplacedAndAnOlderFolderEveryValue) {
    trainModel(series(), path("model"), quick());
    const std::vector<double> clean = forecast_test::syntheticSeries(200);
    std::vector<double> spiked = clean;
    const int at = 190;  // among the newest inputs of a forecast past the end
    spiked[at] += 50.0 * (std::fabs(spiked[at]) + 1.0);
    SeriesReadOptions options;
    const Series cleanSeries = readSeries(path("series.csv"), options);
    const Series spikedSeries = readSeries(file("spiked.csv", forecast_test::seriesCsv(spiked)), options);
    const Model model = loadModel(path("model"));
    ASSERT_TRUE(model.manifest.replaceSpikes);
    const std::vector<double> expected = forecastPastEnd(model, cleanSeries, 3).network;
    const std::vector<double> cleaned = forecastPastEnd(model, spikedSeries, 3).network;

    // A folder written before: the network sees the spike as it stands.
    auto manifest = nlohmann::json::parse(readAll(folder / "model" / "manifest.json"));
    manifest["format-version"] = 4;
    manifest.erase("network-spikes");
    std::ofstream(folder / "model" / "manifest.json") << manifest.dump();
    const Model older = loadModel(path("model"));
    EXPECT_FALSE(older.manifest.replaceSpikes);
    const std::vector<double> raw = forecastPastEnd(older, spikedSeries, 3).network;
    for (std::size_t step = 0; step < 3; ++step)
        EXPECT_LT(std::fabs(cleaned[step] - expected[step]), 0.1 * std::fabs(raw[step] - expected[step])) << "step " << step + 1;

    // A spike is only replaced once the value after it is known: judged from origins before
    // that, the network sees it as given.
    const std::vector<double> unknown = networkSeries(model.manifest, spiked, at + 1);
    EXPECT_EQ(unknown[at], networkSeries(older.manifest, spiked, at + 1)[at]);
    EXPECT_LT(std::fabs(networkSeries(model.manifest, spiked, at + 2)[at] - networkSeries(model.manifest, clean, at + 2)[at]),
              0.1 * std::fabs(unknown[at] - networkSeries(model.manifest, clean, at + 2)[at]));
}

TEST_F(ForecastWorkflowTest, AFailedRunLeavesTheOldFolderIntactAndNoStagingBehind) {
    trainModel(series(), path("model"), quick());
    const auto before = contents(folder / "model");
    // A progress function that fails ends the run after staging began.
    const ProgressFunction failing = [](const TrainProgress&) -> bool { throw std::runtime_error("interrupted"); };
    EXPECT_THROW(trainModel(series(), path("model"), quick(",\"seed\":8"), failing), std::runtime_error);
    EXPECT_EQ(contents(folder / "model"), before);
    EXPECT_TRUE(hiddenEntries().empty());

    // A successful run replaces the folder as a whole: nothing of the old one survives.
    fs::create_directory(folder / "model" / "member-9");
    std::ofstream(folder / "model" / "member-9" / "weights.txt") << "old";
    trainModel(series(), path("model"), quick(",\"seed\":8"));
    EXPECT_FALSE(fs::exists(folder / "model" / "member-9"));
    EXPECT_NE(contents(folder / "model"), before);
    EXPECT_TRUE(hiddenEntries().empty());
}

TEST_F(ForecastWorkflowTest, ALinkToAFolderStaysALink) {
    fs::create_directory(folder / "real");
    fs::create_directory_symlink(folder / "real", folder / "link");
    trainModel(series(), path("link"), quick());
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_regular_file(folder / "real" / "manifest.json"));
    EXPECT_TRUE(hiddenEntries().empty());
    // Anything but a folder in the way is refused, and left as it was.
    std::ofstream(folder / "plain") << "keep";
    EXPECT_THROW(trainModel(series(), path("plain"), quick()), ForecastError);
    EXPECT_EQ(readAll(folder / "plain"), "keep");
    EXPECT_TRUE(hiddenEntries().empty());
}

TEST_F(ForecastWorkflowTest, AUsersFolderIsNeverReplacedAndKilledRunsLeftoversGo) {
    // A folder of the user's, one with a manifest.json of another kind, and a model folder the
    // user put a file of their own into: none is replaced.
    fs::create_directory(folder / "mine");
    std::ofstream(folder / "mine" / "notes.txt") << "keep";
    fs::create_directory(folder / "webapp");
    std::ofstream(folder / "webapp" / "manifest.json") << "{\"name\": \"app\"}";
    std::ofstream(folder / "webapp" / "notes.txt") << "keep";
    trainModel(series(), path("kept"), quick());
    std::ofstream(folder / "kept" / "notes.txt") << "keep";
    for (const char* name : {"mine", "webapp", "kept"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(trainModel(series(), path(name), quick()), ForecastError);
        EXPECT_EQ(readAll(folder / name / "notes.txt"), "keep");
    }

    // Staging folders named after their owner: one of a process that has ended on this host
    // goes; one of a live process, or of another host, stays.
    char host[256] = "";
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string dead = ".model.new-" + std::to_string(ended) + "@" + host + "-abcdef";
    const std::string live = ".model.new-" + std::to_string(::getpid()) + "@" + host + "-ghijkl";
    const std::string elsewhere = ".model.new-" + std::to_string(ended) + "@another-host-mnopqr";
    const std::string kept = dead + ".old";  // an earlier model that could not be put back
    for (const std::string& name : {dead, live, elsewhere, kept}) fs::create_directory(folder / name);
    std::ofstream(folder / dead / "weights.txt") << "half";
    trainModel(series(), path("model"), quick());
    EXPECT_FALSE(fs::exists(folder / dead));
    for (const std::string& name : {live, elsewhere, kept}) EXPECT_TRUE(fs::exists(folder / name)) << name;

    // The same rule on its own, as the fleet calls it.
    fs::create_directory(folder / dead);
    EXPECT_EQ(removeStaleStagingFolders(path("model")), std::vector<std::string>{dead});
    EXPECT_TRUE(removeStaleStagingFolders(path("model")).empty());
    for (const std::string& name : {live, elsewhere, kept}) EXPECT_TRUE(fs::exists(folder / name)) << name;
}

TEST_F(ForecastWorkflowTest, SymmetricOutputScalingKeepsNoChangeAtZero) {
    // The series rises, so its changes are not symmetric and the span scaling shifts them.
    struct Case {
        const char* extra;
        bool symmetric;
        bool risingOnly;  // every change of the series is positive
    };
    std::vector<double> rising;
    for (int t = 0; t < 200; ++t) rising.push_back(t + 0.3 * std::sin(t));
    const std::string risingFile = file("rising.csv", forecast_test::seriesCsv(rising));
    for (const Case& c : {Case{"", true, false}, Case{"", true, true}, Case{",\"output-scaling\":\"span\"", false, false},
                          Case{",\"normalization\":\"per-channel\"", false, false}}) {
        SCOPED_TRACE(std::string(c.extra) + (c.risingOnly ? " rising" : ""));
        const TrainResult result = trainModel(c.risingOnly ? risingFile : series(), path("model"), quick(c.extra));
        EXPECT_EQ(result.manifest.symmetricOutputs, c.symmetric);
        RecallNetworkPtr network = makeRecallNetwork();
        ASSERT_EQ(network->loadWeights(path("model/member-1/weights.txt").c_str()), 0);
        for (std::size_t j = 0; j < 2; ++j) {
            if (c.symmetric) {
                EXPECT_LT(std::fabs(network->outputOffset[j]), 1e-12 * network->outputScale[j]);
            } else {
                EXPECT_GT(std::fabs(network->outputOffset[j]), 1e-6 * network->outputScale[j]);
            }
        }
    }
}

TEST_F(ForecastWorkflowTest, AComparisonWithNoRowsIsNullNotPerfect) {
    // No test part at all, and a season longer than the series: nothing to score.
    trainModel(series(), path("model"), quick(",\"test-fraction\":0,\"season\":500"));
    const nlohmann::json metrics = nlohmann::json::parse(readAll(folder / "model" / "metrics.json"));
    EXPECT_TRUE(metrics["test"][0]["network"]["rmse"].is_null());
    EXPECT_TRUE(metrics["validation"][0]["seasonal-naive"]["mae"].is_null());
    EXPECT_GT(metrics["validation"][0]["network"]["rmse"].get<double>(), 0.0);
}

TEST_F(ForecastWorkflowTest, StoppingKeepsWhatWasTrained) {
    int calls = 0;
    const ProgressFunction stopAtTwo = [&](const TrainProgress& p) {
        ++calls;
        return p.epoch >= 2;
    };
    const TrainResult result = trainModel(series(), path("model"), quick(",\"epochs\":50"), stopAtTwo);
    EXPECT_TRUE(result.stopped);
    EXPECT_EQ(result.metrics.members[0].epochsTrained, 2);
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(fs::exists(folder / "model" / "member-1" / "weights.txt"));
    EXPECT_TRUE(nlohmann::json::parse(readAll(folder / "model" / "metrics.json"))["stopped"].get<bool>());

    // Members queued behind the stopped one never begin, and the model holds only what trained.
    const TrainResult ensemble =
        trainModel(series(), path("ensemble"), quick(",\"epochs\":50,\"ensemble\":3,\"threads\":1"), stopAtTwo);
    ASSERT_EQ(ensemble.manifest.members.size(), 1u);
    ASSERT_EQ(ensemble.metrics.members.size(), 1u);
    EXPECT_EQ(ensemble.metrics.members[0].epochsTrained, 2);
    EXPECT_FALSE(fs::exists(folder / "ensemble" / "member-2"));
    EXPECT_EQ(loadModel(path("ensemble"), "{}").weightFiles.size(), 1u);
}

TEST_F(ForecastWorkflowTest, AStoppedRunNeverReplacesAModel) {
    const ProgressFunction stopAtTwo = [](const TrainProgress& p) { return p.epoch >= 2; };
    trainModel(series(), path("model"), quick());
    const auto finished = contents(folder / "model");
    fs::create_directory(folder / "empty");
    // (target, where the stopped model goes): beside a model, never over it; into an empty
    // or new folder, as before.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"model", "model.stopped"}, {"model/", "model.stopped-2"}, {"empty", "empty"}, {"new", "new"}};
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        const TrainResult result = trainModel(series(), path(target), quick(",\"epochs\":50,\"seed\":8"), stopAtTwo);
        EXPECT_TRUE(result.stopped);
        EXPECT_EQ(result.folder, path(expected));
        EXPECT_NE(result.summary.find(path(expected)), std::string::npos) << result.summary;
        EXPECT_EQ(loadModel(path(expected), "{}").manifest.seed, 8u);
        EXPECT_TRUE(nlohmann::json::parse(readAll(folder / expected / "metrics.json"))["stopped"].get<bool>());
    }
    EXPECT_EQ(contents(folder / "model"), finished);
    EXPECT_TRUE(hiddenEntries().empty());

    // A run that finishes replaces the model as before.
    EXPECT_EQ(trainModel(series(), path("model"), quick(",\"seed\":8")).folder, path("model"));
    EXPECT_NE(contents(folder / "model"), finished);
}

TEST_F(ForecastWorkflowTest, AReplacedModelKeepsItsOwnerAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const uid_t nobody = 65534;
    trainModel(series(), path("model"), quick());
    for (const auto& entry : fs::recursive_directory_iterator(folder / "model"))
        ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chown(path("model").c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(path("model").c_str(), 0750), 0);
    // Replaced by a finished run, and a stopped run kept beside it: both the owner's.
    trainModel(series(), path("model"), quick(",\"seed\":8"));
    trainModel(series(), path("model"), quick(",\"epochs\":50"), [](const TrainProgress& p) { return p.epoch >= 2; });
    for (const char* name : {"model", "model.stopped"}) {
        SCOPED_TRACE(name);
        struct stat top {};
        ASSERT_EQ(::stat(path(name).c_str(), &top), 0);
        EXPECT_EQ(top.st_mode & 07777, 0750u);
        for (const auto& entry : fs::recursive_directory_iterator(folder / name)) {
            struct stat inside {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &inside), 0);
            EXPECT_EQ(inside.st_uid, nobody) << entry.path();
            EXPECT_EQ(inside.st_gid, nobody) << entry.path();
        }
        EXPECT_EQ(top.st_uid, nobody);
        EXPECT_EQ(top.st_gid, nobody);
    }
}

TEST_F(ForecastWorkflowTest, EnsembleIsIndependentOfTheThreadCount) {
    std::vector<int> membersSeen;
    const ProgressFunction record = [&](const TrainProgress& p) {
        membersSeen.push_back(p.member);
        return false;
    };
    const TrainResult one = trainModel(series(), path("one"), quick(",\"ensemble\":3,\"threads\":1"), record);
    trainModel(series(), path("three"), quick(",\"ensemble\":3,\"threads\":3"));
    EXPECT_EQ(contents(folder / "one"), contents(folder / "three"));
    EXPECT_EQ(membersSeen.size(), 9u);  // 3 epochs of 3 members, all relayed
    ASSERT_EQ(one.manifest.members.size(), 3u);
    EXPECT_NE(one.manifest.members[0].seed, one.manifest.members[1].seed);
    EXPECT_NE(readAll(folder / "one" / "member-1" / "weights.txt"), readAll(folder / "one" / "member-2" / "weights.txt"));
}

TEST(ForecastSettings, JsonKeysAreTheProgramsOptionNames) {
    const Settings s = settingsFromJson(
        "{\"column\":3,\"delimiter\":\"tab\",\"transform\":\"level\",\"validation-fraction\":0.1,\"ensemble\":4,"
        "\"seed\":5,\"best-by\":\"final\",\"init-scale\":0.5,\"season\":7,\"horizon\":24}");
    EXPECT_EQ(*s.column, "3");
    EXPECT_EQ(*s.delimiter, '\t');
    EXPECT_EQ(s.transform, Transform::Level);
    EXPECT_EQ(s.validationFraction, 0.1);
    EXPECT_EQ(s.ensemble, 4);
    EXPECT_EQ(*s.seed, 5u);
    EXPECT_EQ(s.bestBy, BestBy::Final);
    EXPECT_EQ(*s.season, 7);
    EXPECT_EQ(s.horizon, 24);
    // Every default survives the way out and back.
    EXPECT_EQ(settingsToJson(settingsFromJson(settingsToJson(Settings()))), settingsToJson(Settings()));
    for (const char* bad : {"{\"epoch\":3}", "{\"epochs\":2.5}", "{\"epochs\":0}", "{\"test-fraction\":1.2}",
                            "{\"transform\":\"diff\"}", "{\"seed\":-1}", "[1]", "{\"validation-fraction\":0.5,\"test-fraction\":0.5}",
                            "{\"delimiter\":\"|\"}", "{\"hybrid\":1}", "{\"season\":4294967298}",
                            "{\"output-scaling\":\"wide\"}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(settingsFromJson(bad), ForecastError);
    }
}

TEST(ForecastSettings, EveryRefusalIsReportedAtOnceOneToALine) {
    auto refusalsOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Settings);
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    // Refused while read, key by key in the JSON object's order (an unknown key, a value out of
    // range or of a wrong kind), then by the checks of the whole: a refused value keeps its
    // default and is not reported twice.
    EXPECT_EQ(refusalsOf([] {
                  settingsFromJson("{\"epoch\":3,\"ensemble\":0,\"transform\":\"diff\",\"test-fraction\":1.2,"
                                   "\"init-scale\":0,\"epochs\":0}");
              }),
              "ensemble must be between 1 and 1000\n"
              "unknown setting \"epoch\"\n"
              "epochs must be between 1 and 10000000\n"
              "transform \"diff\": use change or level\n"
              "test-fraction must be at least 0 and below 1\n"
              "init-scale must be above 0 and at most 10");
    Settings s;
    s.validationFraction = 0.5;
    s.testFraction = 0.5;
    s.warmUp = -1;
    s.normRange = 2.0;
    EXPECT_EQ(refusalsOf([&] { validateSettings(s); }),
              "validation-fraction + test-fraction must stay below 0.9\n"
              "warm-up must be 0 or more\n"
              "norm-range must be above 0 and at most 1");
    EXPECT_EQ(refusalsOf([] { settingsFromJson("{\"ensemble\":2}"); }), "accepted");
}

}  // namespace
}  // namespace rnnkit::forecast

namespace rnnkit::forecast {
namespace {

TEST(MemberInitialisation, ScalesEachLayerOnceByItsOwnFactor) {
    TrainingNetworkPtr plain = makeTrainingNetwork();
    TrainingNetworkPtr scaled = makeTrainingNetwork();
    initialiseMemberWeights(*plain, 11, InitialScaling{});
    initialiseMemberWeights(*scaled, 11, InitialScaling{0.6, 0.5, 0.7, 0.0});
    struct Layer {
        const Soma* plain;
        const Soma* scaled;
        double factor;
    };
    const std::vector<Layer> layers = {
        {plain->hidden1Synapse, scaled->hidden1Synapse, 0.6},       {plain->recurrentSynapse, scaled->recurrentSynapse, 0.6},
        {plain->hidden3Synapse, scaled->hidden3Synapse, 0.5},       {plain->forwardSynapse, scaled->forwardSynapse, 0.5},
        {plain->outputSynapse, scaled->outputSynapse, 0.5 * 0.7},   {plain->outputAxon, scaled->outputAxon, 0.0},
        {plain->hidden2Axon, scaled->hidden2Axon, 1.0},
    };
    for (const Layer& layer : layers) {
        ASSERT_EQ(layer.plain->weightCount, layer.scaled->weightCount);
        ASSERT_GT(layer.plain->weightCount, 0);
        for (int i = 0; i < layer.plain->weightCount; ++i)
            ASSERT_EQ(layer.scaled->weights[i], layer.plain->weights[i] * layer.factor) << i;
    }
    // The same seed gives the same draws, whatever other networks were built in between.
    TrainingNetworkPtr again = makeTrainingNetwork();
    initialiseMemberWeights(*again, 11, InitialScaling{});
    for (int i = 0; i < plain->hidden4Synapse->weightCount; ++i)
        ASSERT_EQ(again->hidden4Synapse->weights[i], plain->hidden4Synapse->weights[i]);
}

}  // namespace
}  // namespace rnnkit::forecast
