/*
 * Adapts the forecasting core's table reader to the command line and turns numbers back into CSV
 * text. Both reading functions hand a lambda to one template, which rethrows the core's
 * ForecastError as a ToolError carrying the matching exit status, so their callers meet that
 * refusal in the tools' own error type. The table they return can then be asked for a column by
 * name or number; the formatting functions need no table at all.
 */
#include "cli/csv.h"

#include <cctype>
#include <charconv>

#include "cli/tool_error.h"
#include "forecast/limits.h"

namespace rnnkit::tools {

namespace {

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

template <class Read>
CsvTable tableOrToolError(Read&& read) {
    try {
        return CsvTable(read());
    } catch (const forecast::ForecastError& error) {
        throw ToolError(error.what(), static_cast<ExitCode>(forecast::exitStatusOf(error.kind())));
    }
}

}  // namespace

// Header names are tried before numbers, so where a column is headed "3" the text "3" picks that
// column wherever it stands. Of several equal names the first wins.
std::size_t CsvTable::findColumn(const std::string& nameOrNumber) const {
    for (std::size_t c = 0; c < header.size(); ++c)
        if (equalIgnoringCase(header[c], nameOrNumber)) return c;
    std::size_t number = 0;
    auto [end, error] = std::from_chars(nameOrNumber.data(), nameOrNumber.data() + nameOrNumber.size(), number);
    // The digits must use up the whole text: "2" gives index 1, while "2x" stops the parse early
    // and is refused.
    if (error == std::errc() && end == nameOrNumber.data() + nameOrNumber.size() && number >= 1 && number <= columns)
        return number - 1;
    std::string known;
    for (const std::string& name : header) known += (known.empty() ? "" : ", ") + name;
    throw ToolError(source + ": no column '" + nameOrNumber + "' (give a name from the header or a number from 1 to " +
                        std::to_string(columns) + (known.empty() ? ")" : "; names: " + known + ")"),
                    ExitCode::Data);
}

CsvTable parseCsv(std::string_view text, const std::string& source) {
    return tableOrToolError([&] { return forecast::readTableText(std::string(text), source, kSeriesHint); });
}

CsvTable readCsv(const std::string& path) {
    return tableOrToolError([&] { return forecast::readTable(path, kSeriesHint); });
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
        // With columns = 3 the values at k = 2 and k = 5 end their lines. The header's length
        // plays no part here, and columns must not be 0.
        text += (k + 1) % columns == 0 ? '\n' : ',';
    }
    return text;
}

}  // namespace rnnkit::tools
