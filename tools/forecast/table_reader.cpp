/*
 * Builds a numeric Table from a file or from text in memory. A RecordReader splits the input and
 * hands each record to TableParser::take, which settles header and column count on the first
 * record and appends numbers from then on. Input is fed first and finish is called once at the
 * end; the first bad cell or ragged line stops the reading with an error.
 */
#include "forecast/table_reader.h"

#include <cmath>

#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"
#include "forecast/record_reader.h"
#include "forecast/series_reader.h"

namespace rnnkit::forecast {

namespace {

[[noreturn]] void refuseData(const std::string& message) { throw ForecastError(ErrorKind::Data, message); }

// Keeps each record's numbers as it arrives: memory follows the values, not the text.
class TableParser {
public:
    // The callback holds this, so the parser must stay where it was built. The hint is kept by
    // reference and must outlive the parser.
    TableParser(const std::string& source, const std::string& seriesHint)
        : seriesHint(seriesHint), reader(source, std::nullopt, [this](Record&& record) { take(record); }) {
        table.source = source;
    }

    RecordReader& records() { return reader; }

    Table finish() {
        // The reader is finished before the rows are counted, so records it delivers at the end
        // are included. A file with only a header is refused, and the table is moved out, so
        // finish can be called once.
        reader.finish();
        if (table.rowCount() == 0) refuseData(table.source + ": no data rows");
        table.delimiter = reader.delimiter();
        return std::move(table);
    }

private:
    void take(const Record& record) {
        const bool decimalComma = reader.decimalComma();
        // A first record whose cells all parse falls through and is stored as data; a single cell
        // that does not parse makes the whole record the header.
        if (first) {
            first = false;
            table.columns = record.cells.size();
            // 'nan' or 1e300 make a data line that is refused below, not a header.
            for (const std::string& cell : record.cells)
                if (!parseNumber(cell, decimalComma)) {
                    for (const std::string& name : record.cells) table.header.push_back(utf8Name(trimmed(name)));
                    return;
                }
        }
        const std::string location = table.source + ":" + std::to_string(record.line);
        if (record.cells.size() != table.columns)
            refuseData(location + ": expected " + std::to_string(table.columns) + " columns like the first line, found " +
                       std::to_string(record.cells.size()));
        for (std::size_t c = 0; c < record.cells.size(); ++c) {
            const std::string cell = trimmed(record.cells[c]);
            const std::optional<double> value = parseNumber(cell, decimalComma);
            if (value && std::isfinite(*value) && std::fabs(*value) <= kLargestValue) {
                table.values.push_back(*value);
                continue;
            }
            const std::string where = location + ":" + std::to_string(c + 1);
            const std::string column = " in column " + std::to_string(c + 1);
            if (cell.empty()) refuseData(where + ": empty cell" + column);
            // A finite value can reach this point only by exceeding the limit. Infinity and NaN go
            // on to the last message.
            if (value && std::isfinite(*value))
                refuseData(where + ": '" + cell + "'" + column +
                           " is too large for the network (magnitude above 1e100; its scaling would overflow)");
            // A date, or words in the first column, are what a series file holds, not rows of inputs.
            const bool seriesLike = parseDateTime(cell).has_value() || (c == 0 && !value);
            refuseData(where + ": '" + cell + "'" + column + " is not a finite number" + (seriesLike ? seriesHint : ""));
        }
        // Added only after every cell was accepted, which keeps one line number per row of values.
        table.lineNumbers.push_back(record.line);
    }

    const std::string& seriesHint;
    RecordReader reader;
    Table table;
    bool first = true;
};

}  // namespace

std::vector<double> Table::column(std::size_t index) const {
    std::vector<double> series;
    series.reserve(rowCount());
    // The index is not checked and must be below columns.
    for (std::size_t row = 0; row < rowCount(); ++row) series.push_back(at(row, index));
    return series;
}

Table readTable(const std::string& path, const std::string& seriesHint) {
    TableParser parser(sourceName(path), seriesHint);
    readRecords(path, parser.records());
    return parser.finish();
}

Table readTableText(const std::string& text, const std::string& source, const std::string& seriesHint) {
    TableParser parser(source, seriesHint);
    parser.records().feed(text.data(), text.size());
    return parser.finish();
}

}  // namespace rnnkit::forecast
