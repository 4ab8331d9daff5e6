/*
 * Summarises a delimited file in one pass, keeping counts rather than cells, and writes the
 * summary as JSON. Both describe functions build a ColumnCounter, push the input through its
 * RecordReader and call finish. The reader hands the first records to start, which settles the
 * header, looks for year and period columns and counts those records itself; later ones go
 * straight to count. Column kinds and date pairs are settled only in finish, because one row can
 * still rule them out.
 */
#include "forecast/column_description.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"
#include "forecast/record_reader.h"
#include "forecast/settings.h"

namespace rnnkit::forecast {

namespace {

// A whole number from 1 to last, as a month or quarter column holds it.
bool isPeriod(const std::string& cell, int last) {
    const std::optional<double> value = parseNumber(cell);
    // "3.0" passes and "3.5" does not; NaN and infinity fail the range comparisons.
    return value && *value >= 1 && *value <= last && *value == std::floor(*value);
}

// Counts as the records arrive; the header is decided on the first records, as the series
// reader decides it.
class ColumnCounter {
public:
    // Both callbacks capture this, so the counter must stay where it was built: a copy or move
    // would leave them pointing at the old object. The options are held by reference and must
    // outlive it too.
    ColumnCounter(const std::string& source, const SeriesReadOptions& options)
        : options(options), reader(source, options.delimiter, [this](Record&& record) { count(record); }) {
        description.source = source;
        reader.lookAhead(kHeadRecords, [this](std::vector<Record>&& records) { start(std::move(records)); });
    }

    RecordReader& records() { return reader; }

    ColumnDescription finish() {
        // Must come before the kinds are chosen, since records delivered here still change the
        // counts.
        reader.finish();
        for (ColumnSummary& column : description.columns) {
            // Date is tested first because a year column can fill both counts. With 10 rows, 8
            // numbers and 2 missing make a Number column; a column of missing values alone stays
            // Text, as does one that some rows are too short to reach.
            if (description.rows > 0 && column.dates == description.rows) column.kind = ColumnKind::Date;
            else if (column.numbers > 0 && column.numbers + column.missing == description.rows) column.kind = ColumnKind::Number;
        }
        for (const Pair& pair : pairs)
            if (pair.fits && description.rows > 0) description.datePairs.push_back(pair.columns);
        // Moves the result out, so finish can be called only once.
        return std::move(description);
    }

private:
    struct Pair {
        DatePair columns;
        bool fits = true;
    };

    void start(std::vector<Record> records) {
        if (records.empty()) throw ForecastError(ErrorKind::Data, description.source + ": no data");
        description.delimiter = reader.delimiter();
        description.hasHeader = takeHeader(records, options.header, reader.decimalComma(), header);
        // A header with no rows below it is accepted and leaves rows and firstDataLine at 0.
        if (records.empty() && !description.hasHeader) throw ForecastError(ErrorKind::Data, description.source + ": no data");
        if (!records.empty()) description.firstDataLine = records.front().line;
        if (description.hasHeader && !records.empty()) description.wideTable = wideTableName(header, records.front());
        // The pairs must exist before the first count, or the head records would go untested
        // against them.
        if (description.hasHeader) findPairs();
        for (const Record& record : records) count(record);
    }

    void findPairs() {
        // The first column named year serves both pairs, wherever it stands. A header of month,
        // quarter, year gives the pairs (2, 0) and (2, 1), so at most one of each unit.
        int year = -1;
        for (std::size_t k = 0; k < header.size(); ++k)
            if (lowered(header[k]) == "year" && year < 0) year = static_cast<int>(k);
        if (year < 0) return;
        bool monthFound = false, quarterFound = false;
        for (std::size_t k = 0; k < header.size(); ++k) {
            const int index = static_cast<int>(k);
            if (index == year) continue;
            if (!monthFound && lowered(header[k]) == "month") {
                monthFound = true;
                pairs.push_back(Pair{DatePair{year, index, false}});
            } else if (!quarterFound && isQuarterName(header[k])) {
                quarterFound = true;
                pairs.push_back(Pair{DatePair{year, index, true}});
            }
        }
    }

