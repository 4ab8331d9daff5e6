#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rnnkit::tools {

// What a weight file holds, read from its text without building a network.
struct WeightFileSummary {
    struct Record {
        std::string instanceName;
        std::string className;
    };
    struct Normalization {
        bool present = false;
        int channels = 0;
        std::vector<double> scale, offset;  // as many pairs as could be read
    };

    std::optional<int> version;  // absent: the file has no version line (read as 100)
    std::string comment;         // the "//" line after the version line, if any
    std::vector<Record> records; // component records, in file order
    Normalization input, output;
    bool hasControl = false;
    int bestEpoch = 0;
    double bestCost = 0.0;
    // Records holding values that are not finite numbers ("nan", "inf"), with their count.
    std::vector<std::pair<std::string, int>> nonFinite;
    // Records whose body holds fewer values than its own counts announce (a file cut short).
    std::vector<std::string> shortRecords;

    // Expected records that the file lacks (a record counts only with the expected class).
    std::vector<std::string> missingForwardRecords() const;
    std::vector<std::string> missingTrainingRecords() const;
};

WeightFileSummary parseWeightFileSummary(std::string_view text);
// The text without the records a trainable network adds (its training state).
std::string withoutTrainingRecords(std::string_view text);
// Throws ToolError when the file cannot be read or holds no record at all.
WeightFileSummary readWeightFileSummary(const std::string& path);

// The sixteen records every network writes and the twenty-three a trainable one adds,
// as (instance name, class name) in write order.
const std::vector<WeightFileSummary::Record>& forwardRecordNames();
const std::vector<WeightFileSummary::Record>& trainingRecordNames();

}  // namespace rnnkit::tools
