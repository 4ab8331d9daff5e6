#include "forecast/record_reader.h"

#include <csv.h>

#include <algorithm>
#include <cstdlib>

#include "forecast/cell_text.h"
#include "forecast/forecast_error.h"
#include "forecast/input_file.h"

namespace rnnkit::forecast {

namespace {

// Lines read to decide the delimiter.
constexpr int kDelimiterLines = 20;

// libcsv grows a cell's buffer by this much at a time; at most to kLongestCell and one block more.
constexpr std::size_t kCellBlock = 4096;

void* boundedRealloc(void* buffer, std::size_t size) {
    return size > kLongestCell + kCellBlock ? nullptr : std::realloc(buffer, size);
}

int isBlank(unsigned char c) { return c == ' ' ? CSV_SPACE : 0; }

int countOutsideQuotes(const std::string& line, char delimiter) {
    int count = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        else if (c == delimiter && !quoted) ++count;
    }
    return count;
}

// A one-column file written with decimal commas ("Umsatz", then "126,12", "127"): a first line
// without any delimiter, then numbers with at most one comma, at least one with it. Split at
// the comma, its decimals would pass for a second column and be read as the series.
bool oneColumnOfDecimalCommas(const std::vector<std::string>& lines) {
    int seen = 0;
    bool comma = false;
    for (const std::string& line : lines) {
        if (skippedLine(line)) continue;
        const std::string cell = trimmed(line);
        if (cell.find_first_of("\t;\"") != std::string::npos) return false;
        const std::size_t at = cell.find(',');
        if (seen++ == 0) {
            if (at != std::string::npos) return false;
            continue;
        }
        if (at != std::string::npos && cell.find(',', at + 1) != std::string::npos) return false;
        if (!isMissing(cell) && !parseNumber(cell, true)) return false;
        comma = comma || at != std::string::npos;
        if (seen == kDelimiterLines) break;
    }
    return comma;
}

// The delimiter that splits the first data lines into the same number (> 0) of parts; the
// most parts wins, then tab, semicolon, comma. When none does (a ragged line among them) the
// one that splits the first line most, so that the ragged line is refused as such. A file of
// one column has none: ','; one of decimal commas ';', which never splits it. Lines above the
// first with a delimiter (a title) are not counted.
char detectDelimiter(const std::vector<std::string>& allLines) {
    if (oneColumnOfDecimalCommas(allLines)) return ';';
    const char candidates[] = {'\t', ';', ','};
    // A title above the table, on lines of its own with no delimiter, says nothing of it.
    const auto table = std::find_if(allLines.begin(), allLines.end(), [&](const std::string& line) {
        return std::any_of(std::begin(candidates), std::end(candidates), [&](char c) { return countOutsideQuotes(line, c) > 0; });
    });
    const std::vector<std::string> lines(table == allLines.end() ? allLines.begin() : table, allLines.end());
    char best = ',';
    int bestCount = 0;
    char firstLineBest = ',';
    int firstLineCount = 0;
    for (char candidate : candidates) {
        int count = -1;
        int seen = 0;
        bool consistent = true;
        for (const std::string& line : lines) {
            if (skippedLine(line)) continue;
            const int n = countOutsideQuotes(line, candidate);
            if (count < 0) count = n;
            else if (n != count) consistent = false;
            if (++seen == kDelimiterLines) break;
        }
        if (consistent && count > bestCount) {
            best = candidate;
            bestCount = count;
        }
        if (count > firstLineCount) {
            firstLineBest = candidate;
            firstLineCount = count;
        }
    }
    return bestCount > 0 ? best : firstLineBest;
}

[[noreturn]] void refuseData(const std::string& message) { throw ForecastError(ErrorKind::Data, message); }

}  // namespace

RecordReader::RecordReader(std::string source, std::optional<char> delimiter, RecordHandler onRecord)
    : sourceName(std::move(source)), givenDelimiter(delimiter), onRecord(std::move(onRecord)) {}

RecordReader::~RecordReader() {
    if (parser) csv_free(parser.get());
}

void RecordReader::lookAhead(std::size_t count, std::function<void(std::vector<Record>&&)> onFirstRecords) {
    lookAheadCount = count;
    onFirst = std::move(onFirstRecords);
    firstHandedOver = false;
}

