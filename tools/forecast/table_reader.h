#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace rnnkit::forecast {

// A row table of numbers (a network's inputs, then its desired outputs): every data line
// holds the same number of cells.
struct Table {
    std::string source;               // the path as given ("standard input" for "-")
    std::vector<std::string> header;  // column names; empty when the file has no header line
    std::size_t columns = 0;
    std::vector<double> values;       // row-major, rowCount() x columns
    std::vector<int> lineNumbers;     // source line of every row, for messages
    char delimiter = ',';

    std::size_t rowCount() const { return columns == 0 ? 0 : values.size() / columns; }
    double at(std::size_t row, std::size_t column) const { return values[row * columns + column]; }
    // One column as a series, in file order.
    std::vector<double> column(std::size_t index) const;
};

// Reads a row table through the core's RecordReader, so that it takes a file as the series
// reader does (delimiter, byte-order mark, line ends, quotes, decimal commas). The first
// record is a header when any of its cells is not a number. Every other cell must be a
// finite number of magnitude at most kLargestValue; otherwise ForecastError(Data) names
// "source:line:column" (or "source:line" for a ragged line). seriesHint is added to the
// refusal of a cell a series file would hold (a date anywhere, text in the first column).
Table readTable(const std::string& path, const std::string& seriesHint = std::string());

// Same from text already in memory (source only names it in messages).
Table readTableText(const std::string& text, const std::string& source, const std::string& seriesHint = std::string());

}  // namespace rnnkit::forecast
