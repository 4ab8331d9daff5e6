#include "cli/csv.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "cli/tool_error.h"
#include "forecast/input_file.h"
#include "forecast/series_reader.h"

namespace rnnkit::tools {

namespace {

std::string_view trim(std::string_view text) {
    const char* blanks = " \t\r";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> splitCells(std::string_view line) {
    std::vector<std::string_view> cells;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = line.find(',', start);
        std::string_view cell = trim(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
        if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') cell = cell.substr(1, cell.size() - 2);
        cells.push_back(cell);
        if (comma == std::string_view::npos) return cells;
        start = comma + 1;
    }
}

// A number as text, finite or not; from_chars answers out of range for 1e999.
bool parseAnyNumber(std::string_view cell, double& value) {
    if (cell.empty()) return false;
    // from_chars takes no leading '+', which spreadsheets do write.
    if (cell.front() == '+') cell.remove_prefix(1);
    auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (error == std::errc::result_out_of_range && end == cell.data() + cell.size()) {
        value = std::numeric_limits<double>::infinity();
        return true;
    }
    return error == std::errc() && end == cell.data() + cell.size();
}

// Values the network can use: finite, and small enough that scaling them cannot overflow.
bool parseNumber(std::string_view cell, double& value) {
    return parseAnyNumber(cell, value) && std::isfinite(value) && std::fabs(value) <= forecast::kLargestValue;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

std::string location(const std::string& source, int line) { return source + ":" + std::to_string(line); }

}  // namespace

std::vector<double> CsvTable::column(std::size_t index) const {
    std::vector<double> series;
    series.reserve(rowCount());
    for (std::size_t row = 0; row < rowCount(); ++row) series.push_back(at(row, index));
    return series;
}

std::size_t CsvTable::findColumn(const std::string& nameOrNumber) const {
    for (std::size_t c = 0; c < header.size(); ++c)
        if (equalIgnoringCase(header[c], nameOrNumber)) return c;
    std::size_t number = 0;
    auto [end, error] = std::from_chars(nameOrNumber.data(), nameOrNumber.data() + nameOrNumber.size(), number);
    if (error == std::errc() && end == nameOrNumber.data() + nameOrNumber.size() && number >= 1 && number <= columns)
        return number - 1;
    std::string known;
    for (const std::string& name : header) known += (known.empty() ? "" : ", ") + name;
    throw ToolError(source + ": no column '" + nameOrNumber + "' (give a name from the header or a number from 1 to " +
                        std::to_string(columns) + (known.empty() ? ")" : "; names: " + known + ")"),
                    ExitCode::Data);
}

CsvTable parseCsv(std::string_view text, const std::string& source) {
    CsvTable table;
    table.source = source;
    int lineNumber = 0;
    bool first = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++lineNumber;
        std::string_view content = trim(line);
        if (content.empty() || content.front() == '#') continue;

        std::vector<std::string_view> cells = splitCells(content);
        if (first) {
            first = false;
            table.columns = cells.size();
            bool numeric = true;
            double ignored = 0.0;
            // 'nan' or 1e300 make a data line that is refused below, not a header.
            for (std::string_view cell : cells) numeric = numeric && parseAnyNumber(cell, ignored);
            if (!numeric) {
                for (std::string_view cell : cells) table.header.emplace_back(cell);
                continue;
            }
        }
        if (cells.size() != table.columns)
            throw ToolError(location(source, lineNumber) + ": expected " + std::to_string(table.columns) +
                                " columns like the first line, found " + std::to_string(cells.size()),
                            ExitCode::Data);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            double value = 0.0;
            if (!parseNumber(cells[c], value)) {
                std::string where = location(source, lineNumber) + ":" + std::to_string(c + 1);
                if (cells[c].empty())
                    throw ToolError(where + ": empty cell in column " + std::to_string(c + 1), ExitCode::Data);
                double any = 0.0;
                if (parseAnyNumber(cells[c], any) && std::isfinite(any))
                    throw ToolError(where + ": '" + std::string(cells[c]) + "' in column " + std::to_string(c + 1) +
                                        " is too large for the network (magnitude above 1e100; its scaling would "
                                        "overflow)",
                                    ExitCode::Data);
                // A date, or words in the first column, are what a series file holds, not rows of inputs.
                const bool seriesLike = forecast::parseDateTime(std::string(cells[c])).has_value() ||
                                        (c == 0 && !parseAnyNumber(cells[c], any));
                throw ToolError(where + ": '" + std::string(cells[c]) + "' in column " + std::to_string(c + 1) +
                                    " is not a finite number" + (seriesLike ? std::string(kSeriesHint) : ""),
                                ExitCode::Data);
            }
            table.values.push_back(value);
        }
        table.lineNumbers.push_back(lineNumber);
    }
    if (table.rowCount() == 0) throw ToolError(source + ": no data rows", ExitCode::Data);
    return table;
}

CsvTable readCsv(const std::string& path) {
    // A folder, FIFO or device is refused before it is read, as by the series reader.
    std::string text;
    try {
        text = forecast::readRegularFile(path, forecast::ErrorKind::Io);
    } catch (const forecast::ForecastError& error) {
        throw ToolError(error.what());
    }
    return parseCsv(text, path == "-" ? "standard input" : path);
}

std::string formatNumber(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string formatCsv(const std::vector<std::string>& header, const std::vector<double>& values, std::size_t columns) {
    std::string text;
    for (std::size_t c = 0; c < header.size(); ++c) text += (c ? "," : "") + header[c];
    text += '\n';
    for (std::size_t k = 0; k < values.size(); ++k) {
        text += formatNumber(values[k]);
        text += (k + 1) % columns == 0 ? '\n' : ',';
    }
    return text;
}

}  // namespace rnnkit::tools
