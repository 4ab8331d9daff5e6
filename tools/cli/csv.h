#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "forecast/table_reader.h"

namespace rnnkit::tools {

// A row table of numbers, read by the forecasting core's table reader (table_reader.h).
struct CsvTable : forecast::Table {
    CsvTable() = default;
    explicit CsvTable(forecast::Table table) : forecast::Table(std::move(table)) {}
    // A column chosen by its header name or by its 1-based number; throws ToolError.
    std::size_t findColumn(const std::string& nameOrNumber) const;
};

// Added to a refusal of a row table that looks like a series file instead.
inline constexpr const char* kSeriesHint = " (a series file? add --series)";

// Reads a row table (see forecast::readTable); a refusal is a ToolError naming source, line
// and column, with the exit status of its kind.
CsvTable parseCsv(std::string_view text, const std::string& source);
CsvTable readCsv(const std::string& path);

// Shortest text that reads back as the same double.
std::string formatNumber(double value);

// Builds CSV text: a header line, then one line per row of `columns` values.
std::string formatCsv(const std::vector<std::string>& header, const std::vector<double>& values,
                      std::size_t columns);

}  // namespace rnnkit::tools
