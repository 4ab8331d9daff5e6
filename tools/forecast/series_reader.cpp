#include "forecast/series_reader.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "forecast/forecast_error.h"

namespace rnnkit::forecast {

namespace {

struct Record {
    int line = 0;
    std::vector<std::string> cells;
};

std::string trimmed(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A number as the file spells it: the whole cell, decimal point, optional sign and exponent.
// "nan" and "inf" parse too, so they are refused as non-finite rather than as text. Files
// split by semicolons or tabs are often written with a decimal comma ("1,5"): with
// decimalComma a single comma and no point is read as the decimal point.
std::optional<double> parseNumber(const std::string& cell, bool decimalComma = false) {
    std::string text = trimmed(cell);
    if (text.empty()) return std::nullopt;
    if (decimalComma && text.find('.') == std::string::npos) {
        const std::size_t comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
    }
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first == '+') ++first;
    double value = 0.0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last) return std::nullopt;
    if (error == std::errc::result_out_of_range) return std::strtod(text.c_str(), nullptr);  // ±inf or 0
    if (error != std::errc()) return std::nullopt;
    return value;
}

bool isNumber(const std::string& cell, bool decimalComma) { return parseNumber(cell, decimalComma).has_value(); }

bool readInt(const std::string& text, std::size_t& at, int digits, int& value) {
    if (at + static_cast<std::size_t>(digits) > text.size()) return false;
    value = 0;
    for (int k = 0; k < digits; ++k) {
        char c = text[at + static_cast<std::size_t>(k)];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    at += static_cast<std::size_t>(digits);
    return true;
}

// Names under which a column of bare years is taken for dates.
bool isDateName(const std::string& name) {
    std::string n = lowered(trimmed(name));
    return n == "year" || n == "date" || n == "time" || n == "period" || n == "datetime" || n == "timestamp";
}

// libcsv hands cells and ends of records to these; the reader tracks the line a record began.
struct Collector {
    std::vector<Record> records;
    Record current;
    bool inRecord = false;
};

void onCell(void* data, std::size_t length, void* user) {
    auto* collector = static_cast<Collector*>(user);
    collector->current.cells.emplace_back(static_cast<const char*>(data), length);
}

void onRecordEnd(int, void* user) {
    auto* collector = static_cast<Collector*>(user);
    collector->records.push_back(std::move(collector->current));
    collector->current = Record();
    collector->inRecord = false;
}

int isBlank(unsigned char c) { return c == ' ' ? CSV_SPACE : 0; }

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool skippedLine(const std::string& line) {
    std::string t = trimmed(line);
    return t.empty() || t[0] == '#';
}

// The delimiter that splits the first data lines into the same number (> 0) of parts;
// the most parts wins, then tab, semicolon, comma. A file of one column has none: ','.
char detectDelimiter(const std::vector<std::string>& lines) {
    const char candidates[] = {'\t', ';', ','};
    char best = ',';
    int bestCount = 0;
    for (char candidate : candidates) {
        int count = -1;
        int seen = 0;
        bool consistent = true;
        for (const std::string& line : lines) {
            if (skippedLine(line)) continue;
            int n = 0;
            bool quoted = false;
            for (char c : line) {
                if (c == '"') quoted = !quoted;
                else if (c == candidate && !quoted) ++n;
            }
            if (count < 0) count = n;
            else if (n != count) consistent = false;
            if (++seen == 20) break;
        }
        if (consistent && count > bestCount) {
            best = candidate;
            bestCount = count;
        }
    }
    return best;
}

[[noreturn]] void refuseData(const std::string& message) { throw ForecastError(ErrorKind::Data, message); }

std::string columnLabel(const Series& series, const std::vector<std::string>& header, int index) {
    std::string label = "column " + std::to_string(index + 1);
    if (series.hasHeader && index < static_cast<int>(header.size()) && !trimmed(header[static_cast<std::size_t>(index)]).empty())
        label += " (" + trimmed(header[static_cast<std::size_t>(index)]) + ")";
    return label;
}

// A column given by name (any case) or 1-based number; -1 when absent.
int findColumn(const std::string& wanted, const std::vector<std::string>& header, bool hasHeader, int columns) {
    std::string name = lowered(trimmed(wanted));
    if (hasHeader)
        for (std::size_t k = 0; k < header.size(); ++k)
            if (lowered(trimmed(header[k])) == name) return static_cast<int>(k);
    // "column N" is how a column without a name is called in outputs and manifests.
    if (name.rfind("column ", 0) == 0) name = trimmed(name.substr(7));
    std::optional<double> number = parseNumber(name);
    if (number && *number >= 1 && *number <= columns && *number == std::floor(*number)) return static_cast<int>(*number) - 1;
    return -1;
}

// Header names as valid UTF-8, so that they can be written into JSON and matched again: a
// name that is not UTF-8 is taken as Latin-1, the usual other encoding of such files.
std::string utf8Name(const std::string& name) {
    bool valid = true;
    for (std::size_t k = 0; k < name.size() && valid;) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || k + length > name.size()) valid = false;
        for (std::size_t j = 1; valid && j < length; ++j)
            if ((static_cast<unsigned char>(name[k + j]) >> 6) != 0x2) valid = false;
        k += length == 0 ? 1 : length;
    }
    if (valid) return name;
    std::string converted;
    for (const char byte : name) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c < 0x80) {
            converted += byte;
        } else {
            converted += static_cast<char>(0xC0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return converted;
}

}  // namespace

