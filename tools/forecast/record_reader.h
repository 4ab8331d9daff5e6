#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct csv_parser;  // libcsv's, kept out of the readers' headers

namespace rnnkit::forecast {

// The longest cell and line read. No value or date comes near 16 KiB, and a header naming
// thousands of columns fits in 1 MiB; beyond them is no series or table (a file of NUL bytes,
// a quote never closed), and refusing early keeps the reading linear in time and small in memory.
inline constexpr std::size_t kLongestCell = 16 * 1024;
inline constexpr std::size_t kLongestLine = 1024 * 1024;

// One record of a delimited file: its cells, and the line it began on (a quoted cell may run
// over many lines).
struct Record {
    int line = 0;
    std::vector<std::string> cells;
};

// Splits delimited text into records with libcsv as the text arrives, for every reader of the
// core (series, row tables, column descriptions), so that they all take a file alike: a
// byte-order mark is dropped; lines end in "\n", "\r\n" or a "\r" alone; blank lines and lines
// starting with '#' are skipped; cells may be quoted; the delimiter (',', ';' or tab) is given
// or decided on the first lines, and with ';' or tab a number may have a decimal comma. A line
// longer than kLongestLine or a cell longer than kLongestCell is ForecastError(Data) naming
// its line. Each record goes to onRecord, which may throw.
class RecordReader {
public:
    using RecordHandler = std::function<void(Record&&)>;
    RecordReader(std::string source, std::optional<char> delimiter, RecordHandler onRecord);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Holds the first `count` records back and hands them to onFirst together before any
    // other goes to onRecord (fewer, or none, once the text ends): what a reader decides the
    // header and the columns on.
    void lookAhead(std::size_t count, std::function<void(std::vector<Record>&&)> onFirst);

    void feed(const char* data, std::size_t size);
    // Hands over the last records.
    void finish();

    // Known from the first record handed over on.
    char delimiter() const { return chosenDelimiter; }
    bool decimalComma() const { return chosenDelimiter != ','; }
    const std::string& source() const { return sourceName; }

private:
    void takeLine();
    void startParsing();
    void parseLine(std::string& line, int number);
    [[noreturn]] void refuseLongCell(int recordLine) const;
    void handOver();
    void handOverFirst();
    static void onCell(void* data, std::size_t length, void* user);
    static void onRecordEnd(int, void* user);

    std::string sourceName;
    std::optional<char> givenDelimiter;
    RecordHandler onRecord;
    std::size_t lookAheadCount = 0;
    std::function<void(std::vector<Record>&&)> onFirst;
    std::vector<Record> firstRecords;
    bool firstHandedOver = true;
    char chosenDelimiter = ',';
    std::string partial;
    bool afterCarriageReturn = false;
    int lineNumber = 0;
    std::vector<std::pair<int, std::string>> headLines;
    int headLinesSeen = 0;
    std::unique_ptr<csv_parser> parser;  // set once the delimiter is known
    Record current;
    bool inRecord = false;
    bool cellTooLong = false;
    std::vector<Record> pending;
};

// Streams the file at path ("-": standard input) through reader; a path that is no regular
// file is ForecastError(Io).
void readRecords(const std::string& path, RecordReader& reader);

// The name a reader gives path in its messages.
std::string sourceName(const std::string& path);

}  // namespace rnnkit::forecast
