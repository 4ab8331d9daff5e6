#include "forecast/series_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"
#include "forecast/input_file.h"
#include "forecast/series_gaps.h"

namespace rnnkit::forecast {

namespace {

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

}  // namespace

bool isDateName(const std::string& name) {
    const std::string n = lowered(trimmed(name));
    for (const char* known : {"year", "date", "time", "period", "datetime", "timestamp", "day", "ds", "datum", "fecha"})
        if (n == known) return true;
    // "order_date", "Date (UTC)": the word date among others (not "update").
    for (std::size_t at = n.find("date"); at != std::string::npos; at = n.find("date", at + 1)) {
        const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(n[at - 1]));
        const bool ends = at + 4 == n.size() || !std::isalnum(static_cast<unsigned char>(n[at + 4]));
        if (starts && ends) return true;
    }
    return false;
}

bool isQuarterName(const std::string& name) {
    const std::string n = lowered(trimmed(name));
    return n == "quarter" || n == "qtr" || n == "q";
}

namespace {

std::size_t filledCells(const Record& record) {
    return static_cast<std::size_t>(
        std::count_if(record.cells.begin(), record.cells.end(), [](const std::string& cell) { return !trimmed(cell).empty(); }));
}

// A title line, or an empty one, above the table: text in the first cell alone, or nothing.
bool titleLike(const Record& record, bool decimalComma) {
    const std::size_t filled = filledCells(record);
    if (filled == 0) return true;
    const std::string& first = record.cells.front();
    return filled == 1 && !trimmed(first).empty() && !isNumber(first, decimalComma) && !parseDateTime(first) && !isMissing(first);
}

void dropTitle(std::vector<Record>& records, bool decimalComma) {
    std::size_t title = 0;
    while (title < records.size() && titleLike(records[title], decimalComma)) ++title;
    // "Date," over dates and values names the date column alone (the value's name left blank):
    // a header, not a title.
    if (title > 0 && title < records.size() && isDateName(records[title - 1].cells.front()) &&
        records[title - 1].cells.size() == records[title].cells.size())
        --title;
    if (title < records.size() && filledCells(records[title]) >= 2)
        records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(title));
}

bool startsWithHeader(const Record& first, const Record* second, bool decimalComma) {
    // An empty cell below may just as well be text left blank.
    for (std::size_t k = 0; k < first.cells.size(); ++k) {
        const std::string& cell = first.cells[k];
        if (isNumber(cell, decimalComma) || parseDateTime(cell) || isMissing(cell)) continue;
        if (second == nullptr || k >= second->cells.size()) return true;
        const std::string& below = second->cells[k];
        if (isNumber(below, decimalComma) || parseDateTime(below) || (isMissing(below) && !trimmed(below).empty()))
            return true;
    }
    return false;
}

}  // namespace

bool takeHeader(std::vector<Record>& firstRecords, std::optional<bool> given, bool decimalComma,
                std::vector<std::string>& names) {
    dropTitle(firstRecords, decimalComma);
    if (firstRecords.empty()) return false;
    const bool hasHeader = given ? *given
                                 : startsWithHeader(firstRecords[0], firstRecords.size() > 1 ? &firstRecords[1] : nullptr,
                                                    decimalComma);
    if (!hasHeader) return false;
    names = std::move(firstRecords[0].cells);
    for (std::string& name : names) name = utf8Name(trimmed(name));
    firstRecords.erase(firstRecords.begin());
    return true;
}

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

bool endsMonth(const DateTime& date) { return date.day == daysInMonth(date.year, date.month); }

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

// After the time: ".000" (whole seconds, as JavaScript and SQL Server write them), then "Z" or
// an offset ("+01:00" as pandas writes it, "+0100", "+01"), the time taken to UTC. True when
// the text ends there.
bool readZone(const std::string& text, std::size_t at, DateTime& date) {
    if (at < text.size() && text[at] == '.' && date.form == DateTime::Form::DateTime) {
        const std::size_t digits = text.find_first_not_of('0', at + 1);
        date.fractionDigits = static_cast<int>((digits == std::string::npos ? text.size() : digits) - at - 1);
        if (date.fractionDigits == 0 || date.fractionDigits > 9) return false;
        at += 1 + static_cast<std::size_t>(date.fractionDigits);
    }
    if (at == text.size()) return true;
    if (text[at] == 'Z' && at + 1 == text.size()) {
        date.utc = true;
        return true;
    }
    if (text[at] != '+' && text[at] != '-') return false;
    const int sign = text[at++] == '+' ? 1 : -1;
    int hours = 0, minutes = 0;
    if (!readInt(text, at, 2, hours) || hours > 14) return false;
    if (at < text.size() && text[at] == ':') ++at;
    if (at < text.size() && (!readInt(text, at, 2, minutes) || minutes > 59)) return false;
    if (at != text.size()) return false;
    const long long seconds = secondsSinceEpoch(date) - sign * (hours * 3600LL + minutes * 60LL);
    long long days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civilFromDays(days, date.year, date.month, date.day);
    date.hour = static_cast<int>(rest / 3600);
    date.minute = static_cast<int>(rest % 3600 / 60);
    date.second = static_cast<int>(rest % 60);
    date.utc = true;
    return true;
}

