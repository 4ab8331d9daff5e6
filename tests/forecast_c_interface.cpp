// The C interface of librnnkit_forecast.so as a host sees it: status codes for refused
// arguments, a stopped run that keeps what was trained, an abandoned one that writes nothing,
// a killed run's staging folder removed while a live one's stays.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "forecast/limits.h"
#include "forecast_test_support.h"
#include "rnnkit_forecast.h"

namespace {

namespace fs = std::filesystem;
using forecast_test::readAll;

// Each test writes its CSV into the fixture's temporary folder, calls the exported functions with
// plain C strings and JSON settings, and checks the status code along with what is left on disk.
// Text that a call hands out belongs to the caller, who checks it and gives it back through
// forecastFreeText; after a refusal the reason is read from forecastLastError. Tests that name a
// model folder use "m", and stopped or unfinished runs leave their folders beside it.
class ForecastCInterface : public forecast_test::TemporaryFolderTest {
protected:
    // Callers keep the returned path in a local string, because the c_str() pointers they pass on
    // point into it.
    std::string series() { return file("series.csv", forecast_test::seriesCsv(forecast_test::syntheticSeries(200))); }
    // One member and six epochs keep a run short, yet leave epochs to go when a callback answers
    // at epoch 2.
    static constexpr const char* kQuick = "{\"seed\":7,\"epochs\":6,\"ensemble\":1}";
};

TEST_F(ForecastCInterface, RefusedArgumentsAnswerWithAMessage) {
    // The answers are computed while the table is built, so every call has run before the loop
    // checks the first one.
    struct Case {
        const char* name;
        int answer;
    };
    const std::string data = series();
    // The horizon rows name a model folder that does not exist and still expect a bad argument, so
    // the horizon has to be refused before the model is looked for.
    const Case cases[] = {
        {"no data path", forecastTrainModel(nullptr, path("m").c_str(), kQuick, nullptr, nullptr, nullptr)},
        {"no folder", forecastTrainModel(data.c_str(), nullptr, kQuick, nullptr, nullptr, nullptr)},
        {"an empty folder path", forecastTrainModel(data.c_str(), "", kQuick, nullptr, nullptr, nullptr)},
        {"horizon 0", forecastPredict(path("m").c_str(), data.c_str(), 0, nullptr, nullptr, nullptr)},
        {"horizon beyond the largest", forecastPredict(path("m").c_str(), data.c_str(),
                                                       rnnkit::forecast::kLargestHorizon + 1, nullptr, nullptr, nullptr)},
        {"no version", forecastGetVersion(nullptr)},
        {"no model folder to clean", forecastRemoveStagingLeftovers(nullptr, nullptr)},
        {"no file to describe", forecastDescribeColumns(nullptr, nullptr, nullptr)},
        {"no description to fill", forecastDescribeColumns(data.c_str(), nullptr, nullptr)},
        {"no date cells", forecastReadDates(nullptr, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer, RNNKIT_FORECAST_BAD_ARGUMENT);
    }
    // The settings are valid JSON with a value out of range, which has its own status, and the
    // message must name the setting.
    EXPECT_EQ(forecastTrainModel(data.c_str(), path("m").c_str(), "{\"epochs\":-3}", nullptr, nullptr, nullptr),
              RNNKIT_FORECAST_BAD_SETTINGS);
    EXPECT_NE(std::string(forecastLastError()).find("epochs"), std::string::npos) << forecastLastError();
    // None of the refused training calls may leave a model folder behind.
    EXPECT_FALSE(fs::exists(path("m")));
}

TEST_F(ForecastCInterface, LimitsGiveTheProgramsExitStatusForEachStatusCode) {
    char* text = nullptr;
    ASSERT_EQ(forecastLimits(&text), RNNKIT_FORECAST_OK);
    const nlohmann::json limits = nlohmann::json::parse(text);
    // The parsed value holds its own copy, so the text can be freed before the checks.
    forecastFreeText(text);
    EXPECT_EQ(limits.at("largest-horizon"), rnnkit::forecast::kLargestHorizon);
    struct Case {
        const char* kind;
        int status, exitStatus;
    };
    // The exit statuses of the program's --help table.
    const Case cases[] = {{"settings", RNNKIT_FORECAST_BAD_SETTINGS, 2}, {"data", RNNKIT_FORECAST_BAD_DATA, 3},
                          {"model", RNNKIT_FORECAST_BAD_MODEL, 4},       {"io", RNNKIT_FORECAST_IO_ERROR, 1},
                          {"internal", RNNKIT_FORECAST_INTERNAL, 1}};
    // Equal sizes together with the lookups below rule out a kind that this table does not list;
    // at() throws if a listed one is absent.
    EXPECT_EQ(limits.at("status").size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(limits.at("status").at(c.kind), c.status);
        EXPECT_EQ(limits.at("exit-status").at(c.kind), c.exitStatus);
    }
    EXPECT_EQ(forecastLimits(nullptr), RNNKIT_FORECAST_BAD_ARGUMENT);
}

TEST_F(ForecastCInterface, AStoppedRunKeepsWhatTrainedAnAbandonedOneWritesNothing) {
    const std::string data = series();
    ASSERT_EQ(forecastTrainModel(data.c_str(), path("m").c_str(), kQuick, nullptr, nullptr, nullptr), RNNKIT_FORECAST_OK);
    // The finished model's two files, joined, are the baseline for both runs below. Those use seed
    // 8 instead of 7, so that an overwritten model would show.
    const std::string before = readAll(folder / "m" / "manifest.json") + readAll(folder / "m" / "metrics.json");

    // Answers the callback gives at epoch 2: positive stops, negative abandons.
    auto answerAtTwo = [](const ForecastProgress* progress, void* user) {
        // Epoch 1 answers 0 and training goes on; from epoch 2 the answer is the int behind user,
        // which must outlive the call. The lambda captures nothing, so it converts to a C function
        // pointer.
        return progress->epoch >= 2 ? *static_cast<int*>(user) : 0;
    };
    int abandon = -1;
    char* summary = nullptr;
    EXPECT_EQ(forecastTrainModel(data.c_str(), path("m").c_str(), "{\"seed\":8,\"epochs\":6,\"ensemble\":1}", answerAtTwo,
                                 &abandon, &summary),
              RNNKIT_FORECAST_ABANDONED);
    // An abandoned run hands out no text, so there is nothing to free before summary is used
    // again.
    EXPECT_EQ(summary, nullptr);
    EXPECT_EQ(readAll(folder / "m" / "manifest.json") + readAll(folder / "m" / "metrics.json"), before);

    int stop = 1;
    EXPECT_EQ(forecastTrainModel(data.c_str(), path("m").c_str(), "{\"seed\":8,\"epochs\":6,\"ensemble\":1}", answerAtTwo,
                                 &stop, &summary),
              RNNKIT_FORECAST_STOPPED);
    // The next lines build strings from the pointer, which must not be null, so the test ends here
    // if it is.
    ASSERT_NE(summary, nullptr);
    EXPECT_NE(std::string(summary).find("\"epochs-trained\":2"), std::string::npos) << summary;
    // A stop never replaces the finished model: what it trained is kept beside it.
    EXPECT_NE(std::string(summary).find("\"folder\":\"" + path("m.stopped") + "\""), std::string::npos) << summary;
    EXPECT_EQ(readAll(folder / "m" / "manifest.json") + readAll(folder / "m" / "metrics.json"), before);
    EXPECT_TRUE(fs::is_regular_file(folder / "m.stopped" / "member-1" / "weights.txt"));
    forecastFreeText(summary);
    // Staging folders have names that start with a dot, so such an entry would be a leftover of
    // one of the three runs.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "left behind: " << entry.path();
}

TEST_F(ForecastCInterface, RemovesOnlyTheStagingFoldersOfEndedProcesses) {
    char host[256] = "";
    // gethostname may leave a cut-off name without its ending zero; holding back the last byte of
    // the zeroed buffer keeps it terminated.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const pid_t ended = ::fork();
    // _exit skips destructors and exit handlers, so the child cannot remove the fixture's folder
    // or flush the parent's buffered output a second time.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // The child has been waited for by now, so its pid belongs to no process; unreaped, it would
    // still count as existing.
    const std::string dead = ".m.new-" + std::to_string(ended) + "@" + host + "-abcdef";
    // The test's own pid is certain to be running. The two names differ in pid and suffix alone,
    // so the pid has to decide.
    const std::string live = ".m.new-" + std::to_string(::getpid()) + "@" + host + "-ghijkl";
    fs::create_directory(folder / dead);
    fs::create_directory(folder / live);
    char* removed = nullptr;
    ASSERT_EQ(forecastRemoveStagingLeftovers(path("m").c_str(), &removed), RNNKIT_FORECAST_OK) << forecastLastError();
    ASSERT_NE(removed, nullptr);
    // The answer is a JSON array of bare folder names, without their path.
    EXPECT_EQ(std::string(removed), "[\"" + dead + "\"]");
    forecastFreeText(removed);
    EXPECT_FALSE(fs::exists(folder / dead));
    EXPECT_TRUE(fs::exists(folder / live));
}

TEST_F(ForecastCInterface, ReadsASeriesAsTrainingDoes) {
    char* text = nullptr;
    // A month the file skips is filled and has no line; a gap at the end is dropped.
    const std::string data = file("s.csv", "Datum;Stand\n2020-01;1,5\n2020-02;2\n2020-04;3\n2020-05;3,5\n2020-06;NA\n");
    ASSERT_EQ(forecastReadSeries(data.c_str(), nullptr, &text), RNNKIT_FORECAST_OK) << forecastLastError();
    EXPECT_EQ(std::string(text),
              "{\"column\":\"Stand\",\"column-number\":2,\"date-column\":\"Datum\",\"delimiter\":\";\","
              "\"values\":[1.5,2.0,2.5,3.0,3.5],\"dates\":[\"2020-01\",\"2020-02\",\"2020-03\",\"2020-04\",\"2020-05\"],"
              "\"lines\":[2,3,null,4,5],\"missing\":{\"filled\":1,\"dropped\":1,\"skipped-dates\":1,\"rule\":\"interpolate\"},\"left-out-lines\":[]}");
    forecastFreeText(text);
    EXPECT_EQ(forecastReadSeries(data.c_str(), "{\"column\":\"level\"}", &text), RNNKIT_FORECAST_BAD_DATA);
    // text still held the freed pointer before this call, so a failing call has to reset it to
    // null.
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(std::string(forecastLastError()).find("no column \"level\""), std::string::npos) << forecastLastError();
}

}  // namespace
