/*
 * Gives tests a folder to work in and the text to put there. A series from syntheticSeries goes
 * through seriesCsv into file(), whose returned path can be handed to the code under test, and
 * readAll brings a written file back byte for byte.
 */
#pragma once
// Shared by the forecasting tests: a fresh temporary folder per test, removed whatever the outcome.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace forecast_test {

class TemporaryFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rnnkit-forecast-test-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real name only after this
        // call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code error;
        // With an error code, a failed removal does not throw out of the teardown.
        std::filesystem::remove_all(folder, error);
    }
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = (folder / name).string();
        // The unnamed stream closes at the end of this statement, so the text is written before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

inline std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A short, seasonal and slightly noisy series, fixed by construction (no random draws).
inline std::vector<double> syntheticSeries(int n) {
    std::vector<double> values;
    for (int t = 0; t < n; ++t)
        values.push_back(10.0 + 3.0 * std::sin(t * 2.0 * M_PI / 12.0) + 0.02 * t + 0.5 * std::sin(t * 1.7));
    return values;
}

inline std::string seriesCsv(const std::vector<double>& values) {
    std::string text = "date,value\n";
    char line[80];
    for (std::size_t t = 0; t < values.size(); ++t) {
        // 17 significant digits bring back the same double when read. Index 13 is dated 1951-02.
        std::snprintf(line, sizeof line, "%04d-%02d,%.17g\n", 1950 + static_cast<int>(t / 12), static_cast<int>(t % 12) + 1,
                      values[t]);
        text += line;
    }
    return text;
}

}  // namespace forecast_test