// " HH:MM[:SS]" or "THH:MM[:SS]" to the end of text (or a zone, readZone), after a full date.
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
    date.form = DateTime::Form::DateHourMinute;
    if (at == text.size() || text[at] != ':') {
        if (at != text.size() && !readZone(text, at, date)) return std::nullopt;
        return date;
    }
    ++at;
    if (!readInt(text, at, 2, date.second) || date.second > 60) return std::nullopt;
    date.form = DateTime::Form::DateTime;
    if (at != text.size() && !readZone(text, at, date)) return std::nullopt;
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

// How far from a whole month a fraction of a year may lie: R writes 15 digits, other tools as
// few as 7 ("1959.083", 0.004 of a month off February).
constexpr double kFractionalMonthTolerance = 0.01;

const char* const kMonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                     "july",    "august",   "september", "october", "november", "december"};

// Makes date the month a word names, by its three-letter abbreviation or in full, any case;
// false (date untouched) when it names none.
bool takeMonthName(const std::string& word, DateTime& date) {
    std::string lower;
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int m = 0; m < 12; ++m) {
        const bool full = lower == kMonthNames[m];
        if (!full && !(lower.size() == 3 && std::string(kMonthNames[m]).compare(0, 3, lower) == 0)) continue;
        date.form = DateTime::Form::YearMonth;
        date.month = m + 1;
        date.monthName = full ? DateTime::MonthName::Full : DateTime::MonthName::Short;
        date.dateSeparator = ' ';
        return true;
    }
    return false;
}

// The Monday of ISO week 1 of a year (the week of its first Thursday, 4 January's week), in days.
long long isoWeekOneMonday(int year) {
    const long long january4 = daysFromCivil(year, 1, 4);
    const long long weekday = ((january4 + 3) % 7 + 7) % 7;  // 0 = Monday (1970-01-01 was a Thursday)
    return january4 - weekday;
}

int isoWeeksIn(int year) { return static_cast<int>((isoWeekOneMonday(year + 1) - isoWeekOneMonday(year)) / 7); }

// The letter of a week or quarter after a year ("-W", "W", "-q", ...) at `at`, passed over:
// the separator it was written with ('-' or none, '\0'); nullopt, `at` untouched, without it.
std::optional<char> takeUnitLetter(const std::string& text, std::size_t& at, char upper) {
    const auto isLetter = [&](std::size_t k) { return k < text.size() && std::toupper(static_cast<unsigned char>(text[k])) == upper; };
    if (at < text.size() && text[at] == '-' && isLetter(at + 1)) {
        at += 2;
        return '-';
    }
    if (!isLetter(at)) return std::nullopt;
    ++at;
    return '\0';
}

// The year of a two-digit one as spreadsheets take it: 00-29 this century, 30-99 the last.
int centuryOf(int twoDigits) { return twoDigits < 30 ? 2000 + twoDigits : 1900 + twoDigits; }

// "Jan 1959" (zoo's yearmon), "January 1959", "Jan-1959" or a spreadsheet's "Jan-59"; with a
// day, "Jan 4, 2021" as Americans write it.
std::optional<DateTime> parseMonthNameFirst(const std::string& text) {
    const std::size_t space = text.find_first_of(" -");
    if (space == std::string::npos) return std::nullopt;
    DateTime date;
    std::size_t at = space + 1;
    if (!takeMonthName(text.substr(0, space), date)) return std::nullopt;
    date.order = DateTime::Order::MonthFirst;
    date.dateSeparator = text[space];
    if (readInt(text, at, 4, date.year)) {
        if (at != text.size()) return std::nullopt;
        return date;
    }
    if (text[space] == '-') {
        if (!readInt(text, at, 2, date.year) || at != text.size()) return std::nullopt;
        date.year = centuryOf(date.year);
        date.twoDigitYear = true;
        return date;
    }
    if (!readShortInt(text, at, date.day) || text.compare(at, 2, ", ") != 0) return std::nullopt;
    at += 2;
    if (!readInt(text, at, 4, date.year) || date.day < 1 || date.day > daysInMonth(date.year, date.month)) return std::nullopt;
    date.form = DateTime::Form::Date;
    return readTime(text, at, date);
}

