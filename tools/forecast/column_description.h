#pragma once
#include <optional>
#include <string>
#include <vector>

#include "forecast/series_reader.h"

namespace rnnkit::forecast {

// What a column holds as the series reader sees it: every cell a date (a bare year only under
// a date name), else every cell a finite number or a missing value (at least one number),
// else text.
enum class ColumnKind { Date, Number, Text };

struct ColumnSummary {
    std::string name;  // the header name, or "column N" without a header
    ColumnKind kind = ColumnKind::Text;
    int numbers = 0;   // finite numbers (with a decimal comma in ';' and tab files)
    int missing = 0;   // missing values (empty, NA, ...)
    int dates = 0;     // dates (a bare year only under a date name)
};

// A year column and a month or quarter column beside it that together date the rows, as the
// series reader pairs them without being told: under the names year and month (or quarter,
// qtr, q), every row a date and a whole month (1 to 12) or quarter (1 to 4).
struct DatePair {
    int yearIndex = -1;
    int periodIndex = -1;
    bool quarters = false;
};

struct ColumnDescription {
    std::string source;
    char delimiter = ',';
    bool hasHeader = false;
    int rows = 0;  // data records
    int firstDataLine = 0;  // the line of the first, below the header and a title above it (0: none)
    std::optional<std::string> wideTable;  // a table of years by months: the one series' name (wideTableName)
    std::vector<ColumnSummary> columns;
    std::vector<DatePair> datePairs;
};

// Reads the whole file through the core's RecordReader, keeping counts only: which columns
// are dates, numbers or text. options.delimiter and options.header are taken when given.
ColumnDescription describeColumns(const std::string& path, const SeriesReadOptions& options);
ColumnDescription describeColumnsText(const std::string& text, const std::string& source, const SeriesReadOptions& options);

// {"delimiter":",",  "header":true, "rows":N, "first-data-line":L, "wide-table":"Jan..Dec"|null, "columns":[{"name":..,"kind":"date"|"number"|"text",
// "numbers":..,"missing":..,"dates":..}], "date-pairs":[{"columns":[year, period] (1-based),
// "unit":"month"|"quarter"}]}
std::string columnDescriptionJson(const ColumnDescription& description);

}  // namespace rnnkit::forecast
