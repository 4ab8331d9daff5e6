// Feeds arbitrary bytes to the series reader: the first line is the settings JSON, the rest the
// series file. Properties: no crash, leak, hang or undefined behaviour; the one failure is a
// ForecastError that is no internal one; a file and the same text in memory read alike; a series
// read has a line per value (rising), a date per value or none (rising), and every value finite
// and within kLargestValue.
#include <cmath>
#include <string>

#include "forecast/forecast_error.h"
#include "forecast/series_reader.h"
#include "forecast/settings.h"
#include "fuzz_files.h"

using namespace rnnkit::forecast;
using rnnkit::fuzz::fail;

namespace {

void check(const Series& series) {
    if (series.values.empty() || series.lineNumbers.size() != series.values.size()) fail("not one line per value");
    if (!series.dates.empty() && series.dates.size() != series.values.size()) fail("dates, but not one per value");
    for (std::size_t k = 0; k < series.values.size(); ++k) {
        if (!std::isfinite(series.values[k]) || std::fabs(series.values[k]) > kLargestValue) fail("a value out of range");
        if (k > 0 && series.lineNumbers[k] <= series.lineNumbers[k - 1]) fail("lines not rising");
        if (k > 0 && !series.dates.empty() && secondsSinceEpoch(series.dates[k]) <= secondsSinceEpoch(series.dates[k - 1]))
            fail("dates not rising");
    }
}

bool same(const Series& a, const Series& b) {
    if (a.values != b.values || a.lineNumbers != b.lineNumbers || a.column != b.column || a.dateColumn != b.dateColumn ||
        a.delimiter != b.delimiter || a.dates.size() != b.dates.size())
        return false;
    for (std::size_t k = 0; k < a.dates.size(); ++k)
        if (formatDateTime(a.dates[k]) != formatDateTime(b.dates[k])) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string settingsJson = input.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const std::string path = rnnkit::fuzz::scratchPath("series.csv");
    rnnkit::fuzz::writeFile(path, text.data(), text.size());

    // Refused settings still leave the file to read with the defaults.
    Settings settings;
    try {
        settings = settingsFromJson(settingsJson);
    } catch (const ForecastError& error) {
        if (error.kind() != ErrorKind::Settings) fail("settings refused as something else than settings");
    }
    SeriesReadOptions options;
    options.column = settings.column;
    options.dateColumn = settings.dateColumn;
    options.delimiter = settings.delimiter;
    options.header = settings.header;
    try {
        const Series series = readSeries(path, options);
        check(series);
        if (!same(series, readSeriesText(text, path, options))) fail("the file and its text in memory read differently");
    } catch (const ForecastError& error) {
        if (error.kind() == ErrorKind::Internal) fail(error.what());
        try {
            readSeriesText(text, path, options);
            fail("the text in memory read where the file was refused");
        } catch (const ForecastError&) {
        }
    } catch (const std::exception& error) {
        fail(error.what());
    }
    return 0;
}

std::vector<std::pair<std::string, std::string>> rnnkit::fuzz::generateSeeds() {
    std::string monthly = "date,value\n";
    for (int k = 0; k < 120; ++k)
        monthly += std::to_string(1990 + k / 12) + "-" + (k % 12 < 9 ? "0" : "") + std::to_string(k % 12 + 1) + "," +
                   std::to_string(100 + (k * 37) % 23) + "." + std::to_string(k % 10) + "\n";
    return {
        {"monthly", "{}\n" + monthly},
        {"monthly-named", "{\"column\":\"VALUE\",\"date-column\":\"date\",\"header\":true}\n" + monthly},
        {"deep-settings", std::string(100000, '[') + std::string(100000, ']') + "\n" + monthly},
        {"huge-settings", "{\"season\":1e300,\"epochs\":-2147483648}\n" + monthly},
        {"huge-values", "{}\nv\n1e300\n-1e999\n12\n"},
        {"long-cell", "{}\nd,note,v\n2001-01," + std::string(kLongestCell + 1, 'x') + ",1\n"},
        {"long-line-of-nul", "{}\n" + std::string(kLongestLine + 1, '\0')},
        {"quote-never-closed", "{}\nd,v\n2001-01,\"" + std::string(kLongestCell, '\n')},
    };
}
