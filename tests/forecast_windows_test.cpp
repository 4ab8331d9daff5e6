// Lag windows, transforms, the three-part split, the season, the baselines and the dates
// that continue a series.
#include <cmath>
#include <random>
#include <tuple>

#include "forecast/baselines.h"
#include "forecast/forecast_error.h"
#include "forecast/forecaster.h"
#include "forecast/lag_windows.h"
#include "forecast/seasonal_period.h"
#include "forecast_test_support.h"

namespace rnnkit::forecast {
namespace {

std::vector<double> ramp(int n) {
    std::vector<double> values;
    for (int t = 0; t < n; ++t) values.push_back(t * t * 0.5);
    return values;
}

TEST(LagWindows, WindowRHoldsValuesRToRPlus35AndTargetsRPlus36And37) {
    const std::vector<double> values = ramp(40);
    const LagWindows level = windowsWithTargets(values, Transform::Level);
    const LagWindows change = windowsWithTargets(values, Transform::Change);
    ASSERT_EQ(level.rows, 3);
    for (int r = 0; r < 3; ++r) {
        const double newest = values[static_cast<std::size_t>(r) + 35];
        EXPECT_EQ(change.base[static_cast<std::size_t>(r)], newest);
        EXPECT_EQ(level.base[static_cast<std::size_t>(r)], 0.0);
        for (int i = 0; i < 36; ++i) {
            EXPECT_EQ(level.inputs[static_cast<std::size_t>(r * 36 + i)], values[static_cast<std::size_t>(r + i)]);
            EXPECT_EQ(change.inputs[static_cast<std::size_t>(r * 36 + i)], values[static_cast<std::size_t>(r + i)] - newest);
        }
        for (int j = 0; j < 2; ++j)
            EXPECT_EQ(change.desired[static_cast<std::size_t>(r * 2 + j)], values[static_cast<std::size_t>(r + 36 + j)] - newest);
    }
    // Outputs come back in the series' units by adding the base.
    EXPECT_EQ(change.toSeriesUnits(change.desired), level.desired);
    // Without targets the last window ends with the last value.
    const LagWindows inputs = windowsOfInputs(values, Transform::Change);
    EXPECT_EQ(inputs.rows, 5);
    EXPECT_EQ(inputs.base.back(), values.back());
    EXPECT_EQ(windowsWithTargets(ramp(37), Transform::Change).rows, 0);
}

TEST(DataSplit, ThreePartsInTimeOrderWithWholeExemplars) {
    struct Case {
        int windows;
        double validation, test;
        int trainEnd, validationBegin, validationEnd, testBegin;
    };
    // A window is left out before a test part: its second target is the first test value.
    // Every window before the validation part trains.
    const std::vector<Case> cases = {
        {3140, 0.2, 0.2, 1883, 1883, 2511, 2512},  // the sunspots
        {695, 0.2, 0.2, 416, 416, 555, 556},
        {300, 0.0, 0.2, 239, 239, 239, 240},
        {100, 0.0, 0.0, 100, 100, 100, 100},
        {120, 0.1, 0.1, 95, 95, 107, 108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        const DataSplit split = splitWindows(c.windows, c.validation, c.test);
        EXPECT_EQ(split.dropped, 0);
        EXPECT_EQ(split.trainBegin, 0);
        EXPECT_EQ(split.trainEnd, c.trainEnd);
        EXPECT_EQ(split.validationBegin, c.validationBegin);
        EXPECT_EQ(split.validationEnd, c.validationEnd);
        EXPECT_EQ(split.testBegin, c.testBegin);
        EXPECT_EQ(split.testEnd, c.windows);
        EXPECT_STREQ(split.partOf(c.windows - 1), c.test > 0 ? "test" : c.validation > 0 ? "validation" : "train");
        EXPECT_STREQ(split.partOf(0), "train");
        if (c.test > 0) {
            EXPECT_STREQ(split.partOf(c.testBegin - 1), "unused");
        }
    }
    EXPECT_THROW(splitWindows(80, 0.2, 0.2), ForecastError);  // 47 training windows: not one exemplar
}

TEST(DataSplit, ATooShortSeriesIsToldHowManyValuesItNeedsAndWhatToLower) {
    struct Case {
        double validation, test;
        int needed;  // values: 37 more than the windows that leave 50 for training
    };
    const std::vector<Case> cases = {
        {0.2, 0.2, 122},  // 85 windows: 17 validation, 1 left out, 17 test
        {0.0, 0.0, 87},
        {0.0, 0.2, 101},
        {0.1, 0.1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.validation) + " " + std::to_string(c.test));
        EXPECT_EQ(valuesNeeded(c.validation, c.test), c.needed);
        const int windows = c.needed - (kInputs + kOutputs - 1);
        EXPECT_EQ(splitWindows(windows, c.validation, c.test).trainRows(), kExemplarRows);
        try {
            splitWindows(windows - 1, c.validation, c.test);
            ADD_FAILURE() << "one window fewer was accepted";
        } catch (const ForecastError& error) {
            const std::string message = error.what();
            EXPECT_EQ(error.kind(), ErrorKind::Data);
            EXPECT_NE(message.find("the series has " + std::to_string(c.needed - 1) + " values"), std::string::npos)
                << message;
            EXPECT_NE(message.find("takes " + std::to_string(c.needed) + " values"), std::string::npos) << message;
            const bool fractionsHelp = c.validation + c.test > 0.0;
            EXPECT_EQ(message.find("lower --validation-fraction / --test-fraction (with both 0, 87 values do)") !=
                          std::string::npos,
                      fractionsHelp)
                << message;
        }
    }
}

TEST(DataSplit, TheTrainingBlockUsesEveryWindowInWholeExemplars) {
    // Windows numbered by their targets' value so the block's order can be read back.
    std::vector<double> values(300);
    for (std::size_t t = 0; t < values.size(); ++t) values[t] = static_cast<double>(t);
    const LagWindows windows = windowsWithTargets(values, Transform::Level);
    for (int trainRows : {50, 100, 123, 149}) {
        SCOPED_TRACE(trainRows);
        DataSplit split;
        split.trainEnd = trainRows;
        const LagWindows block = trainingBlock(windows, split);
        ASSERT_EQ(block.rows % 50, 0);
        std::vector<int> order;
        for (int r = 0; r < block.rows; ++r) order.push_back(static_cast<int>(block.desired[static_cast<std::size_t>(r) * 2]) - 36);
        // The oldest 50 first when the count is not whole; then whole exemplars up to the newest.
        const int rest = trainRows % 50;
        std::vector<int> expected;
        if (rest != 0)
            for (int r = 0; r < 50; ++r) expected.push_back(r);
        for (int r = rest; r < trainRows; ++r) expected.push_back(r);
        EXPECT_EQ(order, expected);
    }
}

TEST(Baselines, NaiveSeasonalAndLinearAutoregression) {
    std::vector<double> values = {1.0, 2.0};
    for (int t = 2; t < 400; ++t) values.push_back(0.6 * values[t - 1] - 0.3 * values[t - 2] + 1.0 + std::sin(t * 0.3));
    const int rows = static_cast<int>(values.size()) - 37;
    const Baselines b = computeBaselines(values, rows, 12, 0, 200);
    for (int r : {0, 5, rows - 1}) {
        const std::size_t k = static_cast<std::size_t>(r) * 2;
        EXPECT_EQ(b.naive[k], values[static_cast<std::size_t>(r) + 35]);
        EXPECT_EQ(b.naive[k + 1], values[static_cast<std::size_t>(r) + 35]);
        EXPECT_EQ(b.seasonal[k], values[static_cast<std::size_t>(r) + 36 - 12]);
        EXPECT_EQ(b.seasonal[k + 1], values[static_cast<std::size_t>(r) + 37 - 12]);
    }
    // Period 1 is the naive forecast; the one-step autoregression on a sum of two sines
    // (a linear recurrence of order 4) is exact to rounding.
    const Baselines naive = computeBaselines(values, rows, 1, 0, 200);
    EXPECT_EQ(naive.seasonal, naive.naive);
    std::vector<double> sines;
    for (int t = 0; t < 400; ++t) sines.push_back(std::sin(t * 0.3) + 0.5 * std::sin(t * 0.11 + 1.0));
    const Baselines exact = computeBaselines(sines, 363, 1, 0, 200);
    for (int r = 250; r < 363; ++r) {
        EXPECT_NEAR(exact.ar[static_cast<std::size_t>(r) * 2], sines[static_cast<std::size_t>(r) + 36], 1e-5);
        EXPECT_NEAR(exact.ar[static_cast<std::size_t>(r) * 2 + 1], sines[static_cast<std::size_t>(r) + 37], 1e-5);
    }
}

TEST(SeasonalPeriod, FromDateSpacingOrAutocorrelation) {
    Series monthly;
    monthly.values = forecast_test::syntheticSeries(200);
    for (int t = 0; t < 200; ++t) monthly.dates.push_back(*parseDateTime(std::to_string(1950 + t / 12) + "-" + (t % 12 < 9 ? "0" : "") + std::to_string(t % 12 + 1)));
    EXPECT_EQ(detectSeasonalPeriod(monthly, 200), 12);
    Series quarterly = monthly;
    quarterly.dates = {*parseDateTime("2000-01-01"), *parseDateTime("2000-04-01")};
    EXPECT_EQ(detectSeasonalPeriod(quarterly, 200), 4);
    // Month ends (as spreadsheets and pandas write months) step by months though their days differ.
    quarterly.dates = {*parseDateTime("2000-03-31"), *parseDateTime("2000-06-30")};
    EXPECT_EQ(detectSeasonalPeriod(quarterly, 200), 4);
    Series monthEnds = monthly;
    monthEnds.dates = {*parseDateTime("2022-05-31 00:00:00"), *parseDateTime("2022-06-30 00:00:00")};
    EXPECT_EQ(detectSeasonalPeriod(monthEnds, 200), 12);
    Series hourly = monthly;
    hourly.dates = {*parseDateTime("2000-01-01 10:00"), *parseDateTime("2000-01-01 11:00")};
    EXPECT_EQ(detectSeasonalPeriod(hourly, 200), 24);
    Series trading = monthly;
    trading.dates.clear();
    for (const char* day : {"2008-09-01", "2008-09-02", "2008-09-03", "2008-09-04", "2008-09-05", "2008-09-08", "2008-09-09",
                            "2008-09-10", "2008-09-11", "2008-09-12", "2008-09-15", "2008-09-16", "2008-09-17", "2008-09-18",
                            "2008-09-19", "2008-09-22", "2008-09-23", "2008-09-24", "2008-09-25", "2008-09-26"})
        trading.dates.push_back(*parseDateTime(day));
    EXPECT_EQ(detectSeasonalPeriod(trading, 200), 5);
    trading.dates.push_back(*parseDateTime("2008-09-27"));  // a Saturday: calendar days after all
    EXPECT_EQ(detectSeasonalPeriod(trading, 200), 7);
    Series undated;
    for (int t = 0; t < 300; ++t) undated.values.push_back(std::sin(t * 2.0 * M_PI / 7.0) * 5.0 + 0.01 * t);
    EXPECT_EQ(detectSeasonalPeriod(undated, 300), 7);
    Series flat;
    flat.values.assign(300, 1.0);
    EXPECT_EQ(detectSeasonalPeriod(flat, 300), 1);

    // Within a day the daily cycle, whatever the step; undated, a season beyond the window.
    Series halfHourly = monthly;
    halfHourly.dates = {*parseDateTime("2000-01-01 10:00"), *parseDateTime("2000-01-01 10:30")};
    EXPECT_EQ(detectSeasonalPeriod(halfHourly, 200), 48);
    // White noise and a random walk have no season (seeded draws).
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    Series long48;  // a working day of 12 half-hours in every 48
    for (int t = 0; t < 1000; ++t) long48.values.push_back((t % 48 < 12 ? 10.0 : 0.0) + 0.5 * noise(random));
    EXPECT_EQ(detectSeasonalPeriod(long48, 1000), 48);
    // Hourly: the day, and the week once four weeks show weekends unlike working days.
    Series load;
    for (int t = 0; t < 6 * 168; ++t) {
        const bool weekend = t % 168 >= 120;
        load.values.push_back(50.0 + 10.0 * std::sin(t * 2.0 * M_PI / 24.0) - (weekend ? 15.0 : 0.0) + noise(random));
    }
    load.dates = hourly.dates;
    EXPECT_EQ(detectSeasonalPeriod(load, 6 * 168), 168);
    EXPECT_EQ(detectSeasonalPeriod(load, 4 * 168 - 1), 24);
    // Seconds: a day of 86400 steps is no season a model keeps; minutes over less than two days
    // do not show the day. Both go to the autocorrelation (a cycle of 60 steps here).
    Series seconds;
    for (int t = 0; t < 600; ++t) seconds.values.push_back((t % 60 < 15 ? 10.0 : 0.0) + 0.5 * noise(random));
    seconds.dates = {*parseDateTime("2000-01-01 10:00:00"), *parseDateTime("2000-01-01 10:00:01")};
    EXPECT_EQ(detectSeasonalPeriod(seconds, 600), 60);
    seconds.dates = {*parseDateTime("2000-01-01 10:00"), *parseDateTime("2000-01-01 10:01")};
    EXPECT_EQ(detectSeasonalPeriod(seconds, 600), 60);
    Series days = load;  // the same daily shape every day of the week
    for (int t = 0; t < 6 * 168; ++t) days.values[static_cast<std::size_t>(t)] = 50.0 + 10.0 * std::sin(t * 2.0 * M_PI / 24.0) + noise(random);
    EXPECT_EQ(detectSeasonalPeriod(days, 6 * 168), 24);
    // Undated, a period of a day of hours found by the autocorrelation is tested for the week too.
    Series undatedLoad = load, undatedDays = days;
    undatedLoad.dates.clear();
    undatedDays.dates.clear();
    EXPECT_EQ(detectSeasonalPeriod(undatedLoad, 6 * 168), 168);
    EXPECT_EQ(detectSeasonalPeriod(undatedDays, 6 * 168), 24);
    Series white, walk;
    double level = 0.0;
    for (int t = 0; t < 600; ++t) {
        white.values.push_back(noise(random));
        walk.values.push_back(level += noise(random));
    }
    EXPECT_EQ(detectSeasonalPeriod(white, 600), 1);
    EXPECT_EQ(detectSeasonalPeriod(walk, 600), 1);
    // Undated smooth seasons, which Bartlett's bound cannot pass (a false lag of 2 or 3 where
    // the differenced noise dips at lag 1), are found by their calendar period; noise and
    // autoregressions of 100 values rarely get one.
    for (const auto& [period, count, swing, spread] :
         std::vector<std::tuple<int, int, double, double>>{{12, 150, 2500.0, 300.0}, {24, 300, 8.0, 1.0}, {4, 60, 8.0, 1.0}, {12, 100, 3.0, 0.0}}) {
        SCOPED_TRACE(period);
        Series smooth;
        for (int t = 0; t < count; ++t)
            smooth.values.push_back(5000.0 + swing * std::sin(t * 2.0 * M_PI / period + 1.0) + spread * noise(random));
        EXPECT_EQ(detectSeasonalPeriod(smooth, count), period);
    }
    int falseSeasons = 0;
    for (int draw = 0; draw < 100; ++draw) {
        Series plain;
        double previous = 0.0;
        for (int t = 0; t < 100; ++t) plain.values.push_back(previous = (draw % 2 == 0 ? 0.0 : 0.8) * previous + noise(random));
        falseSeasons += detectSeasonalPeriod(plain, 100) != 1;
    }
    EXPECT_LE(falseSeasons, 3);
    // Seasons of 2 and 3 are themselves, not the calendar periods they repeat in (4, 12); growth
    // that persists (changes correlated at lags 1 and 2 alike, as an economy's output) has none.
    int shortSeasons = 0, persistent = 0;
    for (int draw = 0; draw < 20; ++draw) {
        Series two, three, growth;
        double change = 0.0, before = 0.0, level = 100.0;
        for (int t = 0; t < 200; ++t) {
            two.values.push_back(100.0 + (t % 2 == 0 ? 1.0 : -1.0) + noise(random));
            three.values.push_back(100.0 + std::vector<double>{1.5, -0.5, -1.0}[static_cast<std::size_t>(t % 3)] + noise(random));
            const double next = 0.25 * change + 0.25 * before + noise(random);  // r_1 = r_2 = 1/3
            before = change;
            growth.values.push_back(level += 1.0 + (change = next));
        }
        shortSeasons += (detectSeasonalPeriod(two, 200) == 2) + (detectSeasonalPeriod(three, 200) == 3);
        persistent += detectSeasonalPeriod(growth, 200) != 1;
    }
    EXPECT_GE(shortSeasons, 32);  // 35 of the 40; none when the calendar periods took them over
    EXPECT_LE(persistent, 2);  // 7 of the 20 took a season of 2 when lag 2 needed only to peak
    // A season's multiples correlate about as well as it does: the season, not a multiple that
    // noise lifted above it (600 values of a weekly sine of swing 2 in noise of 1).
    int weeks = 0;
    for (int draw = 0; draw < 20; ++draw) {
        Series weekly;
        for (int t = 0; t < 600; ++t) weekly.values.push_back(2.0 * std::sin(t * 2.0 * M_PI / 7.0 + draw) + noise(random));
        weeks += detectSeasonalPeriod(weekly, 600) == 7;
    }
    EXPECT_GE(weeks, 12);  // 5 of the 20 without it
    // Daily values with a yearly swell over three years: the year, which the window cannot see.
    Series daily;
    for (int t = 0; t < 3 * 365; ++t) {
        int y = 0, m = 0, d = 0;
        civilFromDays(daysFromCivil(2020, 1, 1) + t, y, m, d);
        DateTime date;
        date.year = y, date.month = m, date.day = d;
        daily.dates.push_back(date);
        daily.values.push_back(100.0 + 30.0 * std::sin(t * 2.0 * M_PI / 365.0) + noise(random));
    }
    EXPECT_EQ(detectSeasonalPeriod(daily, 3 * 365), 365);
    EXPECT_EQ(detectSeasonalPeriod(daily, 400), 7);  // too short to see a year in
}

TEST(ContinuedDates, KeepTheSeriesSpacingInItsOwnForm) {
    struct Case {
        const char* name;
        std::vector<std::string> last;  // the series' last dates, oldest first
        std::vector<std::string> next;  // the three that follow
    };
    const std::vector<Case> cases = {
        {"months", {"2015-11", "2015-12"}, {"2016-01", "2016-02", "2016-03"}},
        {"month ends", {"2016-07-31", "2016-08-31"}, {"2016-09-30", "2016-10-31", "2016-11-30"}},
        {"month ends of different lengths", {"2016-06-30", "2016-07-31"}, {"2016-08-31", "2016-09-30", "2016-10-31"}},
        {"a day beyond a short month", {"2016-11-30", "2016-12-30"}, {"2017-01-30", "2017-02-28", "2017-03-30"}},
        {"quarters", {"2001-01-01", "2001-04-01"}, {"2001-07-01", "2001-10-01", "2002-01-01"}},
        {"hours", {"2004-08-19 22:00", "2004-08-19 23:00"}, {"2004-08-20 00:00", "2004-08-20 01:00", "2004-08-20 02:00"}},
        {"years", {"1999", "2000"}, {"2001", "2002", "2003"}},
        {"years read as numbers", {"1699.0", "1700.0"}, {"1701.0", "1702.0", "1703.0"}},
        {"quarters written as quarters", {"1959-Q3", "1959-Q4"}, {"1960-Q1", "1960-Q2", "1960-Q3"}},
        {"quarters without a dash", {"1959Q4", "1960Q1"}, {"1960Q2", "1960Q3", "1960Q4"}},
        {"quarters after a space", {"1959 Q3", "1959 Q4"}, {"1960 Q1", "1960 Q2", "1960 Q3"}},
        {"months by name", {"1980 Nov", "1980 Dec"}, {"1981 Jan", "1981 Feb", "1981 Mar"}},
        {"months as fractions of the year", {"1980.83333333333", "1980.91666666667"},
         {"1981", "1981.08333333333", "1981.16666666667"}},
        {"quarters as fractions of the year", {"1980.5", "1980.75"}, {"1981", "1981.25", "1981.5"}},
        {"months by full name first", {"November 1980", "December 1980"}, {"January 1981", "February 1981", "March 1981"}},
        {"days, day first", {"30.12.2020", "31.12.2020"}, {"01.01.2021", "02.01.2021", "03.01.2021"}},
        {"month ends, month first", {"11/30/2020", "12/31/2020"}, {"01/31/2021", "02/28/2021", "03/31/2021"}},
        // ISO 8601 as machines write it: in UTC, so a change of summer time is no gap.
        {"UTC with milliseconds", {"2021-03-27T23:00:00.000Z", "2021-03-28T00:00:00.000Z"},
         {"2021-03-28T01:00:00.000Z", "2021-03-28T02:00:00.000Z", "2021-03-28T03:00:00.000Z"}},
        {"offsets across summer time", {"2021-03-28T01:00:00+01:00", "2021-03-28T03:00:00+02:00"},
         {"2021-03-28T02:00:00Z", "2021-03-28T03:00:00Z", "2021-03-28T04:00:00Z"}},
        {"a negative offset over midnight", {"2021-12-31T22:30-05:00", "2021-12-31T23:30-0500"},
         {"2022-01-01T05:30Z", "2022-01-01T06:30Z", "2022-01-01T07:30Z"}},
        {"as pandas writes a zone", {"2021-01-04 10:00:00+00:00", "2021-01-04 11:00:00+00:00"},
         {"2021-01-04 12:00:00Z", "2021-01-04 13:00:00Z", "2021-01-04 14:00:00Z"}},
        {"day and month name", {"30-Dec-2020", "31-Dec-2020"}, {"01-Jan-2021", "02-Jan-2021", "03-Jan-2021"}},
        {"day and full month name", {"30 January 2021", "31 January 2021"}, {"01 February 2021", "02 February 2021", "03 February 2021"}},
        {"month name, day, year", {"Jan 30, 2021", "Jan 31, 2021"}, {"Feb 01, 2021", "Feb 02, 2021", "Feb 03, 2021"}},
        {"as SQL Server writes times", {"2021-01-04 10:00:00.000", "2021-01-04 11:00:00.000"},
         {"2021-01-04 12:00:00.000", "2021-01-04 13:00:00.000", "2021-01-04 14:00:00.000"}},
        // Months and quarters as spreadsheets, reports, statistical offices and databases write them.
        {"a spreadsheet's months, two-digit years", {"Nov-99", "Dec-99"}, {"Jan-00", "Feb-00", "Mar-00"}},
        {"month names with a dash", {"Nov-1999", "Dec-1999"}, {"Jan-2000", "Feb-2000", "Mar-2000"}},
        {"year, dash, month name", {"1999-Nov", "1999-Dec"}, {"2000-Jan", "2000-Feb", "2000-Mar"}},
        {"month, then year", {"11/2020", "12/2020"}, {"01/2021", "02/2021", "03/2021"}},
        {"months without a leading zero", {"9-2020", "10-2020"}, {"11-2020", "12-2020", "01-2021"}},
        {"months as statistical offices write them", {"2020M11", "2020M12"}, {"2021M01", "2021M02", "2021M03"}},
        {"quarter, then year", {"Q3 1959", "Q4 1959"}, {"Q1 1960", "Q2 1960", "Q3 1960"}},
        {"quarter, dash, year", {"Q4-1959", "Q1-1960"}, {"Q2-1960", "Q3-1960", "Q4-1960"}},
        {"days without separators", {"20201230", "20201231"}, {"20210101", "20210102", "20210103"}},
        {"ISO weeks, into a year of 53", {"2020-W51", "2020-W52"}, {"2020-W53", "2021-W01", "2021-W02"}},
        {"ISO weeks without a dash", {"2014W51", "2014W52"}, {"2015W01", "2015W02", "2015W03"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DateTime> dates;
        for (const std::string& text : c.last) dates.push_back(*parseDateTime(text));
        EXPECT_EQ(continueDates(dates, 3), c.next);
    }
    // A fraction that is not whole seconds, a zone after a bare date or a space, no dates.
    for (const char* text : {"2021-01-04T10:00:00.5Z", "2021-01-04Z", "2021-01-04T10:00.000Z", "2021-01-04T10:00+15:00",
                             "2021-01-04T10:00+01:00x", "2021-01-04 10:00:00 UTC", "31-Feb-2021", "4 Janvier 2021",
                             "Jan 4 2021", "Jan 59", "13/2020", "2020M13", "Q5 1959", "20210230", "2021013", "2021-W53", "2021-W00", "2021-W1"})
        EXPECT_FALSE(parseDateTime(text)) << text;
    // Trading days (four weeks of weekdays ending on a Thursday) step over the weekend.
    std::vector<DateTime> weekdays;
    for (long long day = daysFromCivil(2008, 9, 22); weekdays.size() < 24; ++day) {
        DateTime d;
        civilFromDays(day, d.year, d.month, d.day);
        if (((day + 4) % 7 + 7) % 7 % 6 != 0) weekdays.push_back(d);  // not Saturday (6) or Sunday (0)
    }
    ASSERT_EQ(formatDateTime(weekdays.back()), "2008-10-23");
    EXPECT_EQ(continueDates(weekdays, 3), (std::vector<std::string>{"2008-10-24", "2008-10-27", "2008-10-28"}));
}

}  // namespace
}  // namespace rnnkit::forecast
