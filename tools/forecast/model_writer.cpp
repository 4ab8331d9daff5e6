/*
 * Builds the forecast and cost tables as whole strings in memory, and provides the disk steps that
 * store text and make a finished folder durable. The table builders open no files; they append
 * cell by cell and format costs and forecasts the same way, with NaN as an empty cell. writeFile
 * does not force its text to the disk, so syncToDisk belongs after the last write to a folder. A
 * failed write or sync throws a ForecastError of kind Io.
 */
#include "forecast/model_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace fs = std::filesystem;

namespace {

std::string number(double value) {
    if (std::isnan(value)) return std::string();
    char text[40];
    // Twelve significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

// A missing key yields a static empty vector, so the returned reference stays valid and the caller
// can test empty().
const std::vector<double>& forecastsOf(const ModelEvaluation& evaluation, const std::string& key) {
    static const std::vector<double> none;
    for (const auto& [name, forecasts] : evaluation.windowForecasts)
        if (name == key) return forecasts;
    return none;
}

}  // namespace

std::string forecastCsv(const PreparedSeries& prepared, const Series& series, const ModelEvaluation& evaluation) {
    const DataSplit& split = prepared.manifest.split;
    const int rows = prepared.windows.rows;
    const bool dated = !series.dates.empty();
    // lower80 decides for all four bands, so the other three must be filled to the same length
    // with it.
    const bool intervals = !evaluation.lower80.empty();
    // The first columns keep their order from earlier folders; the rest follow.
    const std::pair<const char*, const char*> columns[] = {{"forecast", "default"}, {"naive", "naive"}, {"seasonal", "seasonal-naive"},
                                                           {"ar", "linear-ar"},    {"network", "network"}, {"ets", "ets"},
                                                           {"theta", "theta"},     {"arima", "arima"}};
    std::string table = dated ? "row,part,date,actual1,forecast1,actual2,forecast2" : "row,part,actual1,forecast1,actual2,forecast2";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "," + std::string temporaries.
    auto cell = [&table](const std::string& text) {
        table += ',';
        table += text;
    };
    // Starts at 1 because the fixed header already names the columns of entry 0.
    for (std::size_t c = 1; c < std::size(columns); ++c) {
        cell(std::string(columns[c].first) + '1');
        cell(std::string(columns[c].first) + '2');
    }
    if (intervals)
        for (int j = 1; j <= kOutputs; ++j)
            for (const char* band : {"lower80_", "upper80_", "lower95_", "upper95_"}) cell(band + std::to_string(j));
    table += '\n';
    const std::vector<double>& actual = evaluation.actual;
    const std::vector<double>& chosen = forecastsOf(evaluation, "default");
    for (int r = 0; r < rows; ++r) {
        // Values lie row after row, kOutputs to a row: with kOutputs 2, row 3 starts at index 6.
        const std::size_t k = static_cast<std::size_t>(r) * kOutputs;
        table += std::to_string(r + 1);
        cell(split.partOf(r));
        if (dated) cell(csvField(formatDateTime(series.dates[static_cast<std::size_t>(r) + kInputs])));
        for (double value : {actual[k], chosen[k], actual[k + 1], chosen[k + 1]}) cell(number(value));
        for (std::size_t c = 1; c < std::size(columns); ++c) {
            const std::vector<double>& forecasts = forecastsOf(evaluation, columns[c].second);
            // An absent forecaster still takes two empty cells, or the later columns would slide
            // under the wrong headings.
            if (forecasts.empty()) {
                table += ",,";
            } else {
                cell(number(forecasts[k]));
                cell(number(forecasts[k + 1]));
            }
        }
        if (intervals)
            for (std::size_t j = 0; j < kOutputs; ++j)
                for (const std::vector<double>* band : {&evaluation.lower80, &evaluation.upper80, &evaluation.lower95, &evaluation.upper95})
                    cell(number((*band)[k + j]));
        table += '\n';
    }
    return table;
}

// A member's validationCosts must be empty or at least as long as its costs, since one index reads
// both.
std::string costHistoryCsv(const EnsembleResult& ensemble) {
    std::string history = "member,epoch,training_cost,validation_cost\n";
    for (const MemberResult& member : ensemble.members)
        for (std::size_t e = 0; e < member.costs.size(); ++e)
            history += std::to_string(member.outcome.number) + "," + std::to_string(e + 1) + "," + number(member.costs[e]) + "," +
                       (member.validationCosts.empty() ? std::string() : number(member.validationCosts[e])) + "\n";
    return history;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a disk that fills up only then is still caught by the test
    // below, as is a failed open.
    out.close();
    if (!out) throw ForecastError(ErrorKind::Io, path + ": cannot write");
}

void syncToDisk(const std::string& folder) {
    auto sync = [](const fs::path& path, int flags) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (descriptor < 0) throw ForecastError(ErrorKind::Io, path.string() + ": " + std::strerror(errno));
        // errno is saved before close can overwrite it; EINVAL and EROFS, given where syncing is
        // not supported, count as success.
        const int failed = ::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
        ::close(descriptor);
        if (failed != 0) throw ForecastError(ErrorKind::Io, path.string() + ": cannot write to the disk: " + std::strerror(failed));
    };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) sync(entry.path(), 0);
        else if (entry.is_directory()) sync(entry.path(), O_DIRECTORY);
    }
    // The iterator does not yield the folder itself, whose own entries need syncing too.
    sync(folder, O_DIRECTORY);
}

}  // namespace rnnkit::forecast
