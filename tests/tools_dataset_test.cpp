// Rows the program builds for the network in table mode, and the split into a training
// part of whole exemplars and a cross-validation tail.
#include <gtest/gtest.h>

#include <cmath>

#include "cli/dataset.h"
#include "cli/tool_error.h"

namespace rnnkit::tools {
namespace {

// Fills a CsvTable by hand to check how datasetFromTable divides each row into inputs and desired
// outputs and which widths it refuses, then checks the row arithmetic of splitForTraining. The
// split sets the cross-validation rows aside at the end, rounds what remains down to a multiple of
// kExemplarRows and drops the surplus from the front, so training rows run right up to the tail.
TEST(ToolsDataset, TableRowsTakeInputsThenDesiredOutputs) {
    CsvTable table;
    table.source = "t.csv";
    table.columns = 38;
    // Each cell encodes its place as row * 100 + column, so 136 can only be row 1, column 36, the
    // first desired output of that row.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 38; ++c) table.values.push_back(r * 100 + c);
    table.lineNumbers = {1, 2, 3};

    Dataset data = datasetFromTable(table, true);
    ASSERT_EQ(data.rows, 3);
    EXPECT_EQ(data.inputs[36], 100);  // row 1, input 0
    EXPECT_EQ(data.desired, (std::vector<double>{36, 37, 136, 137, 236, 237}));
    // Row 0 has no earlier row to repeat, so its naive forecast is NaN rather than a number.
    EXPECT_TRUE(std::isnan(data.naive[0]));
    EXPECT_EQ(data.naive[2], 36);  // persistence: the previous row's desired value
    EXPECT_EQ(inDataUnits(data, data.desired), data.desired);

    // The same table is narrowed for each refusal. The values are trimmed with it to keep their
    // count at columns times 3 rows; the cells no longer match their places, but only the width
    // matters from here on.
    table.columns = 37;
    table.values.resize(37 * 3);
    try {
        datasetFromTable(table, true);
        ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()), "t.csv:1: expected 38 columns (36 inputs, then 2 desired outputs), found 37");
    }
    // A date and a value or two: a series read as rows.
    table.columns = 2;
    table.values.resize(2 * 3);
    try {
        datasetFromTable(table, true);
        ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "t.csv:1: expected 38 columns (36 inputs, then 2 desired outputs), found 2 (a series file? add --series)");
    }
    // 36 columns are inputs alone: accepted when the flag asks for no desired outputs, refused
    // when it does.
    table.columns = 36;
    table.values.resize(36 * 3);
    EXPECT_FALSE(datasetFromTable(table, false).hasDesired);
    EXPECT_THROW(datasetFromTable(table, true), ToolError);
}

TEST(ToolsDataset, TrainingPartIsWholeExemplarsBeforeTheCrossValidationTail) {
    struct Case {
        int rows;
        std::optional<int> crossValidationRows;
        std::optional<double> fraction;
        int dropped, trainRows, crossValidationBegin, crossValidationRows_;
    };
    // In the first case 0.2 of 3140 is 628 rows for the tail, leaving 2512; 2500 of those are
    // whole exemplars of 50, so 12 are dropped and the tail begins at 2512. With neither option
    // set there is no tail, and 3140 drops 40.
    const Case cases[] = {
        {3140, std::nullopt, 0.2, 12, 2500, 2512, 628},
        {3140, std::nullopt, std::nullopt, 40, 3100, 3140, 0},
        {120, 10, std::nullopt, 10, 100, 110, 10},
        {100, 0, std::nullopt, 0, 100, 100, 0},
        {50, std::nullopt, 0.0, 0, 50, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        TrainingSplit split = splitForTraining(c.rows, c.crossValidationRows, c.fraction);
        EXPECT_EQ(split.dropped, c.dropped);
        EXPECT_EQ(split.trainBegin, c.dropped);
        EXPECT_EQ(split.trainRows, c.trainRows);
        EXPECT_EQ(split.crossValidationBegin, c.crossValidationBegin);
        EXPECT_EQ(split.crossValidationRows, c.crossValidationRows_);
        EXPECT_EQ(split.trainRows % kExemplarRows, 0);
    }
    // 49 rows fall short of one exemplar, and so do the 40 left when 60 of 100 are held out. The
    // last call gives both a count and a fraction, which is refused even though both mean 10 rows.
    EXPECT_THROW(splitForTraining(49, std::nullopt, std::nullopt), ToolError);
    EXPECT_THROW(splitForTraining(100, 60, std::nullopt), ToolError);
    EXPECT_THROW(splitForTraining(100, 100, std::nullopt), ToolError);
    EXPECT_THROW(splitForTraining(100, -1, std::nullopt), ToolError);
    EXPECT_THROW(splitForTraining(100, std::nullopt, 1.0), ToolError);
    EXPECT_THROW(splitForTraining(100, 10, 0.1), ToolError);
}

}  // namespace
}  // namespace rnnkit::tools
