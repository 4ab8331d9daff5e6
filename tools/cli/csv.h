#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rnnkit::tools {

// A numeric table read from a CSV file: every data line holds the same number of cells.
struct CsvTable {
    std::string source;               // file name used in messages
    std::vector<std::string> header;  // column names; empty when the file has no header line
    std::size_t columns = 0;
    std::vector<double> values;       // row-major, rowCount() x columns
    std::vector<int> lineNumbers;     // source line of every row, for messages

    std::size_t rowCount() const { return columns == 0 ? 0 : values.size() / columns; }
    double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
    // One column as a series, in file order.
    std::vector<double> column(std::size_t index) const;
    // A column chosen by its header name or by its 1-based number; throws ToolError.
    std::size_t findColumn(const std::string& nameOrNumber) const;
};

// Added to a refusal of a row table that looks like a series file instead.
inline constexpr const char* kSeriesHint = " (a series file? add --series)";

// Parses CSV text. The first non-blank line is a header when any of its cells is not a
// number. Blank lines and lines starting with '#' are skipped. Throws ToolError naming
// source, line and column for a ragged line, an empty cell or a cell that is not a finite
// number.
CsvTable parseCsv(std::string_view text, const std::string& source);
CsvTable readCsv(const std::string& path);

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

// Builds CSV text: a header line, then one line per row of `columns` values.
std::string formatCsv(const std::vector<std::string>& header, const std::vector<double>& values,
                      std::size_t columns);

}  // namespace rnnkit::tools
