// CSV reading of the command-line program: header detection, skipped lines, and the
// message every malformed file gets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/csv.h"
#include "cli/tool_error.h"

namespace rnnkit::tools {
namespace {

// Feeds literal text to parseCsv and compares the CsvTable it returns, or the ToolError it throws,
// with what is expected. Good tables are checked member by member through GoodCase, where values
// lie flat in row order and lines gives the source line, counted from 1, of each data row. Faults
// are checked by their exact message and exit code. The last two tests take a parsed table
// further, through column lookup and a round trip from formatCsv back to parseCsv.
struct GoodCase {
    const char* text;
    std::vector<std::string> header;
    std::size_t columns;
    std::vector<double> values;
    std::vector<int> lines;
};

TEST(ToolsCsv, ReadsTablesWithAndWithoutHeader) {
    const GoodCase cases[] = {
        {"a,b\n1,2\n3,4\n", {"a", "b"}, 2, {1, 2, 3, 4}, {2, 3}},
        {"1,2\n3,4", {}, 2, {1, 2, 3, 4}, {1, 2}},
        {"\"year\", \"value\"\r\n1749, +58\r\n\r\n# note\n1750,-1e2\n", {"year", "value"}, 2, {1749, 58, 1750, -100},
         {2, 5}},
        {"x\n0.1\n", {"x"}, 1, {0.1}, {2}},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        CsvTable table = parseCsv(c.text, "data.csv");
        EXPECT_EQ(table.header, c.header);
        EXPECT_EQ(table.columns, c.columns);
        EXPECT_EQ(table.values, c.values);
        EXPECT_EQ(table.lineNumbers, c.lines);
    }
}

// A fault in one cell adds that cell's column, counted from 1, after the line number. The cell
// count is checked before the contents: "1,," holds empty cells but is refused for having 3 cells,
// while "1," has the right count and so reaches the empty-cell message.
TEST(ToolsCsv, NamesFileLineAndColumnOfEveryFault) {
    const std::pair<const char*, const char*> cases[] = {
        {"a,b\n1,2\n3,4,5\n", "data.csv:3: expected 2 columns like the first line, found 3"},
        {"1,2\n3\n", "data.csv:2: expected 2 columns like the first line, found 1"},
        {"a,b\n1,2\n3,x\n", "data.csv:3:2: 'x' in column 2 is not a finite number"},
        {"a,b\n1,,\n", "data.csv:2: expected 2 columns like the first line, found 3"},
        {"a,b\n1,\n", "data.csv:2:2: empty cell in column 2"},
        {"a,b\nnan,1\n", "data.csv:2:1: 'nan' in column 1 is not a finite number"},
        {"a,b\n1,inf\n", "data.csv:2:2: 'inf' in column 2 is not a finite number"},
        // A date anywhere, or words in the first column: a series read as rows.
        {"date,value\n2019-01-01,3\n", "data.csv:2:1: '2019-01-01' in column 1 is not a finite number (a series file? "
                                        "add --series)"},
        {"a,b\n1,2\n3,1999-05\n", "data.csv:3:2: '1999-05' in column 2 is not a finite number (a series file? add "
                                  "--series)"},
        {"station,flow\nnorth,2\n", "data.csv:2:1: 'north' in column 1 is not a finite number (a series file? add "
                                    "--series)"},
        {"a,b\n1,2e999\n", "data.csv:2:2: '2e999' in column 2 is not a finite number"},
        {"a,b\n1,-1e300\n", "data.csv:2:2: '-1e300' in column 2 is too large for the network (magnitude above 1e100; "
                              "its scaling would overflow)"},
        // A first line of numbers that cannot be used is a data line refused, not a header.
        {"1e101,1\n1,2\n", "data.csv:1:1: '1e101' in column 1 is too large for the network (magnitude above 1e100; "
                            "its scaling would overflow)"},
        {"nan,1\n1,2\n", "data.csv:1:1: 'nan' in column 1 is not a finite number"},
        {"a,b\n", "data.csv: no data rows"},
        {"", "data.csv: no data rows"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            parseCsv(text, "data.csv");
            ADD_FAILURE() << "no error";
        } catch (const ToolError& error) {
            EXPECT_EQ(std::string(error.what()), message);
            EXPECT_EQ(error.code(), ExitCode::Data);
        }
    }
}

// findColumn returns an index from 0 but reads a number as a position from 1, so "1" gives 0, and
// "0" and "4" fall outside three columns. Names match regardless of case but only whole: "spots"
// does not find "sunspots".
TEST(ToolsCsv, FindsColumnsByNameOrNumber) {
    CsvTable table = parseCsv("year,month,sunspots\n1749,1,58\n", "s.csv");
    EXPECT_EQ(table.findColumn("sunspots"), 2u);
    EXPECT_EQ(table.findColumn("1"), 0u);
    EXPECT_EQ(table.findColumn("SunSpots"), 2u);
    EXPECT_EQ(table.column(2), std::vector<double>{58});
    EXPECT_THROW(table.findColumn("4"), ToolError);
    EXPECT_THROW(table.findColumn("0"), ToolError);
    EXPECT_THROW(table.findColumn("spots"), ToolError);
}

// nextafter(1.0, 2.0) differs from 1 in the last bit alone, so it survives only if formatCsv
// writes enough digits. 1e100 and -1e100 sit exactly on the magnitude limit and must still be
// read.
TEST(ToolsCsv, NumbersReadBackBitForBit) {
    const double values[] = {0.1, -0.0, 1e-300, 123456789.123456789, 1e100, -1e100,
                             std::nextafter(1.0, 2.0)};
    std::vector<double> row(std::begin(values), std::end(values));
    std::string text = formatCsv({"a", "b", "c", "d", "e", "f", "g"}, row, row.size());
    CsvTable table = parseCsv(text, "round-trip");
    // The loop indexes table.values by row's size, so a wrong count has to stop the test here.
    ASSERT_EQ(table.values.size(), row.size());
    for (std::size_t k = 0; k < row.size(); ++k) {
        EXPECT_EQ(table.values[k], row[k]);
        // -0.0 == 0.0 holds, so the comparison above cannot notice a lost sign.
        EXPECT_EQ(std::signbit(table.values[k]), std::signbit(row[k]));
    }
}

}  // namespace
}  // namespace rnnkit::tools