// "Q1 1959" or "Q1-1959": the quarter before its year, as reports write it.
std::optional<DateTime> parseQuarterFirst(const std::string& text) {
    if (text.size() != 7 || (text[0] != 'Q' && text[0] != 'q') || text[1] < '1' || text[1] > '4' || (text[2] != ' ' && text[2] != '-'))
        return std::nullopt;
    DateTime date;
    std::size_t at = 3;
    if (!readInt(text, at, 4, date.year)) return std::nullopt;
    date.form = DateTime::Form::Quarter;
    date.month = 3 * (text[1] - '1') + 1;
    date.dateSeparator = text[2];
    date.order = DateTime::Order::MonthFirst;
    return date;
}

// "01/2021" or "1/2021" (also with '-'): a month and its year, as spreadsheets write months.
std::optional<DateTime> parseMonthThenYear(const std::string& text) {
    DateTime date;
    std::size_t at = 0;
    if (!readShortInt(text, at, date.month) || at >= text.size() || (text[at] != '/' && text[at] != '-')) return std::nullopt;
    date.dateSeparator = text[at++];
    if (!readInt(text, at, 4, date.year) || at != text.size() || date.month < 1 || date.month > 12) return std::nullopt;
    date.form = DateTime::Form::YearMonth;
    date.order = DateTime::Order::MonthFirst;
    return date;
}

// "04-Jan-2021" as spreadsheets and databases write it, or "4 January 2021".
std::optional<DateTime> parseDayMonthName(const std::string& text) {
    DateTime date;
    std::size_t at = 0;
    int day = 0;
    if (!readShortInt(text, at, day) || at >= text.size()) return std::nullopt;
    const char separator = text[at++];
    const std::size_t end = text.find(separator, at);
    if ((separator != '-' && separator != ' ') || end == std::string::npos || !takeMonthName(text.substr(at, end - at), date))
        return std::nullopt;
    at = end + 1;
    if (!readInt(text, at, 4, date.year) || day < 1 || day > daysInMonth(date.year, date.month)) return std::nullopt;
    date.form = DateTime::Form::Date;
    date.dateSeparator = separator;
    date.order = DateTime::Order::DayFirst;
    date.day = day;
    return readTime(text, at, date);
}

}  // namespace

