#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/csv.h"

namespace rnnkit::tools {

inline constexpr int kInputs = 36;
inline constexpr int kOutputs = 2;
inline constexpr int kExemplarRows = 50;  // train takes whole exemplars of 50 rows

// Rows in time order: inputs (rows x 36) and desired outputs (rows x 2) as the network sees
// them, and what turns its outputs back into the data's units: base (rows x 2, added to an
// output; empty means zero) and a naive last-value forecast (rows x 2, data units, NaN
// where none exists) to judge the forecast against.
struct Dataset {
    int rows = 0;
    bool hasDesired = false;
    std::vector<double> inputs;
    std::vector<double> desired;
    std::vector<double> base;
    std::vector<double> naive;
    std::vector<int> lineNumbers;  // source line of the newest value each row uses

    double baseAt(int row, int output) const {
        return base.empty() ? 0.0 : base[static_cast<std::size_t>(row) * 2 + static_cast<std::size_t>(output)];
    }
};

// Network outputs (rows x 2) turned into the data's units by adding the base.
std::vector<double> inDataUnits(const Dataset& data, const std::vector<double>& outputs);

// Table mode: 36 input columns, then (when present or required) 2 desired columns. Naive
// forecast: the previous row's desired values (persistence).
Dataset datasetFromTable(const CsvTable& table, bool requireDesired);

// Rows that train sees: the cross-validation part is the tail, the training part the rows
// before it, cut to a whole number of exemplars by dropping its oldest rows.
struct TrainingSplit {
    int dropped = 0;
    int trainBegin = 0;
    int trainRows = 0;
    int crossValidationBegin = 0;
    int crossValidationRows = 0;
};

// Exactly one of the two requests may be given; throws ToolError when no whole exemplar
// is left for training.
TrainingSplit splitForTraining(int rows, std::optional<int> crossValidationRows,
                               std::optional<double> crossValidationFraction);

}  // namespace rnnkit::tools
