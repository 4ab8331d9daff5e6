/*
 * Turns a parsed table into the flat arrays a network takes, divides a number of rows into
 * training and cross-validation parts, and brings network outputs back to data units. The arrays
 * hold one row after another, with two entries per row for anything about outputs, so outputs and
 * base can be added index by index. The split sees only row counts and answers with positions,
 * which apply to arrays in that same row order.
 */
#include "cli/dataset.h"

#include <cmath>
#include <limits>

#include "cli/tool_error.h"

namespace rnnkit::tools {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}

std::vector<double> inDataUnits(const Dataset& data, const std::vector<double>& outputs) {
    std::vector<double> values(outputs);
    for (std::size_t k = 0; k < data.base.size() && k < values.size(); ++k) values[k] += data.base[k];
    return values;
}

Dataset datasetFromTable(const CsvTable& table, bool requireDesired) {
    const std::size_t withDesired = kInputs + kOutputs;
    // 38 columns pass either way and 36 only when desired outputs are optional; 37 is refused in
    // both cases.
    if (table.columns != withDesired && (requireDesired || table.columns != static_cast<std::size_t>(kInputs))) {
        std::string wanted = requireDesired ? "38 columns (36 inputs, then 2 desired outputs)"
                                            : "36 input columns (or 38 with the 2 desired outputs last)";
        // A handful of columns is a series file (a date and a value or two), not rows of inputs.
        const bool seriesLike = table.columns < static_cast<std::size_t>(kInputs);
        throw ToolError(table.source + ":" + std::to_string(table.lineNumbers.front()) + ": expected " + wanted +
                        ", found " + std::to_string(table.columns) + (seriesLike ? kSeriesHint : ""), ExitCode::Data);
    }
    Dataset data;
    data.rows = static_cast<int>(table.rowCount());
    data.hasDesired = table.columns == withDesired;
    data.lineNumbers = table.lineNumbers;
    for (int r = 0; r < data.rows; ++r) {
        for (int i = 0; i < kInputs; ++i) data.inputs.push_back(table.at(r, i));
        for (int j = 0; data.hasDesired && j < kOutputs; ++j) {
            data.desired.push_back(table.at(r, kInputs + j));
            // Row 0 has no row before it, hence NaN. When the table has no desired columns this
            // loop does not run, and desired and naive both stay empty.
            data.naive.push_back(r == 0 ? kNone : table.at(r - 1, kInputs + j));
        }
    }
    return data;
}

// With neither request nothing is held back, and the cross-validation part is empty.
TrainingSplit splitForTraining(int rows, std::optional<int> crossValidationRows,
                               std::optional<double> crossValidationFraction) {
    if (crossValidationRows && crossValidationFraction)
        throw ToolError("give the cross-validation part either as rows or as a fraction, not both", ExitCode::Usage);
    int held = 0;
    if (crossValidationRows) {
        if (*crossValidationRows < 0 || *crossValidationRows >= rows)
            throw ToolError("cross-validation rows must lie in 0 .. " + std::to_string(rows - 1) + ", got " +
                            std::to_string(*crossValidationRows), ExitCode::Usage);
        held = *crossValidationRows;
    } else if (crossValidationFraction) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(*crossValidationFraction >= 0.0 && *crossValidationFraction < 1.0))
            throw ToolError("cross-validation fraction must lie in [0, 1)", ExitCode::Usage);
        // Rounds to the nearest row, halves upwards: 0.25 of 130 rows is 32.5, so 33 are held. A
        // fraction just below 1 can round to all rows, which the check for a whole exemplar then
        // refuses.
        held = static_cast<int>(std::lround(*crossValidationFraction * rows));
    }
    TrainingSplit split;
    int available = rows - held;
    // Integer division cuts to whole exemplars: 130 rows with 33 held leave 97, so 50 train, 47
    // are dropped, training begins at row 47 and cross-validation at row 97.
    split.trainRows = available / kExemplarRows * kExemplarRows;
    if (split.trainRows == 0)
        throw ToolError("training needs at least " + std::to_string(kExemplarRows) + " rows before the " +
                        "cross-validation part; there are " + std::to_string(available), ExitCode::Data);
    split.dropped = available - split.trainRows;
    split.trainBegin = split.dropped;
    split.crossValidationBegin = available;
    split.crossValidationRows = held;
    return split;
}

}  // namespace rnnkit::tools