void RecordReader::feed(const char* data, std::size_t size) {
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
            refuseData(sourceName + ": line " + std::to_string(lineNumber + 1) + " is longer than " +
                       std::to_string(kLongestLine) + " bytes; no series or table has such lines");
        partial.append(data, stop);
        if (stop == end) return;
        // Every record begins on a line of its own and is named by it.
        afterCarriageReturn = *stop == '\r';
        takeLine();
        data = stop + 1;
    }
}

void RecordReader::finish() {
    if (!partial.empty()) takeLine();
    if (!parser) startParsing();
    const int recordLine = current.line;
    csv_fini(parser.get(), onCell, onRecordEnd, this);
    if (cellTooLong) refuseLongCell(recordLine);
    handOver();
    if (!firstHandedOver) handOverFirst();
}

void RecordReader::takeLine() {
    ++lineNumber;
    std::string line;
    line.swap(partial);
    // A byte-order mark, as some spreadsheets write, is not part of the first cell.
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (lineNumber == 1 && line.size() >= 3 && line.compare(0, 3, kByteOrderMark) == 0) line.erase(0, 3);
    if (parser) {
        parseLine(line, lineNumber);
        return;
    }
    if (!skippedLine(line)) ++headLinesSeen;
    headLines.emplace_back(lineNumber, std::move(line));
    if (headLinesSeen == kDelimiterLines) startParsing();
}

// The delimiter is decided on the first lines, which are then parsed like the rest.
void RecordReader::startParsing() {
    if (givenDelimiter) {
        chosenDelimiter = *givenDelimiter;
    } else {
        std::vector<std::string> lines;
        for (const auto& [number, line] : headLines) lines.push_back(line);
        chosenDelimiter = detectDelimiter(lines);
    }
    auto started = std::make_unique<csv_parser>();
    if (csv_init(started.get(), 0) != 0) throw ForecastError(ErrorKind::Internal, "cannot start the CSV reader");
    parser = std::move(started);
    csv_set_delim(parser.get(), static_cast<unsigned char>(chosenDelimiter));
    csv_set_space_func(parser.get(), isBlank);
    csv_set_realloc_func(parser.get(), boundedRealloc);
    csv_set_blk_size(parser.get(), kCellBlock);
    std::vector<std::pair<int, std::string>> lines = std::move(headLines);
    for (auto& [number, line] : lines) parseLine(line, number);
}

void RecordReader::parseLine(std::string& line, int number) {
    if (!inRecord && skippedLine(line)) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line += '\n';
    if (!inRecord) {
        current.line = number;
        inRecord = true;
    }
    const int recordLine = current.line;
    const std::size_t parsed = csv_parse(parser.get(), line.data(), line.size(), onCell, onRecordEnd, this);
    if (cellTooLong || (parsed != line.size() && csv_error(parser.get()) == CSV_ENOMEM)) refuseLongCell(recordLine);
    if (parsed != line.size())
        refuseData(sourceName + ": line " + std::to_string(number) + ": " + csv_strerror(csv_error(parser.get())));
    handOver();
}

void RecordReader::refuseLongCell(int recordLine) const {
    refuseData(sourceName + ": line " + std::to_string(recordLine) + ": a cell is longer than " +
               std::to_string(kLongestCell) + " bytes; no value, date or name is");
}

// libcsv calls back from C: nothing is thrown there, the records wait for handOver.
void RecordReader::onCell(void* data, std::size_t length, void* user) {
    auto* self = static_cast<RecordReader*>(user);
    if (length > kLongestCell) self->cellTooLong = true;
    else self->current.cells.emplace_back(static_cast<const char*>(data), length);
}

void RecordReader::onRecordEnd(int, void* user) {
    auto* self = static_cast<RecordReader*>(user);
    self->pending.push_back(std::move(self->current));
    self->current = Record();
    self->inRecord = false;
}

void RecordReader::handOver() {
    std::vector<Record> records = std::move(pending);
    pending.clear();
    for (Record& record : records) {
        if (firstHandedOver) {
            onRecord(std::move(record));
            continue;
        }
        firstRecords.push_back(std::move(record));
        if (firstRecords.size() == lookAheadCount) handOverFirst();
    }
}

void RecordReader::handOverFirst() {
    firstHandedOver = true;
    onFirst(std::move(firstRecords));
    firstRecords.clear();
}

void readRecords(const std::string& path, RecordReader& reader) {
    readInBlocks(path, ErrorKind::Io, [&](const char* data, std::size_t size) { reader.feed(data, size); });
    reader.finish();
}

std::string sourceName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

}  // namespace rnnkit::forecast
