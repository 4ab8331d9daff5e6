#include "forecast/series_reader.h"

#include <csv.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "forecast/forecast_error.h"
#include "forecast/input_file.h"
#include "forecast/series_gaps.h"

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
// "inf" parses too, so it is refused as non-finite rather than as text ("nan" is a missing
// value, taken before a number is parsed). Files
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

// How spreadsheets, R, pandas and databases write a value that is not there.
bool isMissing(const std::string& cell) {
    const std::string text = lowered(trimmed(cell));
    return text.empty() || text == "na" || text == "nan" || text == "null" || text == "-" || text == "n/a" || text == "#n/a";
}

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

int isBlank(unsigned char c) { return c == ' ' ? CSV_SPACE : 0; }

// "#N/A", as spreadsheets write a missing value, is a cell, not a comment.
bool skippedLine(const std::string& line) {
    std::string t = trimmed(line);
    return t.empty() || (t[0] == '#' && lowered(t.substr(0, 4)) != "#n/a");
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

namespace {

// " HH:MM[:SS]" or "THH:MM[:SS]" to the end of text, after a full date.
std::optional<DateTime> readTime(const std::string& text, std::size_t at, DateTime date) {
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

// One or two digits.
bool readShortInt(const std::string& text, std::size_t& at, int& value) {
    return readInt(text, at, at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])) ? 2 : 1, value);
}

// "31.01.1959" (always day-first) or "31/01/1959", "01/31/1959".
std::optional<DateTime> parseDayFirst(const std::string& text) {
    DateTime date;
    std::size_t at = 0;
    int first = 0, second = 0;
    if (!readShortInt(text, at, first) || at >= text.size()) return std::nullopt;
    const char separator = text[at++];
    if (separator != '.' && separator != '/') return std::nullopt;
    if (!readShortInt(text, at, second) || at >= text.size() || text[at++] != separator) return std::nullopt;
    if (!readInt(text, at, 4, date.year)) return std::nullopt;
    date.dateSeparator = separator;
    date.order = DateTime::Order::DayFirst;
    date.day = first;
    date.month = second;
    if (separator == '/' && first <= 12 && second > 12) {
        date.order = DateTime::Order::MonthFirst;
        std::swap(date.day, date.month);
    } else if (separator == '/' && first <= 12) {
        date.orderKnown = false;
    }
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > daysInMonth(date.year, date.month)) return std::nullopt;
    return readTime(text, at, date);
}

}  // namespace

