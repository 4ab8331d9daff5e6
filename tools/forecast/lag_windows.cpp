/*
 * Cuts a series into overlapping windows, each starting one value after the last, and divides them
 * by time into training, validation and test parts. buildWindows serves both window builders;
 * splitWindows works on window numbers alone, and trainingBlock then copies the training range out
 * as whole exemplars. valuesNeeded repeats the arithmetic of the split through trainingWindows, so
 * the two must round alike or the refusal messages would name a wrong length.
 */
#include "forecast/lag_windows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace {

// The callers derive rows from the series length so that every index stays inside values; a
// negative count from a short series becomes zero rows. With 40 values windowsWithTargets asks for
// 40 - 38 + 1 = 3 rows, and the last reads values[2..37] as inputs and values[38] and values[39]
// as targets.
LagWindows buildWindows(const std::vector<double>& values, Transform transform, int rows, bool withTargets) {
    LagWindows windows;
    windows.rows = rows < 0 ? 0 : rows;
    const std::size_t n = static_cast<std::size_t>(windows.rows);
    windows.inputs.resize(n * kInputs);
    windows.base.assign(n, 0.0);
    if (withTargets) windows.desired.resize(n * kOutputs);
    for (std::size_t r = 0; r < n; ++r) {
        // The newest value drops out of every change, so the network sees shapes, not levels.
        const double base = transform == Transform::Change ? values[r + kInputs - 1] : 0.0;
        windows.base[r] = base;
        for (std::size_t i = 0; i < kInputs; ++i) windows.inputs[r * kInputs + i] = values[r + i] - base;
        if (withTargets)
            for (std::size_t j = 0; j < kOutputs; ++j) windows.desired[r * kOutputs + j] = values[r + kInputs + j] - base;
    }
    return windows;
}

// The windows splitWindows leaves for training (negative when too few).
int trainingWindows(int windows, double validationFraction, double testFraction) {
    const int testRows = static_cast<int>(std::lround(windows * testFraction));
    const int validationRows = static_cast<int>(std::lround(windows * validationFraction));
    // The 1 is the window splitWindows leaves out before a test part. With 100 windows and both
    // fractions 0.1 this gives 100 - 10 - 1 - 10 = 79.
    return windows - testRows - (testRows > 0 ? 1 : 0) - validationRows;
}

std::string fractionText(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", fraction);
    return text;
}

}  // namespace

// Looks for the largest window count that still falls short, not the first that suffices, because
// a slightly longer series can fall short again. With both fractions 0, enough is 52 and lastShort
// stays 49, so the answer is 49 + 1 + 37 = 87 values.
int valuesNeeded(double validationFraction, double testFraction) {
    // Rounding may take one training window back as the series grows; past `enough` windows the
    // parts' rounding can no longer bring training below one exemplar.
    const double share = std::max(0.05, 1.0 - validationFraction - testFraction);
    // share is at least 0.05, so the search ends near 1040 windows even when the fractions add up
    // to 1.
    const int enough = static_cast<int>(std::ceil((kExemplarRows + 2) / share));
    int lastShort = kExemplarRows - 1;
    for (int windows = kExemplarRows; windows <= enough; ++windows)
        if (trainingWindows(windows, validationFraction, testFraction) < kExemplarRows) lastShort = windows;
    return lastShort + 1 + kInputs + kOutputs - 1;
}

std::string tooShortMessage(int values, double validationFraction, double testFraction) {
    const int needed = valuesNeeded(validationFraction, testFraction);
    const int least = valuesNeeded(0.0, 0.0);
    std::string text = "the series has " + std::to_string(values) + " values, too few to train: training needs at least " +
                       std::to_string(kExemplarRows) + " windows of " + std::to_string(kInputs + kOutputs) +
                       " values (one exemplar), and with validation-fraction " + fractionText(validationFraction) +
                       " and test-fraction " + fractionText(testFraction) + " that takes " + std::to_string(needed) +
                       " values";
    // When the fractions cost no extra values, lowering them would gain nothing, so only a longer
    // series is asked for.
    if (needed == least) return text + "; give at least " + std::to_string(needed) + " values";
    return text + "; give more values or lower --validation-fraction / --test-fraction (with both 0, " +
           std::to_string(least) + " values do)";
}

std::string tooShortForAnyModelMessage(int values, double validationFraction, double testFraction) {
    return "the series has " + std::to_string(values) + " values, too few to train: the network needs " +
           std::to_string(valuesNeeded(validationFraction, testFraction)) + " with validation-fraction " +
           fractionText(validationFraction) + " and test-fraction " + fractionText(testFraction) +
           ", and a shorter series is forecast by the classical forecasters alone, which need at least " +
           std::to_string(kLeastValues) + " values and windows left for training and validation; give more values" +
           (validationFraction > 0.0 ? "" : " and a --validation-fraction above 0");
}

