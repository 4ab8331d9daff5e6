// The series reader: delimiters, headers, columns, dates, standard input and refused values.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "forecast/forecast_error.h"
#include "forecast/series_reader.h"
#include "forecast_test_support.h"

namespace rnnkit::forecast {
namespace {

using forecast_test::TemporaryFolderTest;

class SeriesReaderTest : public TemporaryFolderTest {};

struct ReadCase {
    const char* name;
    const char* text;
    std::optional<std::string> column;
    std::optional<std::string> dateColumn;
    char delimiter;
    std::string columnUsed;
    std::vector<double> values;
    std::string dateColumnUsed;
    std::vector<std::string> dates;
};

TEST_F(SeriesReaderTest, ReadsFilesAsPeopleHaveThem) {
    const std::string longName(10000, 'n');
    const std::string longHeader = "d," + longName + "\n2001-01,1\n2001-02,2\n";
    const std::vector<ReadCase> cases = {
        {"comma, header, default last numeric column", "date,Price,note\n1959-01-01,1.5,a\n1959-02-01,2.5,b\n", {}, {}, ',',
         "Price", {1.5, 2.5}, "date", {"1959-01-01", "1959-02-01"}},
        {"semicolon, name in another case", "Date;A;B\n1959-01;1;10\n1959-02;2;20\n", std::string("a"), {}, ';', "A", {1, 2},
         "Date", {"1959-01", "1959-02"}},
        {"semicolon with decimal commas", "Datum;Wert\n01.02.2020;1,5\n02.02.2020;-2,25e1\n", {}, std::string("none"), ';',
         "Wert", {1.5, -22.5}, "", {}},
        {"byte-order mark before the header", "\xEF\xBB\xBF" "date,v\n1959-01,1\n1959-02,2\n", std::string("v"),
         std::string("date"), ',', "v", {1, 2}, "date", {"1959-01", "1959-02"}},
        {"Latin-1 name, read as UTF-8", "Temp\xE9rature\n1\n2\n", {}, {}, ',', "Temp\xC3\xA9rature", {1, 2}, "", {}},
        {"no header, found again by its name in outputs", "5,1\n6,2\n", std::string("column 1"), std::string("none"), ',',
         "column 1", {5, 6}, "", {}},
        {"tab, column by number, date and time", "when\tx\ty\n2004-08-19 10:00\t3\t4\n2004-08-19 11:00\t5\t6\n",
         std::string("2"), {}, '\t', "x", {3, 5}, "when", {"2004-08-19 10:00", "2004-08-19 11:00"}},
        {"year and month pair", "year,month,sunspots\n1749,1,58\n1749,2,62.6\n", {}, {}, ',', "sunspots", {58, 62.6},
         "year,month", {"1749-01", "1749-02"}},
        {"no header, blank and comment lines", "# a comment\n\n1\n2\n\n# end\n3\n", {}, {}, ',', "column 1", {1, 2, 3}, "", {}},
        {"quoted cells and text columns", "\"id\",\"name\",\"v\"\n\"1\",\"a, b\",\"7\"\n\"2\",\"c\",\"8\"\n", {}, {}, ',', "v",
         {7, 8}, "", {}},
        {"named date column, none detected by name", "t,v\n2001-01-01 00:00,1\n2001-01-01 00:30,2\n", {}, std::string("T"),
         ',', "v", {1, 2}, "t", {"2001-01-01 00:00", "2001-01-01 00:30"}},
        {"dates switched off", "date,v\n1959-01-01,1\n1959-02-01,2\n", {}, std::string("none"), ',', "v", {1, 2}, "", {}},
        {"Windows line ends and spaces", "d , v\r\n1959-01 , 4 \r\n1959-02 , 5\r\n", {}, {}, ',', "v", {4, 5}, "d",
         {"1959-01", "1959-02"}},
        // The date column is known only at the end: a later cell that is no date drops it,
        // even after its dates ran out of order, and a bare year then counts as a value.
        {"a date column that stops being dates is none", "when,v\n2001-01,1\n2001-02,2\nsoon,3\n", {}, {}, ',', "v",
         {1, 2, 3}, "", {}},
        {"out of order, then no date: no date column", "d,v\n2001-02,1\n2001-01,2\nx,3\n", {}, {}, ',', "v", {1, 2, 3},
         "", {}},
        {"years as dates, the value before them", "v,year\n5,1959\n6,1960\n", {}, {}, ',', "v", {5, 6}, "year",
         {"1959", "1960"}},
        {"years that stop being years are the values", "v,year\n5,1959\n6,60\n", {}, {}, ',', "year", {1959, 60}, "", {}},
        {"a year and month pair that fails leaves the years", "year,month,v\n1749,1,58\n1750,13,62\n", {}, {}, ',', "v",
         {58, 62}, "year", {"1749", "1750"}},
        {"a long name in a header", longHeader.c_str(), {}, {}, ',', longName, {1, 2}, "d", {"2001-01", "2001-02"}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesReadOptions options;
        options.column = c.column;
        options.dateColumn = c.dateColumn;
        const Series series = readSeries(file("s.csv", c.text), options);
        EXPECT_EQ(series.delimiter, c.delimiter);
        EXPECT_EQ(series.column, c.columnUsed);
        EXPECT_EQ(series.values, c.values);
        EXPECT_EQ(series.dateColumn, c.dateColumnUsed);
        std::vector<std::string> dates;
        for (const DateTime& date : series.dates) dates.push_back(formatDateTime(date));
        EXPECT_EQ(dates, c.dates);
    }
}

TEST_F(SeriesReaderTest, RefusesUnusableValuesNamingFileLineAndColumn) {
    struct BadCase {
        const char* cell;
        const char* reason;
    };
    const std::vector<BadCase> cases = {
        {"", "empty value"}, {"abc", "is not a number"}, {"nan", "not a finite number"},
        {"inf", "not a finite number"}, {"1e300", "too large"}, {"1e999", "not a finite number"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string path = file("bad.csv", std::string("date,level\n1959-01,1\n# note\n1959-02,") + c.cell + "\n1959-03,3\n");
        try {
            readSeries(path, SeriesReadOptions());
            ADD_FAILURE() << "accepted " << c.cell;
        } catch (const ForecastError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), ErrorKind::Data);
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_NE(message.find("line 4"), std::string::npos) << message;
            EXPECT_NE(message.find("column 2 (level)"), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST_F(SeriesReaderTest, RefusesMissingColumnsAndBadDates) {
    SeriesReadOptions options;
    options.column = "price";
    EXPECT_THROW(readSeries(file("s.csv", "date,v\n1959-01,1\n1959-02,2\n"), options), ForecastError);
    // A month 13, a file listed newest first, a date given twice: each named by its line.
    for (const char* text : {"date,v\n1959-01,1\n1959-13,2\n", "date,v\n1959-02,1\n1959-01,2\n",
                             "date,v\n1959-01-01 10:00,1\n1959-01-01 10:00,2\n"}) {
        SCOPED_TRACE(text);
        SeriesReadOptions named;
        named.dateColumn = "date";
        try {
            readSeries(file("s.csv", text), named);
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Data);
            EXPECT_NE(std::string(error.what()).find("line 3"), std::string::npos) << error.what();
        }
    }
}

TEST_F(SeriesReaderTest, ReadsALongFileAcrossItsBlocks) {
    // Far more than one block of text, lines falling across the block boundaries.
    std::string text = "when,value\n";
    std::vector<double> values;
    for (int k = 0; k < 100000; ++k) {
        values.push_back(k * 0.5);
        DateTime hour{0, 1, 1, k % 24, 0, 0, DateTime::Form::DateHourMinute};
        civilFromDays(10957 + k / 24, hour.year, hour.month, hour.day);  // from 2000-01-01
        text += formatDateTime(hour) + "," + std::to_string(k / 2) + (k % 2 ? ".5" : "") + "\n";
    }
    text += "# end\n";
    const Series series = readSeries(file("long.csv", text), SeriesReadOptions());
    EXPECT_EQ(series.values, values);
    EXPECT_EQ(series.lineNumbers.front(), 2);
    EXPECT_EQ(series.lineNumbers.back(), 100001);
    EXPECT_EQ(series.dates.size(), values.size());
    EXPECT_EQ(formatDateTime(series.dates.back()), "2011-05-29 15:00");
}

TEST_F(SeriesReaderTest, LinesEndedByACarriageReturnAloneAreLinesOfTheirOwn) {
    // Far over the longest line in all, as a spreadsheet that ends lines in "\r" writes it.
    std::string text = "v\r";
    for (int k = 0; k < 200000; ++k) text += std::to_string(k % 100) + (k % 3 == 0 ? "\r\n" : "\r");
    const Series series = readSeries(file("mac.csv", text), SeriesReadOptions());
    ASSERT_EQ(series.values.size(), 200000u);
    EXPECT_EQ(series.values[12345], 45);
    EXPECT_EQ(series.lineNumbers[12345], 12347);
    try {
        readSeries(file("mac.csv", "d,v\r1959-01,4\r\n1959-02,5\r1959-03,x\n"), SeriesReadOptions());
        ADD_FAILURE() << "accepted";
    } catch (const ForecastError& error) {
        EXPECT_NE(std::string(error.what()).find(": line 4, column 2 (v): 'x' is not a number"), std::string::npos) << error.what();
    }
}

TEST_F(SeriesReaderTest, RefusesOverlongCellsAndLinesNamingTheLine) {
    struct LongCase {
        const char* name;
        std::string text;
        const char* line;
        const char* reason;
    };
    const std::string cell(kLongestCell + 1, 'x');
    std::string manyLines;  // a quote never closed: one cell grows over many short lines
    for (int k = 0; k < 1000; ++k) manyLines += "more text in the quote\n";
    const std::vector<LongCase> cases = {
        {"one cell in a text column", "d,note,v\n2001-01,a,1\n2001-02," + cell + ",2\n", "line 3", "a cell is longer"},
        {"NUL bytes and no line end", std::string(kLongestLine + 10, '\0'), "line 1", "is longer than"},
        {"a quote over many lines", "d,note,v\n2001-01,\"" + manyLines, "line 2", "a cell is longer"},
        {"a quote never closed, just too long", "d,note,v\n2001-01,\"" + std::string(kLongestCell + 100, 'y'), "line 2",
         "a cell is longer"},
        {"a long line of short cells", "v\n1\n" + std::string(kLongestLine + 1, ','), "line 3", "is longer than"},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = file("long.csv", c.text);
        try {
            readSeries(path, SeriesReadOptions());
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), ErrorKind::Data);
            EXPECT_EQ(message.rfind(path + ": " + c.line, 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    // Just within the limits: read.
    const std::string widest = "d,note,v\n2001-01," + std::string(kLongestCell, 'x') + ",1\n2001-02,y,2\n";
    EXPECT_EQ(readSeries(file("wide.csv", widest), SeriesReadOptions()).values, (std::vector<double>{1, 2}));
}

TEST_F(SeriesReaderTest, RefusesWhatIsNoRegularFile) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(path("folder"));
    std::filesystem::create_symlink("/dev/zero", path("zero.csv"));
    struct NotAFile {
        std::string path;
        const char* reason;
    };
    for (const NotAFile& c : {NotAFile{path("folder"), "is a folder, not a file"},
                              NotAFile{path("fifo"), "is a FIFO, not a regular file"},
                              NotAFile{path("zero.csv"), "is a character device, not a regular file"}}) {
        SCOPED_TRACE(c.path);
        try {
            readSeries(c.path, SeriesReadOptions());
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_EQ(error.kind(), ErrorKind::Io);
            EXPECT_EQ(std::string(error.what()), c.path + ": " + c.reason);
        }
    }
}

TEST_F(SeriesReaderTest, DashReadsStandardInput) {
    const std::string path = file("in.csv", "x;y\n1;2\n3;4\n");
    const int saved = ::dup(STDIN_FILENO);
    const int input = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(input, 0);
    ::dup2(input, STDIN_FILENO);
    ::close(input);
    Series series;
    try {
        series = readSeries("-", SeriesReadOptions());
    } catch (...) {
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        throw;
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(series.column, "y");
    EXPECT_EQ(series.values, (std::vector<double>{2, 4}));
    EXPECT_EQ(series.source, "standard input");
}

TEST(SeriesFingerprint, DependsOnEveryValueOnly) {
    const std::string a = fingerprint({1.0, 2.0, 3.0});
    EXPECT_EQ(a, fingerprint({1.0, 2.0, 3.0}));
    EXPECT_NE(a, fingerprint({1.0, 2.0, 3.0000000000000004}));
    EXPECT_NE(a, fingerprint({1.0, 3.0, 2.0}));
    EXPECT_EQ(a.size(), 16u);
}

}  // namespace
}  // namespace rnnkit::forecast