std::optional<DateTime> parseDateTime(const std::string& cell) {
    std::string text = trimmed(cell);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    DateTime date;
    std::size_t at = 0;
    if (!readInt(text, at, 4, date.year)) return parseDayFirst(text);
    if (at == text.size()) {
        date.form = DateTime::Form::Year;
        return date;
    }
    // A year column read as numbers by a spreadsheet or pandas: "1959.0".
    if (text[at] == '.' && at + 1 < text.size() && text.find_first_not_of('0', at + 1) == std::string::npos) {
        date.form = DateTime::Form::Year;
        date.dateSeparator = '.';
        return date;
    }
    const bool dashQuarter = text.compare(at, 2, "-Q") == 0 || text.compare(at, 2, "-q") == 0;
    if (dashQuarter || text[at] == 'Q' || text[at] == 'q') {
        at += dashQuarter ? 2 : 1;
        int quarter = 0;
        if (!readInt(text, at, 1, quarter) || quarter < 1 || quarter > 4 || at != text.size()) return std::nullopt;
        date.form = DateTime::Form::Quarter;
        date.dateSeparator = dashQuarter ? '-' : '\0';
        date.month = 3 * (quarter - 1) + 1;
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
    return readTime(text, at, date);
}

std::string formatDateTime(const DateTime& d) {
    char text[64];
    const char s = d.dateSeparator;
    char date[32];
    if (d.order == DateTime::Order::YearFirst)
        std::snprintf(date, sizeof date, "%04d%c%02d%c%02d", d.year, s, d.month, s, d.day);
    else
        std::snprintf(date, sizeof date, "%02d%c%02d%c%04d", d.order == DateTime::Order::DayFirst ? d.day : d.month, s,
                      d.order == DateTime::Order::DayFirst ? d.month : d.day, s, d.year);
    switch (d.form) {
    case DateTime::Form::Year: std::snprintf(text, sizeof text, s == '.' ? "%04d.0" : "%04d", d.year); break;
    case DateTime::Form::YearMonth: std::snprintf(text, sizeof text, "%04d%c%02d", d.year, s, d.month); break;
    case DateTime::Form::Quarter:
        std::snprintf(text, sizeof text, s == '-' ? "%04d-Q%d" : "%04dQ%d", d.year, (d.month - 1) / 3 + 1);
        break;
    case DateTime::Form::Date: std::snprintf(text, sizeof text, "%s", date); break;
    case DateTime::Form::DateHourMinute:
        std::snprintf(text, sizeof text, "%s%c%02d:%02d", date, d.timeSeparator, d.hour, d.minute);
        break;
    case DateTime::Form::DateTime:
        std::snprintf(text, sizeof text, "%s%c%02d:%02d:%02d", date, d.timeSeparator, d.hour, d.minute, d.second);
        break;
    }
    return text;
}

namespace {

// libcsv grows a cell's buffer by this much at a time; at most to kLongestCell and one block more.
constexpr std::size_t kCellBlock = 4096;

void* boundedRealloc(void* buffer, std::size_t size) {
    return size > kLongestCell + kCellBlock ? nullptr : std::realloc(buffer, size);
}

// The first unusable cell of a column, by line; at one line a value's fault comes before a date's.
struct Refusal {
    int line = 0;
    int order = 0;
    std::string message;
    bool before(const Refusal& other) const { return line != other.line ? line < other.line : order < other.order; }
};

// A column that may give the values: its numbers while every cell reads as one.
struct ValueTrack {
    int index = -1;
    std::string label;
    std::vector<double> values;
    std::optional<Refusal> refusal;
};

// A column (or year and month pair) that may give the dates. A detected one is dropped at its
// first cell that is no date; a named one refuses the file there.
struct DateTrack {
    int index = -1;
    int monthIndex = -1;
    bool quarters = false;  // the second column of the pair holds quarters (1 to 4), not months
    bool yearAllowed = true;
    bool detected = false;
    bool dropped = false;
    std::string label, monthLabel;
    std::vector<DateTime> dates;
    std::optional<Refusal> refusal;
    // Dates written with '/' and the day first or second: their order is known from the first
    // date with a day above 12, and checked once it is.
    bool slashDates = false;
    std::optional<DateTime::Order> slashOrder;
};

// Names of a column of quarters beside a year column.
bool isQuarterName(const std::string& name) {
    const std::string n = lowered(trimmed(name));
    return n == "quarter" || n == "qtr" || n == "q";
}

// Why a date cannot follow the one before it, or nothing: a file listed newest first would be
// learnt and forecast backwards, and two rows of one time are no series.
std::string orderFault(const DateTime& date, const DateTime& previous, int previousLine) {
    const long long now = secondsSinceEpoch(date), before = secondsSinceEpoch(previous);
    if (now > before) return std::string();
    std::string fault = "'";
    fault.append(formatDateTime(date)).append(now == before ? "' repeats the date of line " : "' comes before the date of line ");
    return fault.append(std::to_string(previousLine)).append(now == before ? "; one row per time" : "; the rows must run oldest first");
}

// One way the columns may turn out: the date track it takes (-1: none) and the value column.
struct Layout {
    int dateTrack = -1;
    int valueIndex = -1;
};

// Reads a series as its text arrives, line by line: the first lines decide the delimiter, the
// first two records the header and the candidate columns; every later record leaves only a line
// number, a value and a date per candidate, so memory follows the values kept, not the text.
class SeriesParser {
public:
    SeriesParser(const std::string& source, const SeriesReadOptions& options) : options(options) {
        series.source = source;
    }
    ~SeriesParser() {
        if (parserStarted) csv_free(&parser);
    }
    SeriesParser(const SeriesParser&) = delete;
    SeriesParser& operator=(const SeriesParser&) = delete;

    // Lines end in "\n", "\r\n" or a "\r" alone (as older spreadsheets on a Mac write them), so
    // that every record begins on a line of its own and is named by it.
    void feed(const char* data, std::size_t size) {
        const char* end = data + size;
        while (data < end) {
            if (afterCarriageReturn) {
                afterCarriageReturn = false;
                if (*data == '\n') {
                    ++data;
                    continue;
                }
            }
            const char* stop = std::find_if(data, end, [](char c) { return c == '\n' || c == '\r'; });
            if (partial.size() + static_cast<std::size_t>(stop - data) > kLongestLine)
                refuseData(series.source + ": line " + std::to_string(lineNumber + 1) + " is longer than " +
                           std::to_string(kLongestLine) + " bytes; no series file has such lines");
            partial.append(data, stop);
            if (stop == end) return;
            afterCarriageReturn = *stop == '\r';
            takeLine();
            data = stop + 1;
        }
    }

    Series finish() {
        if (!partial.empty()) takeLine();
        if (!parserStarted) startParsing();
        const int recordLine = current.line;
        csv_fini(&parser, onCell, onRecordEnd, this);
        if (cellTooLong) refuseLongCell(recordLine);
        takePendingRecords();
        if (!layoutDone) {
            if (firstRecords.empty()) refuseData(series.source + ": no data");
            decideLayout();
        }
        return chosenSeries();
    }

private:
    void takeLine() {
        ++lineNumber;
        std::string line;
        line.swap(partial);
        // A byte-order mark, as some spreadsheets write, is not part of the first cell.
        static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
        if (lineNumber == 1 && line.size() >= 3 && line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
        if (parserStarted) {
            parseLine(line, lineNumber);
            return;
        }
        if (!skippedLine(line)) ++headLinesSeen;
        headLines.emplace_back(lineNumber, std::move(line));
        if (headLinesSeen == kDelimiterLines) startParsing();
    }

    // The delimiter is decided on the first lines, which are then parsed like the rest.
    void startParsing() {
        if (options.delimiter) {
            series.delimiter = *options.delimiter;
        } else {
            std::vector<std::string> lines;
            for (const auto& [number, line] : headLines) lines.push_back(line);
            series.delimiter = detectDelimiter(lines);
        }
        decimalComma = series.delimiter != ',';
        if (csv_init(&parser, 0) != 0) throw ForecastError(ErrorKind::Internal, "cannot start the CSV reader");
        parserStarted = true;
        csv_set_delim(&parser, static_cast<unsigned char>(series.delimiter));
        csv_set_space_func(&parser, isBlank);
        csv_set_realloc_func(&parser, boundedRealloc);
        csv_set_blk_size(&parser, kCellBlock);
        std::vector<std::pair<int, std::string>> lines = std::move(headLines);
        for (auto& [number, line] : lines) parseLine(line, number);
    }

    void parseLine(std::string& line, int number) {
        if (!inRecord && skippedLine(line)) return;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line += '\n';
        if (!inRecord) {
            current.line = number;
            inRecord = true;
        }
        const int recordLine = current.line;
        const std::size_t parsed = csv_parse(&parser, line.data(), line.size(), onCell, onRecordEnd, this);
        if (cellTooLong || (parsed != line.size() && csv_error(&parser) == CSV_ENOMEM)) refuseLongCell(recordLine);
        if (parsed != line.size())
            refuseData(series.source + ": line " + std::to_string(number) + ": " + csv_strerror(csv_error(&parser)));
        takePendingRecords();
    }

    // Named by the line its record began on: a quoted cell may run over many lines.
    [[noreturn]] void refuseLongCell(int recordLine) const {
        refuseData(series.source + ": line " + std::to_string(recordLine) + ": a cell is longer than " +
                   std::to_string(kLongestCell) + " bytes; no value, date or name is");
    }

    // libcsv calls back from C: nothing is thrown there, the records wait for parseLine.
    static void onCell(void* data, std::size_t length, void* user) {
        auto* self = static_cast<SeriesParser*>(user);
        if (length > kLongestCell) self->cellTooLong = true;
        else self->current.cells.emplace_back(static_cast<const char*>(data), length);
    }
    static void onRecordEnd(int, void* user) {
        auto* self = static_cast<SeriesParser*>(user);
        self->pending.push_back(std::move(self->current));
        self->current = Record();
        self->inRecord = false;
    }

    void takePendingRecords() {
        for (Record& record : pending) {
            if (layoutDone) {
                takeDataRecord(record);
                continue;
            }
            firstRecords.push_back(std::move(record));
            if (firstRecords.size() == 2) decideLayout();
        }
        pending.clear();
    }

    std::string nameOf(int index) const {
        return series.hasHeader && index < static_cast<int>(header.size()) && !trimmed(header[static_cast<std::size_t>(index)]).empty()
                   ? trimmed(header[static_cast<std::size_t>(index)])
                   : "column " + std::to_string(index + 1);
    }

    // Header, columns and the candidates for the value and date columns, from the first two
    // records; then those records are taken as data like every later one.
    void decideLayout() {
        layoutDone = true;
        std::vector<Record> records = std::move(firstRecords);
        // Header: given, or the first record has a text cell where the second has a number, a date
        // or a missing value spelled out (an empty cell may just as well be text left blank).
        if (options.header) {
            series.hasHeader = *options.header;
        } else {
            const Record& first = records[0];
            for (std::size_t k = 0; k < first.cells.size(); ++k) {
                const std::string& cell = first.cells[k];
                if (isNumber(cell, decimalComma) || parseDateTime(cell) || isMissing(cell)) continue;
                if (records.size() < 2 || k >= records[1].cells.size() || isNumber(records[1].cells[k], decimalComma) ||
                    parseDateTime(records[1].cells[k]) || (isMissing(records[1].cells[k]) && !trimmed(records[1].cells[k]).empty()))
                    series.hasHeader = true;
            }
        }
        if (series.hasHeader) {
            header = records[0].cells;
            for (std::string& name : header) name = utf8Name(trimmed(name));
            records.erase(records.begin());
        }
        if (records.empty()) refuseData(series.source + ": no data rows after the header");
        const Record& first = records[0];
        firstDataLine = first.line;
        const int columns = static_cast<int>(std::max(header.size(), first.cells.size()));
        auto label = [&](int index) { return columnLabel(series, header, index); };

        // The date column: named, or the year and month pair, or the first column whose every cell
        // reads as a date (a bare year only under a date-like name). Which one is known at the end.
        const bool wantDates = !(options.dateColumn && lowered(*options.dateColumn) == "none");
        auto addDateTrack = [&](int index, int monthIndex, bool yearAllowed, bool detected) {
            DateTrack track;
            track.index = index;
            track.monthIndex = monthIndex;
            track.quarters = monthIndex >= 0 && series.hasHeader && monthIndex < static_cast<int>(header.size()) &&
                             isQuarterName(header[static_cast<std::size_t>(monthIndex)]);
            track.yearAllowed = yearAllowed;
            track.detected = detected;
            track.label = label(index);
            if (monthIndex >= 0) track.monthLabel = label(monthIndex);
            dateTracks.push_back(std::move(track));
        };
        if (options.dateColumn && wantDates) {
            // "year,month" names a pair of columns that together give the month.
            const std::size_t comma = options.dateColumn->find(',');
            const std::string firstName = options.dateColumn->substr(0, comma);
            const int dateIndex = findColumn(firstName, header, series.hasHeader, columns);
            if (dateIndex < 0) refuseData(series.source + ": no column \"" + firstName + "\" for the dates");
            int monthIndex = -1;
            if (comma != std::string::npos) {
                const std::string second = options.dateColumn->substr(comma + 1);
                monthIndex = findColumn(second, header, series.hasHeader, columns);
                if (monthIndex < 0) refuseData(series.source + ": no column \"" + second + "\" for the months");
            }
            addDateTrack(dateIndex, monthIndex, true, false);
        } else if (wantDates) {
            if (series.hasHeader) {
                const int yearIndex = findColumn("year", header, true, columns);
                const int month = findColumn("month", header, true, columns);
                if (yearIndex >= 0 && month >= 0) addDateTrack(yearIndex, month, true, true);
                for (const char* name : {"quarter", "qtr", "q"}) {
                    const int quarter = findColumn(name, header, true, columns);
                    if (yearIndex >= 0 && quarter >= 0 && quarter != yearIndex) {
                        addDateTrack(yearIndex, quarter, true, true);
                        break;
                    }
                }
            }
            for (int k = 0; k < columns; ++k) {
                const bool named = series.hasHeader && k < static_cast<int>(header.size()) && isDateName(header[static_cast<std::size_t>(k)]);
                if (k < static_cast<int>(first.cells.size()) && parseDateTime(first.cells[static_cast<std::size_t>(k)]))
                    addDateTrack(k, -1, named, true);
            }
        }

        // The value column: named, or the last column whose first data cell is a number and that
        // gives no dates; one layout per way the dates may turn out, the first that holds wins.
        int givenValue = -1;
        if (options.column) {
            givenValue = findColumn(*options.column, header, series.hasHeader, columns);
            if (givenValue < 0) {
                std::string known;
                for (const std::string& name : header) known += (known.empty() ? "" : ", ") + trimmed(name);
                refuseData(series.source + ": no column \"" + *options.column + "\"" +
                           (series.hasHeader ? " (columns: " + known + ")" : " (the file has no header; give a number)"));
            }
        }
        std::vector<int> outcomes;
        for (int t = 0; t < static_cast<int>(dateTracks.size()); ++t) outcomes.push_back(t);
        if (!options.dateColumn || !wantDates) outcomes.push_back(-1);
        for (int t : outcomes) {
            Layout layout{t, givenValue};
            const DateTrack* dates = t >= 0 ? &dateTracks[static_cast<std::size_t>(t)] : nullptr;
            if (givenValue < 0) {
                // A series may begin with a gap: a column whose first cell is missing is taken
                // only when no column begins with a number.
                for (const bool gapFirst : {false, true})
                    for (int k = columns - 1; k >= 0 && layout.valueIndex < 0; --k) {
                        if (dates != nullptr && (k == dates->index || k == dates->monthIndex)) continue;
                        if (k >= static_cast<int>(first.cells.size())) continue;
                        const std::string& cell = first.cells[static_cast<std::size_t>(k)];
                        if (gapFirst ? isMissing(cell) : isNumber(cell, decimalComma)) layout.valueIndex = k;
                    }
            } else if (dates != nullptr && givenValue == dates->index) {
                if (!dates->detected) refuseData(series.source + ": the value column and the date column are the same");
                layout.dateTrack = -1;
            }
            layouts.push_back(layout);
            const bool tracked = std::any_of(valueTracks.begin(), valueTracks.end(),
                                             [&](const ValueTrack& v) { return v.index == layout.valueIndex; });
            if (layout.valueIndex >= 0 && !tracked) valueTracks.push_back(ValueTrack{layout.valueIndex, label(layout.valueIndex), {}, {}});
        }
        for (const Record& record : records) takeDataRecord(record);
    }

    void takeDataRecord(const Record& record) {
        lineNumbers.push_back(record.line);
        const std::string line = std::to_string(record.line);
        const std::size_t cells = record.cells.size();
        for (ValueTrack& track : valueTracks) {
            if (track.refusal) continue;
            const std::string where = series.source + ": line " + line + ", " + track.label;
            std::string why;
            if (track.index >= static_cast<int>(cells)) {
                why = series.source + ": line " + line + " has " + std::to_string(cells) + " cell(s); " + track.label + " is missing";
            } else {
                const std::string& cell = record.cells[static_cast<std::size_t>(track.index)];
                const std::optional<double> value = parseNumber(cell, decimalComma);
                if (isMissing(cell)) track.values.push_back(std::numeric_limits<double>::quiet_NaN());  // settleGaps decides
                else if (!value) why = where + ": '" + trimmed(cell) + "' is not a number";
                else if (!std::isfinite(*value)) why = where + ": '" + trimmed(cell) + "' is not a finite number";
                else if (std::fabs(*value) > kLargestValue)
                    why = where + ": '" + trimmed(cell) + "' is too large (magnitude above 1e100 would overflow the scaling)";
                else track.values.push_back(*value);
            }
            if (!why.empty()) {
                track.refusal = Refusal{record.line, 0, why};
                track.values = std::vector<double>();
            }
        }
        for (DateTrack& track : dateTracks) {
            if (track.dropped || (track.refusal && !track.detected)) continue;
            std::optional<DateTime> date = track.index < static_cast<int>(cells)
                                               ? parseDateTime(record.cells[static_cast<std::size_t>(track.index)])
                                               : std::nullopt;
            std::string why;
            if (!date || (!track.yearAllowed && date->form == DateTime::Form::Year)) {
                why = series.source + ": line " + line + ", " + track.label + ": '" +
                      (track.index < static_cast<int>(cells) ? trimmed(record.cells[static_cast<std::size_t>(track.index)]) : "") +
                      "' is not a date (YYYY, YYYY-MM, YYYY-Qn, YYYY-MM-DD, DD.MM.YYYY, YYYY-MM-DD HH:MM[:SS])";
            } else if (track.monthIndex >= 0) {
                const std::optional<double> month = track.monthIndex < static_cast<int>(cells)
                                                        ? parseNumber(record.cells[static_cast<std::size_t>(track.monthIndex)])
                                                        : std::nullopt;
                const int last = track.quarters ? 4 : 12;
                if (!month || *month < 1 || *month > last || *month != std::floor(*month)) {
                    why = series.source + ": line " + line + ", " + track.monthLabel +
                          (track.quarters ? ": not a quarter number (1 to 4)" : ": not a month number (1 to 12)");
                } else {
                    const int number = static_cast<int>(*month);
                    date->month = track.quarters ? 3 * (number - 1) + 1 : number;
                    date->form = track.quarters ? DateTime::Form::Quarter : DateTime::Form::YearMonth;
                    date->dateSeparator = '-';
                }
            } else if (date->dateSeparator == '/' && date->order != DateTime::Order::YearFirst) {
                track.slashDates = true;
                if (date->orderKnown && track.slashOrder && *track.slashOrder != date->order)
                    why = series.source + ": line " + line + ", " + track.label + ": '" +
                          trimmed(record.cells[static_cast<std::size_t>(track.index)]) +
                          "' has the day and month the other way round from the dates before it";
                else if (date->orderKnown)
                    track.slashOrder = date->order;
            }
            if (!why.empty() && track.detected) {
                track.dropped = true;
                track.dates = std::vector<DateTime>();
                continue;
            }
            if (track.refusal) continue;  // a detected column out of order may still be dropped
            // Dates with '/' are checked once their order is known (settleSlashDates).
            if (why.empty() && !track.slashDates && !track.dates.empty()) {
                const std::string fault = orderFault(*date, track.dates.back(), lineNumbers.end()[-2]);
                if (!fault.empty()) why = series.source + ": line " + line + ", " + track.label + ": " + fault;
            }
            if (!why.empty()) {
                track.refusal = Refusal{record.line, 1, why};
                track.dates = std::vector<DateTime>();
            } else {
                track.dates.push_back(*date);
            }
        }
    }

    // Dates written 01/02/2001 are day-first unless a date of the column has its day second;
    // a column where none tells is refused rather than guessed.
    void settleSlashDates(DateTrack& track) {
        if (!track.slashOrder)
            refuseData(series.source + ": " + track.label + ": every date reads day-first and month-first alike (as " +
                       (track.dates.empty() ? std::string("01/02/2001") : formatDateTime(track.dates.front())) +
                       "); write them YYYY-MM-DD or DD.MM.YYYY, or give --date-column none");
        for (DateTime& date : track.dates)
            if (!date.orderKnown && *track.slashOrder == DateTime::Order::MonthFirst) {
                std::swap(date.day, date.month);
                date.order = DateTime::Order::MonthFirst;
                date.orderKnown = true;
            }
        for (std::size_t k = 1; k < track.dates.size(); ++k) {
            const std::string fault = orderFault(track.dates[k], track.dates[k - 1], lineNumbers[k - 1]);
            if (fault.empty()) continue;
            track.refusal = Refusal{lineNumbers[k], 1,
                                    series.source + ": line " + std::to_string(lineNumbers[k]) + ", " + track.label + ": " + fault};
            return;
        }
    }

    Series chosenSeries() {
        const Layout* layout = nullptr;
        for (const Layout& candidate : layouts)
            if (candidate.dateTrack < 0 || !dateTracks[static_cast<std::size_t>(candidate.dateTrack)].dropped) {
                layout = &candidate;
                break;
            }
        if (layout == nullptr || layout->valueIndex < 0)
            refuseData(series.source + ": no numeric column in line " + std::to_string(firstDataLine));
        ValueTrack& values = *std::find_if(valueTracks.begin(), valueTracks.end(),
                                           [&](const ValueTrack& v) { return v.index == layout->valueIndex; });
        DateTrack* dates = layout->dateTrack >= 0 ? &dateTracks[static_cast<std::size_t>(layout->dateTrack)] : nullptr;
        if (dates != nullptr && dates->slashDates && !dates->refusal) settleSlashDates(*dates);
        std::optional<Refusal> refusal = values.refusal;
        if (dates != nullptr && dates->refusal && (!refusal || dates->refusal->before(*refusal))) refusal = dates->refusal;
        if (refusal) refuseData(refusal->message);

        series.columnNumber = values.index + 1;
        series.column = nameOf(values.index);
        series.values = std::move(values.values);
        series.lineNumbers = std::move(lineNumbers);
        if (dates != nullptr) {
            series.dateColumn = nameOf(dates->index);
            if (dates->monthIndex >= 0) series.dateColumn.append(1, ',').append(nameOf(dates->monthIndex));
            series.dates = std::move(dates->dates);
        }
        series.missingRule = options.missing;
        settleGaps(series);
        return std::move(series);
    }

    // Lines read to decide the delimiter, as many as detectDelimiter looks at.
    static constexpr int kDelimiterLines = 20;

    const SeriesReadOptions& options;
    Series series;
    bool decimalComma = false;
    std::string partial;
    bool afterCarriageReturn = false;
    int lineNumber = 0;
    std::vector<std::pair<int, std::string>> headLines;
    int headLinesSeen = 0;
    csv_parser parser{};
    bool parserStarted = false;
    Record current;
    bool inRecord = false;
    bool cellTooLong = false;
    std::vector<Record> pending;
    std::vector<Record> firstRecords;
    bool layoutDone = false;
    std::vector<std::string> header;
    int firstDataLine = 0;
    std::vector<DateTrack> dateTracks;
    std::vector<ValueTrack> valueTracks;
    std::vector<Layout> layouts;
    std::vector<int> lineNumbers;
};

}  // namespace

Series readSeries(const std::string& path, const SeriesReadOptions& options) {
    SeriesParser parser(path == "-" ? std::string("standard input") : path, options);
    readInBlocks(path, ErrorKind::Io, [&](const char* data, std::size_t size) { parser.feed(data, size); });
    return parser.finish();
}

Series readSeriesText(const std::string& text, const std::string& path, const SeriesReadOptions& options) {
    SeriesParser parser(path, options);
    parser.feed(text.data(), text.size());
    return parser.finish();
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