std::vector<double> LagWindows::toSeriesUnits(const std::vector<double>& outputs) const {
    std::vector<double> converted(outputs.size());
    // Outputs lie two to a window, so k / kOutputs is the window's number: outputs 6 and 7 both
    // get base[3].
    for (std::size_t k = 0; k < outputs.size(); ++k) converted[k] = outputs[k] + base[k / kOutputs];
    return converted;
}

LagWindows windowsWithTargets(const std::vector<double>& values, Transform transform) {
    return buildWindows(values, transform, static_cast<int>(values.size()) - (kInputs + kOutputs) + 1, true);
}

LagWindows windowsOfInputs(const std::vector<double>& values, Transform transform) {
    return buildWindows(values, transform, static_cast<int>(values.size()) - kInputs + 1, false);
}

// The ranges are half open and do not overlap; the window left out before a test part lies in none
// of them and so is "unused".
const char* DataSplit::partOf(int r) const {
    if (r >= testBegin && r < testEnd) return "test";
    if (r >= validationBegin && r < validationEnd) return "validation";
    if (r >= trainBegin && r < trainEnd) return "train";
    return "unused";
}

// Works backwards from the newest window. With 100 windows and both fractions 0.1, test is [90,
// 100), window 89 is left out, validation is [79, 89) and training is [0, 79).
DataSplit splitWindows(int windows, double validationFraction, double testFraction, int leastTraining) {
    DataSplit split;
    split.windows = windows;
    const int testRows = static_cast<int>(std::lround(windows * testFraction));
    const int validationRows = static_cast<int>(std::lround(windows * validationFraction));
    split.testEnd = windows;
    split.testBegin = windows - testRows;
    // One window is left out before the test part: the window before it has the first test
    // value as its second target, which would let the test part pick the epoch.
    split.validationEnd = testRows > 0 ? split.testBegin - 1 : split.testBegin;
    split.validationBegin = split.validationEnd - validationRows;
    const int available = split.validationBegin;
    // One training window is required even when leastTraining is 0, and available can be negative
    // when the other parts ask for more windows than there are.
    if (available < std::max(leastTraining, 1)) {
        // Turns the window count back into the length of the series, which is what the messages
        // speak of.
        const int values = windows + kInputs + kOutputs - 1;
        throw ForecastError(ErrorKind::Data, leastTraining >= kExemplarRows
                                                 ? tooShortMessage(values, validationFraction, testFraction)
                                                 : tooShortForAnyModelMessage(values, validationFraction, testFraction));
    }
    split.dropped = 0;
    split.trainBegin = 0;
    split.trainEnd = available;
    return split;
}

// Rounds up to whole exemplars: 120 rows give 120 - 20 + 50 = 150.
int trainingBlockRows(int trainRows) {
    const int rest = trainRows % kExemplarRows;
    return rest == 0 ? trainRows : trainRows - rest + kExemplarRows;
}

LagWindows trainingBlock(const LagWindows& windows, const DataSplit& split) {
    // The library trains on whole exemplars of 50 rows. Rather than drop the oldest windows, the
    // oldest 50 go first and the rest follow from where whole exemplars reach the newest, so every
    // window is used and the newest run on unbroken.
    const int rows = split.trainRows();
    const int rest = rows % kExemplarRows;  // trainingBlockRows counts the rows this lays out
    std::vector<int> order;
    if (rest != 0)
        for (int r = 0; r < kExemplarRows; ++r) order.push_back(split.trainBegin + r);
    // When rest is 0 this loop lays out the whole part by itself, with no window repeated.
    for (int r = split.trainBegin + rest; r < split.trainEnd; ++r) order.push_back(r);
    LagWindows block;
    block.rows = static_cast<int>(order.size());
    for (int r : order) {
        const std::size_t at = static_cast<std::size_t>(r);
        block.inputs.insert(block.inputs.end(), windows.inputs.begin() + static_cast<std::ptrdiff_t>(at * kInputs),
                            windows.inputs.begin() + static_cast<std::ptrdiff_t>((at + 1) * kInputs));
        block.desired.insert(block.desired.end(), windows.desired.begin() + static_cast<std::ptrdiff_t>(at * kOutputs),
                             windows.desired.begin() + static_cast<std::ptrdiff_t>((at + 1) * kOutputs));
        block.base.push_back(windows.base[at]);
    }
    return block;
}

}  // namespace rnnkit::forecast
