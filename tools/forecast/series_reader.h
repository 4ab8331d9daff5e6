#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "forecast/record_reader.h"

namespace rnnkit::forecast {

// A calendar date or time read from a cell, kept with the form it was written in, so that
// dates past the end of the series can be written the same way.
struct DateTime {
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    enum class Form { Year, YearMonth, Date, DateHourMinute, DateTime, Quarter } form = Form::Date;
    char dateSeparator = '-';  // Quarter: '-', ' ' or 0 (1959Q1); Year: '.' when written 1959.0
    // A month written by name, as R's tsibble ("1959 Jan") and zoo ("Jan 1959") print them:
    // none, its three-letter abbreviation or its full English name.
    enum class MonthName { None, Short, Full } monthName = MonthName::None;
    // A month written as a fraction of its year, as R's time() gives it ("1959.08333333333"):
    // like a bare year, a date only in a column named for dates.
    bool fractionalYear = false;
    bool twoDigitYear = false;  // "Jan-59" as spreadsheets write months: 00-29 this century, 30-99 the last
    bool isoWeek = false;       // "2021-W01" or "2021W01": the week's Monday, written back as its ISO week
    // A bare year, a fractional one or "20210131": numbers as much as dates, so dates only by a
    // column's name.
    bool yearLike() const { return form == Form::Year || fractionalYear || (form == Form::Date && dateSeparator == '\0'); }
    char timeSeparator = ' ';  // between date and time: ' ' or 'T'
    // ISO 8601 as machines write it: "2021-01-04T10:00:00.000Z", "2021-01-04 10:00:00+01:00",
    // "2021-01-04 10:00:00.000". With a zone the time is held in UTC (so a change of summer
    // time is no gap) and written back with "Z"; the fraction must be whole seconds, its
    // digits written back as zeros.
    bool utc = false;
    int fractionDigits = 0;
    // Where the day stands: 1959-01-31, 31.01.1959, 01/31/1959.
    enum class Order { YearFirst, DayFirst, MonthFirst } order = Order::YearFirst;
    // A day-first date whose day and month are both 12 or less might be month-first: the
    // column decides (series_reader.cpp).
    bool orderKnown = true;
};

// Reads "1959", "1959.0", "1959.08333333333" (February as R's time() writes it), "1959-01",
// "1959 Jan" or "Jan 1959" (a month's English name or its
// abbreviation, any case), "1959-01-01", "1959/01/01", "1959-Q1", "1959 Q1", "1959Q1",
// "31.01.1959", "31/01/1959" or "01/31/1959" (a day above 12 tells which; else taken as
// day-first with orderKnown false), "31-Jan-1959", "31 January 1959", "Jan 31, 1959", "Jan-1959",
// "Jan-59" (00-29 this century), "01/1959" or "1-1959", "1959M01" or "1959M1", "Q1 1959" or
// "Q1-1959", "19590131" (yearLike), "1959-W01" or "1959W01" (an ISO week), "1959-Jan", each
// with " HH:MM[:SS]" or "THH:MM[:SS]" after a full date (then ".000" whole seconds and "Z" or
// an offset "+01:00", "+0100", "+01"); nothing else.
std::optional<DateTime> parseDateTime(const std::string& text);
std::string formatDateTime(const DateTime& date);

// A day-first date whose day and month are both 12 or less (orderKnown false) takes the order
// the rest of its column has.
void takeColumnOrder(DateTime& date, DateTime::Order columnOrder);

// The dates of one column's cells (nothing for a cell that is none), the day and month order
// settled by the first date of the column that tells it.
std::vector<std::optional<DateTime>> readDateColumn(const std::vector<std::string>& cells);

// Header names under which a column of bare years (or "20210131") is taken for dates ("year",
// "date", "time", "period", "datetime", "timestamp", "day", "ds", "datum", "fecha", or the word
// "date" among others, any case), and those of a column of quarters beside a year column.
bool isDateName(const std::string& name);
bool isQuarterName(const std::string& name);

// The name ("Jan..Dec", "Q1..Q4") under which a table of years by months or quarters (a year
// column, then columns Jan ... Dec or Q1 ... Q4 in order) is read as one series, given its
// header and first data record; none when the file is no such table.
std::optional<std::string> wideTableName(const std::vector<std::string>& header, const Record& first);

// How many first records the readers look at for the header: a title above it takes some.
inline constexpr std::size_t kHeadRecords = 8;

// Decides the header on the first records and takes it off them into names, trimmed and in
// UTF-8; false without a header. A title above the table goes first: leading records with text
// in the first cell alone (as a spreadsheet saved as CSV writes its title) or none, above a
// record of two cells or more. Unless given, the first record left is a header when it has a
// text cell where the second (if any) has a number, a date or a missing value spelled out.
// firstRecords is not empty; it may be left empty (a title and nothing else).
bool takeHeader(std::vector<Record>& firstRecords, std::optional<bool> given, bool decimalComma,
                std::vector<std::string>& names);

// Calendar arithmetic (proleptic Gregorian): days since 1970-01-01 and back, the length of a
// month, seconds since 1970-01-01 of a date and time.
long long daysFromCivil(int year, int month, int day);
void civilFromDays(long long days, int& year, int& month, int& day);
int daysInMonth(int year, int month);
// The last day of its month: month-end dates step by months although their days differ.
bool endsMonth(const DateTime& date);
long long secondsSinceEpoch(const DateTime& date);
// A trading-day series: at least 20 dates and none on a Saturday or Sunday.
bool skipsWeekends(const std::vector<DateTime>& dates);

// What becomes of missing values: cells that are empty or read NA, NaN, null, N/A, #N/A or "-"
// (any case), and dates a regularly spaced series skips. Gaps at the ends are always dropped.
enum class MissingRule {
    Interpolate,  // gaps inside are filled linearly from the values either side
    Drop,         // gaps inside are left out
    Refuse,       // any gap inside refuses the file, naming its line
};

// Gaps inside a series beyond these are refused whatever the rule: a fifth of its values, or
// a run longer than two years of months (a window of 36 values would be mostly invented).
inline constexpr double kMostMissingShare = 0.2;
inline constexpr int kLongestGap = 24;

// What to read from a series file; empty fields are detected.
struct SeriesReadOptions {
    std::optional<std::string> column;      // name (case-insensitive) or 1-based number
    std::optional<std::string> dateColumn;  // name or number; "none": no date column
    std::optional<char> delimiter;
    std::optional<bool> header;
    MissingRule missing = MissingRule::Interpolate;
};

// One column of a series file, in file order.
struct Series {
    std::string source;              // the path as given ("-": standard input)
    std::vector<double> values;
    std::vector<int> lineNumbers;    // 1-based source line of each value; 0 for a date the file skips
    std::string column;              // the column used: its header name, or "column N" without header
    int columnNumber = 0;            // 1-based
    std::string dateColumn;          // empty when the series has no dates
    std::vector<DateTime> dates;     // one per value when dateColumn is set
    char delimiter = ',';
    bool hasHeader = false;
    MissingRule missingRule = MissingRule::Interpolate;
    int filled = 0;                  // missing values inside the series filled by interpolation
    int dropped = 0;                 // missing values left out: at the ends, and inside with Drop
    int skippedDates = 0;            // of those, dates the file skips
    std::vector<int> leftOutLines;   // a footer below the dated lines (a total, a note): no data
};

// "line 152 below the dated lines, with no date (a total or a note, not data)", or "lines 152-154 ...".
std::string leftOutText(const std::vector<int>& lines);

// Reads a delimited text file with libcsv, streamed in blocks: memory follows the values kept,
// not the text. Blank lines and lines starting with '#' are skipped. Every value of the series
// column must be missing (settled by options.missing) or a finite number of magnitude at most
// kLargestValue; otherwise
// ForecastError(Data) names the file, the line and the column. A line longer than kLongestLine
// or a cell longer than kLongestCell is refused naming its line; a path that is no regular file
// (a folder, a FIFO, a device) is ForecastError(Io).
Series readSeries(const std::string& path, const SeriesReadOptions& options);

// Same from text already in memory (path only names it in messages).
Series readSeriesText(const std::string& text, const std::string& path, const SeriesReadOptions& options);

// Largest magnitude accepted: beyond it the scaling of a window (differences, ranges,
// squares in the baselines) could overflow.
inline constexpr double kLargestValue = 1e100;

// A 64-bit FNV-1a hash of the values' bit patterns, as 16 hex digits: the training data's
// fingerprint in a manifest.
std::string fingerprint(const std::vector<double>& values);

}  // namespace rnnkit::forecast