long long daysFromCivil(int year, int month, int day) {
    const int y = year - (month <= 2 ? 1 : 0);
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long days, int& year, int& month, int& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int daysInMonth(int year, int month) {
    return static_cast<int>(daysFromCivil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) -
                            daysFromCivil(year, month, 1));
}

long long secondsSinceEpoch(const DateTime& d) {
    return daysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600LL + d.minute * 60LL + d.second;
}

bool skipsWeekends(const std::vector<DateTime>& dates) {
    if (dates.size() < 20) return false;
    for (const DateTime& d : dates) {
        const long long days = daysFromCivil(d.year, d.month, d.day);
        const long long weekday = ((days + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday (4); 0 = Sunday
        if (weekday == 0 || weekday == 6) return false;
    }
    return true;
}

std::optional<DateTime> parseDateTime(const std::string& cell) {
    std::string text = trimmed(cell);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    DateTime date;
    std::size_t at = 0;
    if (!readInt(text, at, 4, date.year)) return std::nullopt;
    if (at == text.size()) {
        date.form = DateTime::Form::Year;
        return date;
    }
    char separator = text[at];
    if (separator != '-' && separator != '/' && separator != '.') return std::nullopt;
    date.dateSeparator = separator;
    ++at;
    if (!readInt(text, at, 2, date.month) || date.month < 1 || date.month > 12) return std::nullopt;
    if (at == text.size()) {
        date.form = DateTime::Form::YearMonth;
        return date;
    }
    if (text[at++] != separator) return std::nullopt;
    if (!readInt(text, at, 2, date.day) || date.day < 1 || date.day > 31) return std::nullopt;
    if (at == text.size()) {
        date.form = DateTime::Form::Date;
        return date;
    }
    if (text[at] != ' ' && text[at] != 'T') return std::nullopt;
    date.timeSeparator = text[at++];
    if (!readInt(text, at, 2, date.hour) || date.hour > 23) return std::nullopt;
    if (at >= text.size() || text[at++] != ':') return std::nullopt;
    if (!readInt(text, at, 2, date.minute) || date.minute > 59) return std::nullopt;
    if (at == text.size()) {
        date.form = DateTime::Form::DateHourMinute;
        return date;
    }
    if (text[at++] != ':') return std::nullopt;
    if (!readInt(text, at, 2, date.second) || date.second > 60) return std::nullopt;
    if (at != text.size()) return std::nullopt;
    date.form = DateTime::Form::DateTime;
    return date;
}

std::string formatDateTime(const DateTime& d) {
    char text[64];
    const char s = d.dateSeparator;
    switch (d.form) {
    case DateTime::Form::Year: std::snprintf(text, sizeof text, "%04d", d.year); break;
    case DateTime::Form::YearMonth: std::snprintf(text, sizeof text, "%04d%c%02d", d.year, s, d.month); break;
    case DateTime::Form::Date: std::snprintf(text, sizeof text, "%04d%c%02d%c%02d", d.year, s, d.month, s, d.day); break;
    case DateTime::Form::DateHourMinute:
        std::snprintf(text, sizeof text, "%04d%c%02d%c%02d%c%02d:%02d", d.year, s, d.month, s, d.day, d.timeSeparator, d.hour,
                      d.minute);
        break;
    case DateTime::Form::DateTime:
        std::snprintf(text, sizeof text, "%04d%c%02d%c%02d%c%02d:%02d:%02d", d.year, s, d.month, s, d.day, d.timeSeparator,
                      d.hour, d.minute, d.second);
        break;
    }
    return text;
}

Series readSeries(const std::string& path, const SeriesReadOptions& options) {
    std::string text;
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw ForecastError(ErrorKind::Io, path + ": cannot open for reading: " + std::strerror(errno));
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) throw ForecastError(ErrorKind::Io, path + ": read error");
        text = content.str();
    }
    return readSeriesText(text, path == "-" ? std::string("standard input") : path, options);
}

