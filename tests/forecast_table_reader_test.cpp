// The row-table reader takes a file as the series reader does: one tokenizer for both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forecast/forecast_error.h"
#include "forecast/table_reader.h"

namespace rnnkit::forecast {
namespace {

// The tests feed small texts to readTableText. The first compares the whole returned table with
// the expected one, and the second expects a ForecastError and compares its full message, so
// rewording a message means changing this file too.
struct TableCase {
    const char* name;
    std::string text;
    // Empty when the first line already holds numbers, which then count as data.
    std::vector<std::string> header;
    // Row after row: "1,5;-2" then "3;4,25" gives 1.5, -2, 3, 4.25.
    std::vector<double> values;  // two columns
    std::vector<int> lines;
    char delimiter;
};

TEST(TableReaderTest, ReadsEveryLayoutTheSeriesReaderReads) {
    const TableCase cases[] = {
        {"semicolons and decimal commas", "a;b\n1,5;-2\n3;4,25\n", {"a", "b"}, {1.5, -2, 3, 4.25}, {2, 3}, ';'},
        {"tabs and decimal commas, no header", "1,5\t2\n3\t4\n", {}, {1.5, 2, 3, 4}, {1, 2}, '\t'},
        {"byte-order mark", "\xEF\xBB\xBFx,y\n1,2\n", {"x", "y"}, {1, 2}, {2}, ','},
        {"CRLF, a blank line and a comment", "x,y\r\n1,2\r\n\r\n# note\r\n3,4\r\n", {"x", "y"}, {1, 2, 3, 4}, {2, 5}, ','},
        {"carriage returns alone", "x;y\r1;2\r3;4", {"x", "y"}, {1, 2, 3, 4}, {2, 3}, ';'},
        {"quoted cells, a quoted name with the delimiter", "\"x;1\";\"y\"\n\"1,5\"; +2\n", {"x;1", "y"}, {1.5, 2}, {2}, ';'},
        {"no header", "1,2\n3,4", {}, {1, 2, 3, 4}, {1, 2}, ','},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Table table = readTableText(c.text, "t.csv");
        EXPECT_EQ(table.header, c.header);
        EXPECT_EQ(table.columns, 2u);
        EXPECT_EQ(table.values, c.values);
        EXPECT_EQ(table.lineNumbers, c.lines);
        EXPECT_EQ(table.delimiter, c.delimiter);
    }
}

TEST(TableReaderTest, RefusalsNameTheLineAndTheColumn) {
    // The second number in a position is the table column, not the character: in "3;x" the x is
    // the third character but stands at 3:2. A fault of the row's cell count names the line alone.
    const std::pair<const char*, const char*> cases[] = {
        // A ragged line among the first ones still leaves the semicolon the delimiter.
        {"a;b\n1;2\n3;4;5\n", "t.csv:3: expected 2 columns like the first line, found 3"},
        {"a,b\r\n1,2\r\n3\r\n", "t.csv:3: expected 2 columns like the first line, found 1"},
        {"a;b\n1;2\n3;x\n", "t.csv:3:2: 'x' in column 2 is not a finite number"},
        {"a;b\n1;\"\"\n", "t.csv:2:2: empty cell in column 2"},
        {"a;b\n1,5;2,5,1\n", "t.csv:2:2: '2,5,1' in column 2 is not a finite number"},
        {"a;b\n2019-01-01;3\n", "t.csv:2:1: '2019-01-01' in column 1 is not a finite number (hint)"},
        {"a;b\n1;1e300\n", "t.csv:2:2: '1e300' in column 2 is too large for the network (magnitude above 1e100; its "
                           "scaling would overflow)"},
        {"\"a\";\"b\"\n", "t.csv: no data rows"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            // The hint is passed for every text, yet only the message about the date in column 1
            // ends with it.
            readTableText(text, "t.csv", " (hint)");
            ADD_FAILURE() << "no error";
        } catch (const ForecastError& error) {
            // Wrapped in a string so that the characters are compared; two char pointers would
            // compare addresses.
            EXPECT_EQ(std::string(error.what()), message);
            EXPECT_EQ(error.kind(), ErrorKind::Data);
        }
    }
}

}  // namespace
}  // namespace rnnkit::forecast