    void count(const Record& record) {
        ++description.rows;
        // Taking the header's width as well creates every named column at the first row, even a
        // short one, and makes description.columns[k] valid for each cell below.
        const std::size_t width = std::max(header.size(), record.cells.size());
        while (description.columns.size() < width) {
            const std::size_t k = description.columns.size();
            ColumnSummary column;
            column.name = k < header.size() && !header[k].empty() ? header[k] : "column " + std::to_string(k + 1);
            // A column that appears only now has no cell in the rows before it.
            description.columns.push_back(column);
        }
        const bool decimalComma = reader.decimalComma();
        for (std::size_t k = 0; k < record.cells.size(); ++k) {
            const std::string& cell = record.cells[k];
            ColumnSummary& column = description.columns[k];
            const std::optional<double> number = parseNumber(cell, decimalComma);
            // Missing is tested first because "nan" also parses as a number. "inf" lands in
            // neither count, which keeps its column from being Number.
            if (isMissing(cell)) ++column.missing;
            else if (number && std::isfinite(*number)) ++column.numbers;
            const std::optional<DateTime> date = parseDateTime(cell);
            const bool named = k < header.size() && isDateName(header[k]);
            // Counted apart from the numbers, so one cell can raise both: 2021 under a date name
            // is a number and a date, but under another name only a number.
            if (date && (named || !date->yearLike())) ++column.dates;
        }
        for (Pair& pair : pairs) {
            const auto cellAt = [&](int index) {
                // A row too short for the column yields an empty cell, which isPeriod refuses.
                return index < static_cast<int>(record.cells.size()) ? record.cells[static_cast<std::size_t>(index)] : std::string();
            };
            // Once false, fits stays false and the cells are no longer parsed.
            pair.fits = pair.fits && parseDateTime(cellAt(pair.columns.yearIndex)) &&
                        isPeriod(cellAt(pair.columns.periodIndex), pair.columns.quarters ? 4 : 12);
        }
    }

    const SeriesReadOptions& options;
    RecordReader reader;
    ColumnDescription description;
    std::vector<std::string> header;
    std::vector<Pair> pairs;
};

const char* kindName(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Date: return "date";
    case ColumnKind::Number: return "number";
    case ColumnKind::Text: return "text";
    }
    // Covers a value outside the enumerators, for which the switch returns nothing.
    return "text";
}

}  // namespace

ColumnDescription describeColumns(const std::string& path, const SeriesReadOptions& options) {
    ColumnCounter counter(sourceName(path), options);
    readRecords(path, counter.records());
    return counter.finish();
}

ColumnDescription describeColumnsText(const std::string& text, const std::string& source, const SeriesReadOptions& options) {
    // Takes the same path as a file, with the whole text fed as one block.
    ColumnCounter counter(source, options);
    counter.records().feed(text.data(), text.size());
    return counter.finish();
}

std::string columnDescriptionJson(const ColumnDescription& description) {
    // ordered_json keeps the keys in the order they are inserted here; plain json would sort them.
    nlohmann::ordered_json j;
    j["delimiter"] = delimiterName(description.delimiter);
    j["header"] = description.hasHeader;
    j["rows"] = description.rows;
    j["first-data-line"] = description.firstDataLine;
    j["wide-table"] = description.wideTable ? nlohmann::ordered_json(*description.wideTable) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json columns = nlohmann::ordered_json::array();
    for (const ColumnSummary& column : description.columns)
        columns.push_back({{"name", column.name},
                           {"kind", kindName(column.kind)},
                           {"numbers", column.numbers},
                           {"missing", column.missing},
                           {"dates", column.dates}});
    j["columns"] = columns;
    nlohmann::ordered_json pairs = nlohmann::ordered_json::array();
    // Indexes are 0-based inside and 1-based in the JSON: year 0 and period 1 are written as [1,
    // 2].
    for (const DatePair& pair : description.datePairs)
        pairs.push_back({{"columns", {pair.yearIndex + 1, pair.periodIndex + 1}}, {"unit", pair.quarters ? "quarter" : "month"}});
    j["date-pairs"] = pairs;
    // With the replace handler, bytes that are not valid UTF-8, say in a column name, become
    // U+FFFD; the default handler would throw. The indent of -1 keeps the output on one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace rnnkit::forecast