Series readSeriesText(const std::string& text, const std::string& path, const SeriesReadOptions& options) {
    Series series;
    series.source = path;
    // A byte-order mark, as some spreadsheets write, is not part of the first cell.
    const bool byteOrderMark = text.rfind("\xEF\xBB\xBF", 0) == 0;
    const std::vector<std::string> lines = splitLines(byteOrderMark ? text.substr(3) : text);
    series.delimiter = options.delimiter ? *options.delimiter : detectDelimiter(lines);
    const bool decimalComma = series.delimiter != ',';

    csv_parser parser;
    if (csv_init(&parser, 0) != 0) throw ForecastError(ErrorKind::Internal, "cannot start the CSV reader");
    csv_set_delim(&parser, static_cast<unsigned char>(series.delimiter));
    csv_set_space_func(&parser, isBlank);
    Collector collector;
    int lineNumber = 0;
    for (const std::string& rawLine : lines) {
        ++lineNumber;
        if (!collector.inRecord && skippedLine(rawLine)) continue;
        std::string line = rawLine;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line += '\n';
        if (!collector.inRecord) {
            collector.current.line = lineNumber;
            collector.inRecord = true;
        }
        if (csv_parse(&parser, line.data(), line.size(), onCell, onRecordEnd, &collector) != line.size()) {
            csv_free(&parser);
            refuseData(path + ": line " + std::to_string(lineNumber) + ": " + csv_strerror(csv_error(&parser)));
        }
    }
    csv_fini(&parser, onCell, onRecordEnd, &collector);
    csv_free(&parser);
    std::vector<Record>& records = collector.records;
    if (records.empty()) refuseData(path + ": no data");

    // Header: given, or the first record has a text cell where the second has a number or a date.
    std::vector<std::string> header;
    if (options.header) {
        series.hasHeader = *options.header;
    } else {
        const Record& first = records[0];
        series.hasHeader = false;
        for (std::size_t k = 0; k < first.cells.size(); ++k) {
            const std::string& cell = first.cells[k];
            if (isNumber(cell, decimalComma) || parseDateTime(cell) || trimmed(cell).empty()) continue;
            if (records.size() < 2 || k >= records[1].cells.size() || isNumber(records[1].cells[k], decimalComma) ||
                parseDateTime(records[1].cells[k]))
                series.hasHeader = true;
        }
    }
    if (series.hasHeader) {
        header = records[0].cells;
        for (std::string& name : header) name = utf8Name(trimmed(name));
        records.erase(records.begin());
    }
    if (records.empty()) refuseData(path + ": no data rows after the header");
    const int columns = static_cast<int>(std::max(header.size(), records[0].cells.size()));

    // The date column: named, or the first column whose every cell reads as a date (a bare
    // year only under a date-like name); or the year and month pair.
    int dateIndex = -1;
    int monthIndex = -1;
    bool wantDates = !(options.dateColumn && lowered(*options.dateColumn) == "none");
    if (options.dateColumn && wantDates) {
        // "year,month" names a pair of columns that together give the month.
        const std::size_t comma = options.dateColumn->find(',');
        const std::string first = options.dateColumn->substr(0, comma);
        dateIndex = findColumn(first, header, series.hasHeader, columns);
        if (dateIndex < 0) refuseData(path + ": no column \"" + first + "\" for the dates");
        if (comma != std::string::npos) {
            const std::string second = options.dateColumn->substr(comma + 1);
            monthIndex = findColumn(second, header, series.hasHeader, columns);
            if (monthIndex < 0) refuseData(path + ": no column \"" + second + "\" for the months");
        }
    }
    auto allDates = [&](int index, bool yearAllowed) {
        for (const Record& record : records) {
            if (index >= static_cast<int>(record.cells.size())) return false;
            std::optional<DateTime> date = parseDateTime(record.cells[static_cast<std::size_t>(index)]);
            if (!date || (!yearAllowed && date->form == DateTime::Form::Year)) return false;
        }
        return true;
    };
    if (wantDates && dateIndex < 0 && series.hasHeader) {
        int yearIndex = findColumn("year", header, true, columns);
        int month = findColumn("month", header, true, columns);
        if (yearIndex >= 0 && month >= 0 && allDates(yearIndex, true)) {
            bool months = true;
            for (const Record& record : records) {
                std::optional<double> m = month < static_cast<int>(record.cells.size())
                                              ? parseNumber(record.cells[static_cast<std::size_t>(month)])
                                              : std::nullopt;
                months = months && m && *m >= 1 && *m <= 12 && *m == std::floor(*m);
            }
            if (months) {
                dateIndex = yearIndex;
                monthIndex = month;
            }
        }
    }
    if (wantDates && dateIndex < 0) {
        for (int k = 0; k < columns && dateIndex < 0; ++k) {
            bool named = series.hasHeader && k < static_cast<int>(header.size()) && isDateName(header[static_cast<std::size_t>(k)]);
            if (allDates(k, named)) dateIndex = k;
        }
    }

    // The value column: named, or the last column whose first data cell is a number.
    int valueIndex = -1;
    if (options.column) {
        valueIndex = findColumn(*options.column, header, series.hasHeader, columns);
        if (valueIndex < 0) {
            std::string known;
            for (const std::string& name : header) known += (known.empty() ? "" : ", ") + trimmed(name);
            refuseData(path + ": no column \"" + *options.column + "\"" +
                       (series.hasHeader ? " (columns: " + known + ")" : " (the file has no header; give a number)"));
        }
    } else {
        for (int k = columns - 1; k >= 0 && valueIndex < 0; --k) {
            if (k == dateIndex || k == monthIndex) continue;
            if (k < static_cast<int>(records[0].cells.size()) && isNumber(records[0].cells[static_cast<std::size_t>(k)], decimalComma))
                valueIndex = k;
        }
        if (valueIndex < 0) refuseData(path + ": no numeric column in line " + std::to_string(records[0].line));
    }
    if (valueIndex == dateIndex) {
        if (options.dateColumn) refuseData(path + ": the value column and the date column are the same");
        dateIndex = monthIndex = -1;
    }
    series.columnNumber = valueIndex + 1;
    series.column = series.hasHeader && valueIndex < static_cast<int>(header.size()) &&
                            !trimmed(header[static_cast<std::size_t>(valueIndex)]).empty()
                        ? trimmed(header[static_cast<std::size_t>(valueIndex)])
                        : "column " + std::to_string(valueIndex + 1);
    if (dateIndex >= 0) {
        auto nameOf = [&](int index) {
            return series.hasHeader && index < static_cast<int>(header.size()) &&
                           !trimmed(header[static_cast<std::size_t>(index)]).empty()
                       ? trimmed(header[static_cast<std::size_t>(index)])
                       : "column " + std::to_string(index + 1);
        };
        series.dateColumn = nameOf(dateIndex) + (monthIndex >= 0 ? "," + nameOf(monthIndex) : std::string());
    }

    const std::string valueLabel = columnLabel(series, header, valueIndex);
    for (const Record& record : records) {
        const std::string where = path + ": line " + std::to_string(record.line) + ", " + valueLabel;
        if (valueIndex >= static_cast<int>(record.cells.size()))
            refuseData(path + ": line " + std::to_string(record.line) + " has " + std::to_string(record.cells.size()) +
                       " cell(s); " + valueLabel + " is missing");
        const std::string& cell = record.cells[static_cast<std::size_t>(valueIndex)];
        if (trimmed(cell).empty()) refuseData(where + ": empty value");
        std::optional<double> value = parseNumber(cell, decimalComma);
        if (!value) refuseData(where + ": '" + trimmed(cell) + "' is not a number");
        if (!std::isfinite(*value)) refuseData(where + ": '" + trimmed(cell) + "' is not a finite number");
        if (std::fabs(*value) > kLargestValue)
            refuseData(where + ": '" + trimmed(cell) + "' is too large (magnitude above 1e100 would overflow the scaling)");
        series.values.push_back(*value);
        series.lineNumbers.push_back(record.line);
        if (dateIndex >= 0) {
            const std::string dateLabel = columnLabel(series, header, dateIndex);
            std::optional<DateTime> date = dateIndex < static_cast<int>(record.cells.size())
                                               ? parseDateTime(record.cells[static_cast<std::size_t>(dateIndex)])
                                               : std::nullopt;
            if (!date)
                refuseData(path + ": line " + std::to_string(record.line) + ", " + dateLabel + ": '" +
                           (dateIndex < static_cast<int>(record.cells.size()) ? trimmed(record.cells[static_cast<std::size_t>(dateIndex)]) : "") +
                           "' is not a date (YYYY, YYYY-MM, YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS])");
            if (monthIndex >= 0) {
                std::optional<double> month = monthIndex < static_cast<int>(record.cells.size())
                                                  ? parseNumber(record.cells[static_cast<std::size_t>(monthIndex)])
                                                  : std::nullopt;
                if (!month || *month < 1 || *month > 12 || *month != std::floor(*month))
                    refuseData(path + ": line " + std::to_string(record.line) + ", " + columnLabel(series, header, monthIndex) +
                               ": not a month number (1 to 12)");
                date->month = static_cast<int>(*month);
                date->form = DateTime::Form::YearMonth;
            }
            // A file listed newest first would be learnt and forecast backwards.
            if (!series.dates.empty() && secondsSinceEpoch(*date) <= secondsSinceEpoch(series.dates.back()))
                refuseData(path + ": line " + std::to_string(record.line) + ", " + dateLabel + ": '" + formatDateTime(*date) +
                           "' does not come after the date of line " + std::to_string(series.lineNumbers.end()[-2]) +
                           "; the rows must run oldest first, one per time");
            series.dates.push_back(*date);
        }
    }
    return series;
}

std::string fingerprint(const std::vector<double>& values) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (double value : values) {
        unsigned char bytes[sizeof(double)];
        std::memcpy(bytes, &value, sizeof bytes);
        for (unsigned char byte : bytes) {
            hash ^= byte;
            hash *= 1099511628211ULL;
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace rnnkit::forecast