std::optional<DateTime> parseDateTime(const std::string& cell) {
    std::string text = trimmed(cell);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    DateTime date;
    std::size_t at = 0;
    if (!readInt(text, at, 4, date.year)) {
        if (auto named = parseMonthNameFirst(text)) return named;
        if (auto named = parseDayMonthName(text)) return named;
        if (auto quarter = parseQuarterFirst(text)) return quarter;
        if (auto month = parseMonthThenYear(text)) return month;
        return parseDayFirst(text);
    }
    if (at == text.size()) {
        date.form = DateTime::Form::Year;
        return date;
    }
    // "20210131", as databases export dates: a number as much as a date, like a bare year.
    if (text.size() == 8 && text.find_first_not_of("0123456789") == std::string::npos) {
        if (!readInt(text, at, 2, date.month) || !readInt(text, at, 2, date.day) || date.month < 1 || date.month > 12 ||
            date.day < 1 || date.day > daysInMonth(date.year, date.month))
            return std::nullopt;
        date.dateSeparator = '\0';
        return date;
    }
    // "2021-W01" or "2021W01": an ISO 8601 week (Monday to Sunday; week 1 holds the year's first
    // Thursday), dated by its Monday.
    if (const std::optional<char> separator = takeUnitLetter(text, at, 'W')) {
        int week = 0;
        if (!readInt(text, at, 2, week) || at != text.size() || week < 1 || week > isoWeeksIn(date.year)) return std::nullopt;
        civilFromDays(isoWeekOneMonday(date.year) + 7LL * (week - 1), date.year, date.month, date.day);
        date.isoWeek = true;
        date.dateSeparator = *separator;
        return date;
    }
    // "2021M01" or "2021M1", as statistical offices (Eurostat, the IMF) write months.
    if ((text[at] == 'M' || text[at] == 'm') && at + 1 < text.size()) {
        const char letter = text[at++];
        if (!readShortInt(text, at, date.month) || at != text.size() || date.month < 1 || date.month > 12) return std::nullopt;
        date.form = DateTime::Form::YearMonth;
        date.dateSeparator = letter;
        return date;
    }
    // "1959 Jan" (tsibble's yearmonth) or "1959 Q1" (its yearquarter); "1959-Jan" as a
    // spreadsheet's yyyy-mmm writes it.
    if ((text[at] == ' ' || text[at] == '-') && takeMonthName(text.substr(at + 1), date)) {
        date.dateSeparator = text[at];
        return date;
    }
    if (text[at] == ' ' && at + 1 < text.size()) {
        const std::string word = text.substr(at + 1);
        if (word.size() == 2 && (word[0] == 'Q' || word[0] == 'q') && word[1] >= '1' && word[1] <= '4') {
            date.form = DateTime::Form::Quarter;
            date.dateSeparator = ' ';
            date.month = 3 * (word[1] - '1') + 1;
            return date;
        }
        return std::nullopt;
    }
    // A year column read as numbers by a spreadsheet or pandas: "1959.0".
    if (text[at] == '.' && at + 1 < text.size() && text.find_first_not_of('0', at + 1) == std::string::npos) {
        date.form = DateTime::Form::Year;
        date.dateSeparator = '.';
        return date;
    }
    // A month as a fraction of its year, as R's time() writes a monthly or quarterly series:
    // "1959.08333333333" is February, "1959.25" the second quarter. Two digits that make a
    // month ("1959.03") stay YYYY.MM.
    const std::size_t decimals = text.size() - at - 1;
    if (text[at] == '.' && decimals > 0 && text.find_first_not_of("0123456789", at + 1) == std::string::npos) {
        const bool yearDotMonth = decimals == 2 && text.compare(at + 1, 2, "00") != 0 && text.compare(at + 1, 2, "12") <= 0;
        if (!yearDotMonth) {
            double fraction = 0.0, scale = 0.1;  // by hand: strtod would follow the host's locale
            for (std::size_t k = at + 1; k < text.size(); ++k, scale /= 10.0) fraction += (text[k] - '0') * scale;
            const double months = 12.0 * fraction;
            const double month = std::round(months);
            if (std::fabs(months - month) >= kFractionalMonthTolerance || month > 11.0) return std::nullopt;
            date.form = DateTime::Form::YearMonth;
            date.month = static_cast<int>(month) + 1;
            date.fractionalYear = true;
            date.dateSeparator = '.';
            return date;
        }
    }
    if (const std::optional<char> separator = takeUnitLetter(text, at, 'Q')) {
        int quarter = 0;
        if (!readInt(text, at, 1, quarter) || quarter < 1 || quarter > 4 || at != text.size()) return std::nullopt;
        date.form = DateTime::Form::Quarter;
        date.dateSeparator = *separator;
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

void takeColumnOrder(DateTime& date, DateTime::Order columnOrder) {
    if (date.orderKnown || columnOrder != DateTime::Order::MonthFirst) return;
    std::swap(date.day, date.month);
    date.order = DateTime::Order::MonthFirst;
    date.orderKnown = true;
}

namespace {

bool rises(const std::vector<DateTime>& dates) {
    for (std::size_t k = 1; k < dates.size(); ++k)
        if (!(secondsSinceEpoch(dates[k - 1]) < secondsSinceEpoch(dates[k]))) return false;
    return true;
}

// The order in which slashed dates, none of which tells it, read as a rising series with fewer
// uneven steps; none where both readings rise as steadily. Dates whose day and month agree
// throughout read the same either way.
std::optional<DateTime::Order> steadierOrder(const std::vector<DateTime>& dayFirst) {
    std::vector<DateTime> monthFirst = dayFirst;
    for (DateTime& date : monthFirst) takeColumnOrder(date, DateTime::Order::MonthFirst);
    if (std::equal(dayFirst.begin(), dayFirst.end(), monthFirst.begin(), [](const DateTime& a, const DateTime& b) {
            return a.day == b.day && a.month == b.month;
        }))
        return DateTime::Order::DayFirst;
    const bool dayFirstRises = rises(dayFirst), monthFirstRises = rises(monthFirst);
    if (dayFirstRises != monthFirstRises) return dayFirstRises ? DateTime::Order::DayFirst : DateTime::Order::MonthFirst;
    if (!dayFirstRises) return std::nullopt;
    const std::size_t dayFirstUneven = unevenSteps(dayFirst), monthFirstUneven = unevenSteps(monthFirst);
    if (dayFirstUneven == monthFirstUneven) return std::nullopt;
    return dayFirstUneven < monthFirstUneven ? DateTime::Order::DayFirst : DateTime::Order::MonthFirst;
}

}  // namespace

std::vector<std::optional<DateTime>> readDateColumn(const std::vector<std::string>& cells) {
    std::vector<std::optional<DateTime>> dates;
    std::vector<DateTime> slashDates;
    std::optional<DateTime::Order> order;
    for (const std::string& cell : cells) {
        dates.push_back(parseDateTime(cell));
        const std::optional<DateTime>& date = dates.back();
        if (!date || date->dateSeparator != '/' || date->order == DateTime::Order::YearFirst) continue;
        if (date->orderKnown && !order) order = date->order;
        slashDates.push_back(*date);
    }
    if (!order && !slashDates.empty()) order = steadierOrder(slashDates);
    if (order)
        for (std::optional<DateTime>& date : dates)
            if (date) takeColumnOrder(*date, *order);
    return dates;
}

namespace {

// The month's name as the date was written: "Jan" or "January" (empty for a month by number).
std::string writtenMonthName(const DateTime& d) {
    if (d.monthName == DateTime::MonthName::None) return std::string();
    std::string name = kMonthNames[(d.month - 1) % 12];
    if (d.monthName == DateTime::MonthName::Short) name.resize(3);
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace

std::string formatDateTime(const DateTime& d) {
    char text[64];
    if (d.isoWeek) {
        // The ISO year is the one its Thursday falls in.
        const long long monday = daysFromCivil(d.year, d.month, d.day);
        int year = 0, month = 0, day = 0;
        civilFromDays(monday + 3, year, month, day);
        const long long week = (monday - isoWeekOneMonday(year)) / 7 + 1;
        std::snprintf(text, sizeof text, d.dateSeparator == '-' ? "%04d-W%02lld" : "%04dW%02lld", year, week);
        return text;
    }
    const char s = d.dateSeparator;
    char date[32];
    const std::string name = writtenMonthName(d);
    if (d.monthName != DateTime::MonthName::None && d.form != DateTime::Form::YearMonth) {
        if (d.order == DateTime::Order::MonthFirst)
            std::snprintf(date, sizeof date, "%s %02d, %04d", name.c_str(), d.day, d.year);
        else
            std::snprintf(date, sizeof date, "%02d%c%s%c%04d", d.day, s, name.c_str(), s, d.year);
    } else if (d.order == DateTime::Order::YearFirst && s == '\0')
        std::snprintf(date, sizeof date, "%04d%02d%02d", d.year, d.month, d.day);
    else if (d.order == DateTime::Order::YearFirst)
        std::snprintf(date, sizeof date, "%04d%c%02d%c%02d", d.year, s, d.month, s, d.day);
    else
        std::snprintf(date, sizeof date, "%02d%c%02d%c%04d", d.order == DateTime::Order::DayFirst ? d.day : d.month, s,
                      d.order == DateTime::Order::DayFirst ? d.month : d.day, s, d.year);
    switch (d.form) {
    case DateTime::Form::Year: std::snprintf(text, sizeof text, s == '.' ? "%04d.0" : "%04d", d.year); break;
    case DateTime::Form::YearMonth:
        if (d.fractionalYear) {
            std::snprintf(text, sizeof text, "%.15g", d.year + (d.month - 1) / 12.0);
        } else if (d.monthName != DateTime::MonthName::None) {
            if (d.order == DateTime::Order::YearFirst)
                std::snprintf(text, sizeof text, "%04d%c%s", d.year, s, name.c_str());
            else if (d.twoDigitYear)
                std::snprintf(text, sizeof text, "%s%c%02d", name.c_str(), s, d.year % 100);
            else
                std::snprintf(text, sizeof text, "%s%c%04d", name.c_str(), s, d.year);
        } else if (d.order == DateTime::Order::MonthFirst) {
            std::snprintf(text, sizeof text, "%02d%c%04d", d.month, s, d.year);
        } else {
            std::snprintf(text, sizeof text, "%04d%c%02d", d.year, s, d.month);
        }
        break;
    case DateTime::Form::Quarter:
        if (d.order == DateTime::Order::MonthFirst)
            std::snprintf(text, sizeof text, "Q%d%c%04d", (d.month - 1) / 3 + 1, s, d.year);
        else
            std::snprintf(text, sizeof text, s == '-' ? "%04d-Q%d" : s == ' ' ? "%04d Q%d" : "%04dQ%d", d.year,
                          (d.month - 1) / 3 + 1);
        break;
    case DateTime::Form::Date: std::snprintf(text, sizeof text, "%s", date); break;
    case DateTime::Form::DateHourMinute:
        std::snprintf(text, sizeof text, "%s%c%02d:%02d", date, d.timeSeparator, d.hour, d.minute);
        break;
    case DateTime::Form::DateTime:
        std::snprintf(text, sizeof text, "%s%c%02d:%02d:%02d", date, d.timeSeparator, d.hour, d.minute, d.second);
        break;
    }
    std::string written = text;
    if (d.fractionDigits > 0) {
        written += '.';
        written.append(static_cast<std::size_t>(d.fractionDigits), '0');
    }
    if (d.utc) written += 'Z';
    return written;
}

namespace {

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
// first cell that is no date, unless that cell starts the file's last few lines, none of them
// dated, below at least kLeastDatesAboveFooter dated ones: a footer ("Total", a source, a note),
// left out rather than taken for values. A named one refuses the file there (a footer is left
// out of it too).
constexpr std::size_t kLeastDatesAboveFooter = 12, kLongestFooter = 5;
struct DateTrack {
    int index = -1;
    int monthIndex = -1;
    bool quarters = false;  // the second column of the pair holds quarters (1 to 4), not months
    bool yearAllowed = true;
    bool detected = false;
    bool dropped = false;
    // A detected column's first cell that is no date, after the dates of every row before it:
    // the start of a footer (a total, a source, a note) while no date follows it.
    std::optional<std::size_t> footerFrom;
    Refusal footerRefusal;  // what its first line is, should it turn out to be no footer
    std::string label, monthLabel;
    std::vector<DateTime> dates;
    std::optional<Refusal> refusal;
    // Dates written with '/' and the day first or second: their order is known from the first
    // date with a day above 12, and checked once it is.
    bool slashDates = false;
    std::optional<DateTime::Order> slashOrder;
};

// Why a date cannot follow the one before it, or nothing: a file listed newest first would be
// learnt and forecast backwards, two rows of one time are no series, and dates that start over
// are the next series of a long table.
std::string orderFault(const DateTime& date, const DateTime& previous, int previousLine, const DateTime& first, int firstLine) {
    const long long now = secondsSinceEpoch(date), before = secondsSinceEpoch(previous);
    if (now > before) return std::string();
    // Back to the first date: the next series of a long table, one row per series and time.
    if (now == secondsSinceEpoch(first) && previousLine != firstLine)
        return std::string("'")
            .append(formatDateTime(date))
            .append("' starts the dates over (as on line ")
            .append(std::to_string(firstLine))
            .append("): one series to a file, or several in a long table for the fleet (python3 -m rnnkit.fleet train "
                    "FILE --id-column C --value-column V)");
    std::string fault = "'";
    fault.append(formatDateTime(date)).append(now == before ? "' repeats the date of line " : "' comes before the date of line ");
    return fault.append(std::to_string(previousLine)).append(now == before ? "; one row per time" : "; the rows must run oldest first");
}

// A table of years by months (or quarters), as statistical offices publish a monthly series:
// a column of years, then one column per month named Jan ... Dec (or January ..., any case) or
// Q1 ... Q4, in calendar order; other columns (an annual total) are passed over.
struct WideTable {
    int yearIndex = -1;
    std::vector<int> periodIndices;  // the columns of the months (12) or quarters (4), in order
    std::string name;                // "Jan..Dec": how outputs and manifests call the values
    bool quarters() const { return periodIndices.size() == 4; }
};

int periodNumber(const std::string& name, bool quarter) {
    const std::string n = trimmed(name);
    if (quarter) return n.size() == 2 && (n[0] == 'Q' || n[0] == 'q') && n[1] >= '1' && n[1] <= '4' ? n[1] - '0' : 0;
    DateTime date;
    return takeMonthName(n, date) ? date.month : 0;
}

std::optional<WideTable> findWideTable(const std::vector<std::string>& header, const Record& first, const SeriesReadOptions& options) {
    for (const bool quarter : {false, true}) {
        WideTable table;
        for (int k = 0; k < static_cast<int>(header.size()); ++k) {
            const int number = periodNumber(header[static_cast<std::size_t>(k)], quarter);
            if (number == 0) continue;
            if (number != static_cast<int>(table.periodIndices.size()) + 1) {
                table.periodIndices.clear();
                break;
            }
            table.periodIndices.push_back(k);
        }
        if (table.periodIndices.size() != (quarter ? 4u : 12u)) continue;
        table.name = trimmed(header[static_cast<std::size_t>(table.periodIndices.front())]) + ".." +
                     trimmed(header[static_cast<std::size_t>(table.periodIndices.back())]);
        if (options.column && lowered(trimmed(*options.column)) != lowered(table.name)) return std::nullopt;
        // The years: the named date column, else the first column before the months whose first cell is a year.
        for (int k = 0; k < table.periodIndices.front(); ++k) {
            const bool named = options.dateColumn && lowered(trimmed(*options.dateColumn)) == lowered(trimmed(header[static_cast<std::size_t>(k)]));
            const std::optional<DateTime> year =
                k < static_cast<int>(first.cells.size()) ? parseDateTime(first.cells[static_cast<std::size_t>(k)]) : std::nullopt;
            if (named || (!options.dateColumn && year && year->form == DateTime::Form::Year)) {
                table.yearIndex = k;
                break;
            }
        }
        if (table.yearIndex >= 0) return table;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> wideTableName(const std::vector<std::string>& header, const Record& first) {
    const std::optional<WideTable> table = findWideTable(header, first, SeriesReadOptions{});
    return table ? std::optional<std::string>(table->name) : std::nullopt;
}

namespace {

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
    SeriesParser(const std::string& source, const SeriesReadOptions& options)
        : options(options), reader(source, options.delimiter, [this](Record&& record) { takeDataRecord(record); }) {
        series.source = source;
        reader.lookAhead(kHeadRecords, [this](std::vector<Record>&& records) { decideLayout(std::move(records)); });
    }

    RecordReader& records() { return reader; }

    Series finish() {
        reader.finish();
        return chosenSeries();
    }

private:
    std::string nameOf(int index) const {
        return series.hasHeader && index < static_cast<int>(header.size()) && !trimmed(header[static_cast<std::size_t>(index)]).empty()
                   ? trimmed(header[static_cast<std::size_t>(index)])
                   : "column " + std::to_string(index + 1);
    }

    // Header, columns and the candidates for the value and date columns, from the first two
    // records; then those records are taken as data like every later one.
    void decideLayout(std::vector<Record> records) {
        if (records.empty()) refuseData(series.source + ": no data");
        series.delimiter = reader.delimiter();
        decimalComma = reader.decimalComma();
        series.hasHeader = takeHeader(records, options.header, decimalComma, header);
        if (records.empty() && !series.hasHeader) refuseData(series.source + ": no data");
        if (records.empty()) refuseData(series.source + ": no data rows after the header");
        const Record& first = records[0];
        firstDataLine = first.line;
        if (series.hasHeader && (wide = findWideTable(header, first, options))) {
            for (const Record& record : records) takeDataRecord(record);
            return;
        }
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

    // One row of a table of years by months: a year's values in calendar order. A row without a
    // year below the others is a footer (a total, an average) as below a date column.
    void takeWideRecord(const Record& record) {
        if (wideRefusal) return;
        const std::string line = std::to_string(record.line);
        const std::size_t cells = record.cells.size();
        const auto cell = [&](int index) { return index < static_cast<int>(cells) ? trimmed(record.cells[static_cast<std::size_t>(index)]) : std::string(); };
        const std::string yearLabel = columnLabel(series, header, wide->yearIndex);
        const std::optional<DateTime> year = parseDateTime(cell(wide->yearIndex));
        if (!year || year->form != DateTime::Form::Year) {
            const std::string why = series.source + ": line " + line + ", " + yearLabel + ": '" + cell(wide->yearIndex) + "' is not a year";
            if (!wideFooterFrom && !wideDates.empty()) {
                wideFooterFrom = wideDates.size();
                wideFooterRefusal = Refusal{record.line, 1, why};
                series.leftOutLines.push_back(record.line);
            } else if (wideFooterFrom && series.leftOutLines.size() < kLongestFooter) {
                series.leftOutLines.push_back(record.line);
            } else {
                wideRefusal = wideFooterFrom ? wideFooterRefusal : Refusal{record.line, 1, why};
            }
            return;
        }
        if (wideFooterFrom) {
            wideRefusal = wideFooterRefusal;
            return;
        }
        for (std::size_t p = 0; p < wide->periodIndices.size(); ++p) {
            DateTime date;
            date.year = year->year;
            date.form = wide->quarters() ? DateTime::Form::Quarter : DateTime::Form::YearMonth;
            date.month = wide->quarters() ? 3 * static_cast<int>(p) + 1 : static_cast<int>(p) + 1;
            if (!wideDates.empty()) {
                const std::string fault = orderFault(date, wideDates.back(), lineNumbers.back(), wideDates.front(), lineNumbers.front());
                if (!fault.empty()) {
                    wideRefusal = Refusal{record.line, 1, series.source + ": line " + line + ", " + yearLabel + ": " + fault};
                    return;
                }
            }
            const int index = wide->periodIndices[p];
            const std::string text = cell(index);
            const std::string where = series.source + ": line " + line + ", " + columnLabel(series, header, index) + ": '" + text + "'";
            const std::optional<double> value = parseNumber(text, decimalComma);
            double kept = std::numeric_limits<double>::quiet_NaN();  // a missing value: settleGaps decides
            if (!isMissing(text)) {
                if (!value || !std::isfinite(*value)) wideRefusal = Refusal{record.line, 0, where + " is not a finite number"};
                else if (std::fabs(*value) > kLargestValue)
                    wideRefusal = Refusal{record.line, 0, where + " is too large (magnitude above 1e100 would overflow the scaling)"};
                if (wideRefusal) return;
                kept = *value;
            }
            wideValues.push_back(kept);
            wideDates.push_back(date);
            lineNumbers.push_back(record.line);
        }
    }

    Series wideSeries() {
        if (wideRefusal) refuseData(wideRefusal->message);
        series.columnNumber = wide->periodIndices.front() + 1;
        series.column = wide->name;
        series.dateColumn = nameOf(wide->yearIndex);
        series.values = std::move(wideValues);
        series.dates = std::move(wideDates);
        series.lineNumbers = std::move(lineNumbers);
        series.missingRule = options.missing;
        settleGaps(series);
        return std::move(series);
    }

    void takeDataRecord(const Record& record) {
        if (wide) {
            takeWideRecord(record);
            return;
        }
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
                track.refusal = Refusal{record.line, 0, why};  // its values stay: the line may be a footer's
            }
        }
        for (DateTrack& track : dateTracks) {
            if (track.dropped || (track.refusal && !track.detected)) continue;
            std::optional<DateTime> date = track.index < static_cast<int>(cells)
                                               ? parseDateTime(record.cells[static_cast<std::size_t>(track.index)])
                                               : std::nullopt;
            std::string why;
            if (!date || (!track.yearAllowed && date->yearLike())) {
                why = series.source + ": line " + line + ", " + track.label + ": '" +
                      (track.index < static_cast<int>(cells) ? trimmed(record.cells[static_cast<std::size_t>(track.index)]) : "") +
                      "' is not a date (YYYY, YYYY-MM, YYYY Mon, YYYY-Qn, YYYY-MM-DD, DD.MM.YYYY, YYYY-MM-DD HH:MM[:SS])";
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
            if (track.footerFrom) {
                // A date below the footer's first line, or too long a footer: no footer after all,
                // and its first line is a cell that is no date as any other.
                if (why.empty() || lineNumbers.size() - *track.footerFrom > kLongestFooter) {
                    if (track.detected) {
                        track.dropped = true;
                        track.dates = std::vector<DateTime>();
                    } else {
                        track.refusal = track.footerRefusal;
                    }
                    track.footerFrom.reset();
                }
                continue;
            }
            if (!why.empty() && !track.refusal && track.dates.size() >= kLeastDatesAboveFooter &&
                track.dates.size() + 1 == lineNumbers.size()) {
                track.footerFrom = lineNumbers.size() - 1;
                track.footerRefusal = Refusal{record.line, 1, why};
                continue;
            }
            if (!why.empty() && track.detected) {
                track.dropped = true;
                track.dates = std::vector<DateTime>();
                continue;
            }
            if (track.refusal) continue;  // a detected column out of order may still be dropped
            // Dates with '/' are checked once their order is known (settleSlashDates).
            if (why.empty() && !track.slashDates && !track.dates.empty()) {
                const std::string fault = orderFault(*date, track.dates.back(), lineNumbers.end()[-2], track.dates.front(), lineNumbers.front());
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

    // Dates written 01/02/2001 are day-first unless a date of the column has its day second.
    // Where none tells (monthly values on the 1st, as a spreadsheet writes them in the US: 1/1/2012,
    // 2/1/2012, ...), the reading whose dates rise more steadily is taken: read the other way they
    // jump (1 to 12 January, then a year on). A column where both read as steadily is refused
    // rather than guessed.
    void settleSlashDates(DateTrack& track) {
        if (!track.slashOrder) track.slashOrder = steadierOrder(track.dates);
        if (!track.slashOrder)
            refuseData(series.source + ": " + track.label + ": every date reads day-first and month-first alike (as " +
                       (track.dates.empty() ? std::string("01/02/2001") : formatDateTime(track.dates.front())) +
                       "); write them YYYY-MM-DD or DD.MM.YYYY, or give --date-column none");
        for (DateTime& date : track.dates) takeColumnOrder(date, *track.slashOrder);
        for (std::size_t k = 1; k < track.dates.size(); ++k) {
            const std::string fault = orderFault(track.dates[k], track.dates[k - 1], lineNumbers[k - 1], track.dates.front(), lineNumbers.front());
            if (fault.empty()) continue;
            track.refusal = Refusal{lineNumbers[k], 1,
                                    series.source + ": line " + std::to_string(lineNumbers[k]) + ", " + track.label + ": " + fault};
            return;
        }
    }

    Series chosenSeries() {
        if (wide) return wideSeries();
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
        if (dates != nullptr && dates->footerFrom) {
            // The footer's lines are no data: whatever their cells hold, they are left out.
            const std::size_t kept = *dates->footerFrom;
            series.leftOutLines.assign(lineNumbers.begin() + static_cast<std::ptrdiff_t>(kept), lineNumbers.end());
            lineNumbers.resize(kept);
            if (values.refusal && values.refusal->line >= series.leftOutLines.front()) values.refusal.reset();
            values.values.resize(std::min(values.values.size(), kept));
        }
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

    const SeriesReadOptions& options;
    RecordReader reader;
    Series series;
    bool decimalComma = false;
    std::vector<std::string> header;
    int firstDataLine = 0;
    std::vector<DateTrack> dateTracks;
    std::vector<ValueTrack> valueTracks;
    std::vector<Layout> layouts;
    std::vector<int> lineNumbers;
    // A table of years by months instead of columns of dates and values.
    std::optional<WideTable> wide;
    std::vector<double> wideValues;
    std::vector<DateTime> wideDates;
    std::optional<std::size_t> wideFooterFrom;
    Refusal wideFooterRefusal;
    std::optional<Refusal> wideRefusal;
};

}  // namespace

Series readSeries(const std::string& path, const SeriesReadOptions& options) {
    SeriesParser parser(sourceName(path), options);
    readRecords(path, parser.records());
    return parser.finish();
}

Series readSeriesText(const std::string& text, const std::string& path, const SeriesReadOptions& options) {
    SeriesParser parser(path, options);
    parser.records().feed(text.data(), text.size());
    return parser.finish();
}

std::string leftOutText(const std::vector<int>& lines) {
    if (lines.empty()) return std::string();
    const std::string which = lines.size() == 1 ? "line " + std::to_string(lines.front())
                                                : "lines " + std::to_string(lines.front()) + "-" + std::to_string(lines.back());
    return which + " below the dated lines, with no date (a total or a note, not data)";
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
