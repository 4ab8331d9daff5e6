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
        // Digit grouping as spreadsheets show it; a lone "12.612" with decimal commas could be
        // either, and stays what it was read as before.
        {"semicolon with grouped thousands", "Datum;Wert\n01.02.2020;12.612,28\n02.02.2020;-1.234.567\n"
         "03.02.2020;12 612,5\n04.02.2020;12\xC2\xA0" "612\n05.02.2020;12.612\n", {}, std::string("none"), ';', "Wert",
         {12612.28, -1234567, 12612.5, 12612, 12.612}, "", {}},
        {"one column with decimal commas", "Umsatz\n126,12\n127\n1.234,5\n", {}, {}, ';', "Umsatz", {126.12, 127, 1234.5},
         "", {}},
        {"comma with quoted grouped thousands", "d,v\n1959-01,\"12,612.28\"\n1959-02,\"1,500\"\n1959-03,3'000.5\n", {},
         {}, ',', "v", {12612.28, 1500, 3000.5}, "d", {"1959-01", "1959-02", "1959-03"}},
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
        // Dates as people write them beyond ISO: the column decides day-first or month-first.
        {"day first with points", "Datum;Wert\n31.01.2020;1,5\n01.02.2020;2\n", {}, {}, ';', "Wert", {1.5, 2}, "Datum",
         {"31.01.2020", "01.02.2020"}},
        {"day first with points, named", "Datum;Wert\n1.2.2020;1\n2.2.2020;2\n", {}, std::string("datum"), ';', "Wert",
         {1, 2}, "Datum", {"01.02.2020", "02.02.2020"}},
        {"day first with slashes, told by a later day", "d,v\n12/01/2020,1\n13/01/2020,2\n", {}, {}, ',', "v", {1, 2}, "d",
         {"12/01/2020", "13/01/2020"}},
        {"month first with slashes, told by a later day", "d,v\n01/12/2020 10:00,1\n01/13/2020 10:00,2\n", {}, {}, ',', "v",
         {1, 2}, "d", {"01/12/2020 10:00", "01/13/2020 10:00"}},
        {"year and quarter columns", "year,quarter,gdp\n1959,1,10\n1959,2,11\n1959,3,12\n", {}, {}, ',', "gdp", {10, 11, 12},
         "year,quarter", {"1959-Q1", "1959-Q2", "1959-Q3"}},
        {"year and quarter as floats", "Year,Qtr,realgdp\n1959.0,1.0,2710.3\n1959.0,2.0,2778.8\n", {}, {}, ',', "realgdp",
         {2710.3, 2778.8}, "Year,Qtr", {"1959-Q1", "1959-Q2"}},
        {"quarters in one cell", "period,v\n1959-Q4,1\n1960-Q1,2\n", {}, {}, ',', "v", {1, 2}, "period",
         {"1959-Q4", "1960-Q1"}},
        {"quarters without a dash", "when,v\n1959Q4,1\n1960q1,2\n", {}, {}, ',', "v", {1, 2}, "when", {"1959Q4", "1960Q1"}},
        {"years read as numbers", "YEAR,SUNACTIVITY\n1700.0,5.0\n1701.0,11.0\n", {}, {}, ',', "SUNACTIVITY", {5, 11}, "YEAR",
         {"1700.0", "1701.0"}},
        // As R's tsibble and zoo write their months and quarters.
        {"months by name after the year", "\"index\",\"value\"\n\"1980 Dec\",1\n\"1981 jan\",2\n", {}, {}, ',', "value", {1, 2},
         "index", {"1980 Dec", "1981 Jan"}},
        {"months by name after the year and a dash", "Month,Sales\n2020-Dec,1\n2021-Jan,2\n", {}, {}, ',', "Sales", {1, 2},
         "Month", {"2020-Dec", "2021-Jan"}},
        {"months by name before the year", "month;sales\nNovember 1980;1\nDecember 1980;2\n", {}, {}, ';', "sales", {1, 2},
         "month", {"November 1980", "December 1980"}},
        {"quarters after a space", "quarter,v\n1959 Q4,1\n1960 Q1,2\n", {}, {}, ',', "v", {1, 2}, "quarter",
         {"1959 Q4", "1960 Q1"}},
        // As R's time() gives a monthly or quarterly series' times, with 15 digits or fewer.
        {"months as fractions of the year", "\"\",\"time\",\"x\"\n\"1\",1980.83333333333,5\n\"2\",1980.917,6\n\"3\",1981,7\n",
         {}, {}, ',', "x", {5, 6, 7}, "time", {"1980.83333333333", "1980.91666666667", "1981"}},
        {"quarters as fractions of the year", "time,x\n1980.5,5\n1980.75,6\n", {}, {}, ',', "x", {5, 6}, "time",
         {"1980.5", "1980.75"}},
        // Not under a name for dates (a price of 1980.5 is no July), nor a step of a 260th of a year.
        {"fractions in a column not named for dates", "a,b\n1980.5,1\n1980.75,2\n", {}, {}, ',', "b", {1, 2}, "", {}},
        // As spreadsheets, statistical offices and databases write them; days as bare numbers only
        // under a name for dates.
        {"a spreadsheet's months", "Month,Sales\nDec-99,1\nJan-00,2\n", {}, {}, ',', "Sales", {1, 2}, "Month",
         {"Dec-99", "Jan-00"}},
        {"month, then year", "Monat;Umsatz\n12/2020;1\n01/2021;2\n", {}, {}, ';', "Umsatz", {1, 2}, "Monat",
         {"12/2020", "01/2021"}},
        {"months as Eurostat writes them", "TIME_PERIOD,OBS_VALUE\n2020M12,1\n2021M01,2\n", {}, {}, ',', "OBS_VALUE", {1, 2},
         "TIME_PERIOD", {"2020M12", "2021M01"}},
        {"ISO weeks", "week;cases\n2020-W53;1\n2021-W01;2\n", {}, {}, ';', "cases", {1, 2}, "week", {"2020-W53", "2021-W01"}},
        {"quarter, then year", "q,v\nQ4 1959,1\nQ1 1960,2\n", {}, {}, ',', "v", {1, 2}, "q", {"Q4 1959", "Q1 1960"}},
        {"days as numbers under a name for dates", "order_date,n\n20201231,1\n20210101,2\n", {}, {}, ',', "n", {1, 2},
         "order_date", {"20201231", "20210101"}},
        {"days as numbers elsewhere are numbers", "id,n\n20201231,1\n20210101,2\n", {}, {}, ',', "n", {1, 2}, "", {}},
        // A title above the table, as people type it and as a spreadsheet saved as CSV writes it.
        {"a title on lines of its own", "Sales export\nCreated 2021-07-01\n\nMonth;Sales\n2021-01;1,5\n2021-02;2\n", {}, {}, ';',
         "Sales", {1.5, 2}, "Month", {"2021-01", "2021-02"}},
        {"a spreadsheet's title and empty row", "Monthly sales,\n,\nMonth,Sales\n2021-01,1\n2021-02,2\n", {}, {}, ',', "Sales",
         {1, 2}, "Month", {"2021-01", "2021-02"}},
        {"a header naming the dates alone", "Date,\n2021-01,1\n2021-02,2\n", {}, {}, ',', "column 2", {1, 2}, "Date",
         {"2021-01", "2021-02"}},
        {"a date name as a title above the header", "Date\nMonth,Sales\n2021-01,1\n2021-02,2\n", {}, {}, ',', "Sales",
         {1, 2}, "Month", {"2021-01", "2021-02"}},
        {"no title under pandas' index header", ",Month,Sales\n0,2021-01,1\n1,2021-02,2\n", {}, {}, ',', "Sales", {1, 2}, "Month",
         {"2021-01", "2021-02"}},
        // A table of years by months or quarters, as statistical offices publish them: read row by
        // row; an annual column is passed over, the empty months of the last year are dropped.
        {"years by months", "Year,Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec,Annual\n"
                            "2020,1,2,3,4,5,6,7,8,9,10,11,12,78\n2021,13,14,,,,,,,,,,,27\n",
         {}, {}, ',', "Jan..Dec", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "Year",
         {"2020-01", "2020-02", "2020-03", "2020-04", "2020-05", "2020-06", "2020-07", "2020-08", "2020-09", "2020-10",
          "2020-11", "2020-12", "2021-01", "2021-02"}},
        {"years by quarters, with an average below", "year;Q1;Q2;Q3;Q4\n1999;1,5;2;3;4\n2000;5;6;7;8\nAverage;3;4;5;6\n", {}, {},
         ';', "Q1..Q4", {1.5, 2, 3, 4, 5, 6, 7, 8}, "year",
         {"1999-Q1", "1999-Q2", "1999-Q3", "1999-Q4", "2000-Q1", "2000-Q2", "2000-Q3", "2000-Q4"}},
        {"a month column alone is no table", "Year,January,Total\n2020,1,1\n2021,2,2\n", {}, {}, ',', "Total", {1, 2}, "Year",
         {"2020", "2021"}},
        {"trading days as fractions of the year", "time,x\n1991.49615384615,1\n1991.5,2\n", {}, {}, ',', "x", {1, 2}, "",
         {}},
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
        MissingRule missing;
        const char* reason;
    };
    const MissingRule fill = MissingRule::Interpolate, refuse = MissingRule::Refuse;
    const std::vector<BadCase> cases = {
        {"", refuse, "a missing value inside the series (--missing refuse"}, {"NA", refuse, "a missing value inside"},
        {"nan", refuse, "a missing value inside"},
        {"abc", fill, "is not a number"}, {"n.a.", fill, "is not a number"}, {"inf", fill, "not a finite number"},
        {"-nan", fill, "not a finite number"}, {"1e300", fill, "too large"}, {"1e999", fill, "not a finite number"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string path = file("bad.csv", std::string("date,level\n1959-01,1\n# note\n1959-02,") + c.cell + "\n1959-03,3\n");
        try {
            SeriesReadOptions options;
            options.missing = c.missing;
            readSeries(path, options);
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
    // A month 13, a file listed newest first, a date given twice, a day-first date after a
    // month-first one, a repeated year beside quarters: each named by its line.
    for (const char* text : {"date,v\n1959-01,1\n1959-13,2\n", "date,v\n1959-02,1\n1959-01,2\n",
                             "date,v\n1959-01-01 10:00,1\n1959-01-01 10:00,2\n", "date,v\n01/13/2020,1\n14/01/2020,2\n",
                             "date,v\n13/01/2020,1\n12/01/2020,2\n"}) {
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

// A total, a source or a note below the dated lines is left out, not read as the newest values;
// a cell that is no date anywhere else (or beneath too few dates, or above a date) is as before.
TEST_F(SeriesReaderTest, LeavesAFooterBelowTheDatesOut) {
    std::string dated = "Month,Sales\n";
    std::vector<double> values;
    for (int m = 1; m <= 12; ++m) {
        dated += "2020-" + std::string(m < 10 ? "0" : "") + std::to_string(m) + "," + std::to_string(100 + m) + "\n";
        values.push_back(100 + m);
    }
    struct FooterCase {
        const char* name;
        std::string text;
        std::optional<std::string> dateColumn;
        std::vector<int> leftOut;  // empty: no footer, the date column dropped
        std::size_t count;         // values read
    };
    const std::vector<FooterCase> cases = {
        {"a total", dated + "Total,1278\n", {}, {14}, 12},
        {"a source, an empty line of cells, a total without a value", dated + "Source: made up\n,\nTotal,\n", {}, {14, 15, 16},
         12},
        {"under a named date column", dated + "Total,1278\n", std::string("Month"), {14}, 12},
        {"a date below it: no footer", dated + "n/a,5\n2021-01,6\n", {}, {}, 14},
        {"more than five lines: no footer", dated + "a,1\nb,2\nc,3\nd,4\ne,5\nf,6\n", {}, {}, 18},
        {"below too few dates", "Month,Sales\n2020-01,1\n2020-02,2\nTotal,3\n", {}, {}, 3},
    };
    for (const FooterCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesReadOptions options;
        options.dateColumn = c.dateColumn;
        const Series series = readSeries(file("s.csv", c.text), options);
        EXPECT_EQ(series.leftOutLines, c.leftOut);
        EXPECT_EQ(series.values.size(), c.count);
        EXPECT_EQ(series.dateColumn, c.leftOut.empty() ? "" : "Month");
        if (!c.leftOut.empty()) {
            EXPECT_EQ(series.values, values);
            EXPECT_EQ(series.dates.size(), 12u);
            EXPECT_EQ(series.lineNumbers.back(), 13);
        }
    }
    // A named date column refuses a cell that is no date above dated lines, naming its line.
    SeriesReadOptions named;
    named.dateColumn = "Month";
    try {
        readSeries(file("s.csv", dated + "n/a,5\n2021-01,6\n"), named);
        ADD_FAILURE() << "accepted";
    } catch (const ForecastError& error) {
        EXPECT_NE(std::string(error.what()).find("line 14"), std::string::npos) << error.what();
    }
}

TEST_F(SeriesReaderTest, RefusesATableOfYearsByMonthsItCannotRead) {
    const std::string header = "Year,Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec\n";
    const std::string row2020 = "2020,1,2,3,4,5,6,7,8,9,10,11,12\n", row2021 = "2021,1,2,3,4,5,6,7,8,9,10,11,12\n";
    for (const auto& [text, where] : std::vector<std::pair<std::string, std::string>>{
             {header + row2021 + row2020, "line 3, column 1 (Year): '2020-01' comes before"},
             {header + row2020 + "2021,1,2,x,4,5,6,7,8,9,10,11,12\n", "line 3, column 4 (Mar): 'x' is not a finite number"},
             {header + row2020 + "Total,1,2,3,4,5,6,7,8,9,10,11,12\n" + row2021, "line 3, column 1 (Year): 'Total' is not a year"}}) {
        SCOPED_TRACE(text);
        try {
            readSeries(file("s.csv", text), SeriesReadOptions{});
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
        }
    }
}

TEST_F(SeriesReaderTest, GivesTheTrueReasonForDatesItCannotOrder) {
    struct DateCase {
        const char* name;
        const char* text;
        const char* reason;
    };
    const std::vector<DateCase> cases = {
        {"newest first", "date,v\n1959-02,1\n1959-01,2\n", "comes before the date of line 2; the rows must run oldest first"},
        {"a time given twice", "date,v\n1959-01-01,1\n1959-01-01,2\n", "repeats the date of line 2; one row per time"},
        {"quarters out of step", "year,quarter,v\n1959,2,1\n1959,1,2\n", "'1959-Q1' comes before the date of line 2"},
        {"slashes that never tell", "date,v\n01/02/2020,1\n02/02/2020,2\n", "every date reads day-first and month-first alike"},
        {"several series in a long table", "id,date,v\nA,1959-01,1\nA,1959-02,2\nB,1959-01,3\n",
         "line 4, column 2 (date): '1959-01' starts the dates over (as on line 2): one series to a file, or several in a long table"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesReadOptions options;
        options.dateColumn = std::string(c.name) == std::string("quarters out of step") ? "year,quarter" : "date";
        try {
            readSeries(file("s.csv", c.text), options);
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// Where no day above 12 tells the order of slashed dates (monthly values on the 1st), the one
// reading whose months step steadily is taken; read the other way the dates jump.
TEST_F(SeriesReaderTest, ReadsSlashedMonthsTheWayTheyStepSteadily) {
    struct OrderCase {
        const char* name;
        const char* text;
        std::vector<int> months;
    };
    // Two turns of the year, January 2013 missing (then filled in): one uneven step read
    // month-first, two day-first.
    std::string skipped = "d,v\n";
    std::vector<int> skippedMonths;
    for (int k = 0; k < 15; ++k) {
        const int month = (10 + k) % 12 + 1;
        skippedMonths.push_back(month);
        if (k != 2)
            skipped += std::to_string(month) + "/1/" + std::to_string(2012 + (10 + k) / 12) + "," + std::to_string(k) + "\n";
    }
    const std::vector<OrderCase> cases = {
        {"a US spreadsheet's months", "d,v\n11/1/2012,1\n12/1/2012,2\n1/1/2013,3\n2/1/2013,4\n", {11, 12, 1, 2}},
        {"a British one's", "d,v\n01/11/2012,1\n01/12/2012,2\n01/01/2013,3\n01/02/2013,4\n", {11, 12, 1, 2}},
        {"a skipped month still steadier", skipped.c_str(), skippedMonths},
        {"quarters", "d,v\n7/1/2012,1\n10/1/2012,2\n1/1/2013,3\n4/1/2013,4\n", {7, 10, 1, 4}},
        {"day and month alike throughout", "d,v\n1/1/2012,1\n1/1/2013,2\n1/1/2014,3\n", {1, 1, 1}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Series series = readSeries(file("s.csv", c.text), SeriesReadOptions{});
        ASSERT_EQ(series.dates.size(), c.months.size());
        for (std::size_t k = 0; k < c.months.size(); ++k) {
            EXPECT_EQ(series.dates[k].month, c.months[k]) << k;
            EXPECT_EQ(series.dates[k].day, 1) << k;
        }
    }
    // Both readings step steadily (days one way, months the other): refused rather than guessed.
    try {
        readSeries(file("s.csv", "d,v\n1/3/2012,1\n2/3/2012,2\n3/3/2012,3\n"), SeriesReadOptions{});
        ADD_FAILURE() << "accepted";
    } catch (const ForecastError& error) {
        EXPECT_NE(std::string(error.what()).find("every date reads day-first and month-first alike"), std::string::npos);
    }
}

// Monthly dates from 2001-01, one per value; the values 1, 2, 3, ... unless a cell is given.
std::string monthly(const std::vector<std::string>& cells) {
    std::string text = "date,v\n";
    for (std::size_t k = 0; k < cells.size(); ++k) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d", 2001 + static_cast<int>(k) / 12, static_cast<int>(k) % 12 + 1);
        text += std::string(date) + "," + cells[k] + "\n";
    }
    return text;
}

std::vector<std::string> dateTexts(const Series& series) {
    std::vector<std::string> dates;
    for (const DateTime& date : series.dates) dates.push_back(formatDateTime(date));
    return dates;
}

TEST_F(SeriesReaderTest, FillsGapsInsideAndDropsThemAtTheEnds) {
    struct GapCase {
        const char* name;
        std::string text;
        MissingRule missing;
        std::vector<double> values;
        std::vector<int> lines;
        std::vector<std::string> dates;
        int filled, dropped, skippedDates;
    };
    const MissingRule fill = MissingRule::Interpolate, drop = MissingRule::Drop;
    // Weekdays from Monday 2001-01-01, Wednesday 2001-01-03 a holiday: no gap.
    std::string trading = "date,close\n";
    int tradingRows = 0;
    for (int day = 0; day < 40; ++day) {
        if (day % 7 >= 5 || day == 2) continue;
        DateTime d;
        civilFromDays(daysFromCivil(2001, 1, 1) + day, d.year, d.month, d.day);
        trading += formatDateTime(d) + "," + std::to_string(day) + "\n";
        ++tradingRows;
    }
    std::string markers = "v\n";  // 1 to 50, every fifth value from the second written as missing
    const char* spelled[] = {"NA", "null", "#N/A", "NaN", "-", "n/a", "\"\"", "na", " N/a ", "NULL"};
    for (int k = 1; k <= 50; ++k) markers += (k % 5 == 2 ? std::string(spelled[k / 5]) : std::to_string(k)) + "\n";
    const std::vector<GapCase> cases = {
        {"every marker, any case, filled linearly", markers, fill, {}, {}, {}, 10, 0, 0},
        {"two in a row, by position", "d,v\n2001-01,1\n2001-02,\n2001-03,\n2001-04,7\n2001-05,8\n2001-06,9\n2001-07,10\n2001-08,11\n2001-09,12\n2001-10,13\n",
         fill, {1, 3, 5, 7, 8, 9, 10, 11, 12, 13}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}, 2, 0, 0},
        {"a series that starts late and stops early", "d,v\n2001-01,NA\n2001-02,1\n2001-03,2\n2001-04,3\n2001-05,-\n2001-06,\n",
         fill, {1, 2, 3}, {3, 4, 5}, {"2001-02", "2001-03", "2001-04"}, 0, 3, 0},
        {"dropped inside under the drop rule", "d,v\n2001-01,1\n2001-02,2\n2001-03,NA\n2001-04,4\n2001-05,5\n2001-06,6\n",
         drop, {1, 2, 4, 5, 6}, {2, 3, 5, 6, 7}, {"2001-01", "2001-02", "2001-04", "2001-05", "2001-06"}, 0, 1, 0},
        {"a month the file skips", "d,v\n2001-01,1\n2001-02,2\n2001-04,4\n2001-05,5\n2001-06,6\n", fill, {1, 2, 3, 4, 5, 6},
         {2, 3, 0, 4, 5, 6}, {"2001-01", "2001-02", "2001-03", "2001-04", "2001-05", "2001-06"}, 1, 0, 1},
        {"month ends, a skipped one and a gap",
         "d,v\n2001-01-31,1\n2001-02-28,2\n2001-04-30,4\n2001-05-31,\n2001-06-30,6\n2001-07-31,7\n2001-08-31,8\n2001-09-30,9\n2001-10-31,10\n",
         fill, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {2, 3, 0, 4, 5, 6, 7, 8, 9, 10},
         {"2001-01-31", "2001-02-28", "2001-03-31", "2001-04-30", "2001-05-31", "2001-06-30", "2001-07-31", "2001-08-31",
          "2001-09-30", "2001-10-31"}, 2, 0, 1},
        {"hours with a skipped hour", "t,v\n2004-08-19 22:00,1\n2004-08-19 23:00,2\n2004-08-20 01:00,4\n2004-08-20 02:00,5\n", fill,
         {1, 2, 3, 4, 5}, {2, 3, 0, 4, 5}, {"2004-08-19 22:00", "2004-08-19 23:00", "2004-08-20 00:00", "2004-08-20 01:00", "2004-08-20 02:00"},
         1, 0, 1},
        {"irregular times are no gaps", "t,v\n2001-01-01,1\n2001-01-02,2\n2001-01-05,3\n2001-01-07,4\n", fill, {1, 2, 3, 4}, {2, 3, 4, 5},
         {"2001-01-01", "2001-01-02", "2001-01-05", "2001-01-07"}, 0, 0, 0},
        {"trading days skip weekends and holidays", trading, fill, {}, {}, {}, 0, 0, 0},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesReadOptions options;
        options.missing = c.missing;
        const Series series = readSeries(file("gaps.csv", c.text), options);
        if (!c.values.empty()) { EXPECT_EQ(series.values, c.values); }
        if (!c.lines.empty()) { EXPECT_EQ(series.lineNumbers, c.lines); }
        if (!c.dates.empty()) { EXPECT_EQ(dateTexts(series), c.dates); }
        EXPECT_EQ(series.values.size(), series.lineNumbers.size());
        if (!series.dateColumn.empty()) { EXPECT_EQ(series.dates.size(), series.values.size()); }
        EXPECT_EQ(series.filled, c.filled);
        EXPECT_EQ(series.dropped, c.dropped);
        EXPECT_EQ(series.skippedDates, c.skippedDates);
        EXPECT_EQ(series.missingRule, c.missing);
        for (double value : series.values) EXPECT_TRUE(std::isfinite(value));
        if (c.name == std::string("every marker, any case, filled linearly")) {
            for (std::size_t k = 0; k < series.values.size(); ++k) EXPECT_EQ(series.values[k], static_cast<double>(k + 1));
        }
        if (c.name == std::string("trading days skip weekends and holidays")) {
            EXPECT_EQ(series.values.size(), static_cast<std::size_t>(tradingRows));
            EXPECT_EQ(series.column, "close");
        }
    }
}

TEST_F(SeriesReaderTest, RefusesGapsTooLongOrTooManyOrRefusedNamingWhere) {
    std::vector<std::string> cells;
    for (int k = 1; k <= 100; ++k) cells.push_back(std::to_string(k));
    std::vector<std::string> longRun = cells;  // 25 in a row after line 11
    for (int k = 10; k < 35; ++k) longRun[static_cast<std::size_t>(k)] = "NA";
    std::vector<std::string> scattered = cells;  // 21 of 100, never more than one in a row
    for (int k = 1; k < 85; k += 4) scattered[static_cast<std::size_t>(k)] = "";
    std::vector<std::string> justFilled;  // a run of 24 in 200, then 16 more: a fifth in all, still filled
    for (int k = 1; k <= 200; ++k) justFilled.push_back(std::to_string(k));
    for (int k = 40; k < 64; ++k) justFilled[static_cast<std::size_t>(k)] = "";
    for (int k = 100; k < 116; ++k) justFilled[static_cast<std::size_t>(k)] = "NA";
    std::string skippedYears = "d,v\n2001-01,1\n2001-02,2\n2001-03,3\n2003-05,4\n2003-06,5\n";
    struct RefusedCase {
        const char* name;
        std::string text;
        MissingRule missing;
        const char* where;
        const char* reason;
    };
    const std::vector<RefusedCase> cases = {
        {"a run longer than the longest gap", monthly(longRun), MissingRule::Interpolate, "between line 11 and line 37",
         "a gap of more than 24 values"},
        {"more than a fifth missing", monthly(scattered), MissingRule::Drop, "21 of the 100 values", "more than 20% missing"},
        {"a gap refused by the rule", monthly({"1", "2", "", "4"}), MissingRule::Refuse, "line 4, column 2 (v)",
         "a missing value inside the series (--missing refuse"},
        {"a skipped month refused by the rule", "d,v\n2001-01,1\n2001-02,2\n2001-04,4\n2001-05,5\n", MissingRule::Refuse,
         "between line 3 (2001-02) and line 4 (2001-04)", "--missing refuse"},
        {"two years of months skipped", skippedYears, MissingRule::Interpolate, "25 date(s) missing between line 4",
         "a gap of more than 24 values"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesReadOptions options;
        options.missing = c.missing;
        const std::string path = file("gaps.csv", c.text);
        try {
            readSeries(path, options);
            ADD_FAILURE() << "accepted";
        } catch (const ForecastError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), ErrorKind::Data);
            EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.where), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    const Series filled = readSeries(file("gaps.csv", monthly(justFilled)), SeriesReadOptions());
    EXPECT_EQ(filled.filled, 40);
    ASSERT_EQ(filled.values.size(), 200u);
    for (int k = 0; k < 200; ++k) EXPECT_DOUBLE_EQ(filled.values[static_cast<std::size_t>(k)], k + 1.0);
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
