// The classical forecasters (exponential smoothing, theta, ARIMA, naive, seasonal naive) and the
// seasonal decomposition, on series whose right forecasts are known by construction.
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "forecast/arima_forecaster.h"
#include "forecast/classical_forecaster.h"
#include "forecast/exponential_smoothing.h"
#include "forecast/forecast_error.h"
#include "forecast/seasonal_decomposition.h"
#include "forecast/theta_method.h"
#include "forecast_test_support.h"

namespace rnnkit::forecast {
namespace {

struct Maker {
    const char* key;
    std::function<std::unique_ptr<ClassicalForecaster>()> make;
};

const std::vector<Maker>& allForecasters() {
    static const std::vector<Maker> makers = {
        {"ets", makeExponentialSmoothing}, {"theta", makeTheta},           {"arima", makeArima},
        {"naive", makeNaive},              {"seasonal-naive", makeSeasonalNaive}};
    return makers;
}

std::vector<double> series(int n, const std::function<double(int)>& value) {
    std::vector<double> values;
    for (int t = 0; t < n; ++t) values.push_back(value(t));
    return values;
}

// A season shape of period m with mean 0 over a cycle and more than one harmonic.
double shape(int t, int m) {
    const double angle = 2.0 * M_PI * (t % m) / m;
    return std::sin(angle) + 0.5 * std::cos(2.0 * angle);
}

std::vector<double> randomWalk(int n, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double level = 20.0;
    return series(n, [&](int) { return level += noise(generator); });
}

TEST(ClassicalForecasters, ConstantSeriesForecastTheConstantAtEveryStep) {
    for (const Maker& maker : allForecasters())
        for (int period : {1, 4, 12})
            for (double constant : {7.25, 0.0, -3.0}) {
                SCOPED_TRACE(std::string(maker.key) + " period " + std::to_string(period) + " value " + std::to_string(constant));
                const std::vector<double> values(60, constant);
                std::unique_ptr<ClassicalForecaster> forecaster = maker.make();
                EXPECT_EQ(forecaster->key(), maker.key);
                forecaster->fit(values, 48, period);
                const std::vector<double> forecasts = forecaster->forecastFromOrigins(values, 1, 60, 15);
                ASSERT_EQ(forecasts.size(), 59u * 15u);
                for (double forecast : forecasts) ASSERT_NEAR(forecast, constant, 1e-9);
            }
}

TEST(ClassicalForecasters, NoiselessLineEtsAndThetaFollowIt) {
    for (double slope : {0.5, -2.0}) {
        SCOPED_TRACE(slope);
        const std::vector<double> values = series(80, [&](int t) { return 3.0 + slope * t; });
        ExponentialSmoothing ets;
        ets.fit(values, 60, 1);
        EXPECT_EQ(ets.model().trend, EtsTrend::Additive) << ets.name();
        ThetaMethod theta;
        theta.fit(values, 60, 1);
        // Half the slope, as classical theta drifts, lags a line; its one-step errors fit the whole.
        EXPECT_NEAR(theta.driftWeight(), 1.0, 1e-3);
        EXPECT_EQ(theta.name(), "theta(w=1.00)");
        const std::vector<double> etsForecasts = ets.forecastFromOrigins(values, 60, 80, 12);
        const std::vector<double> thetaForecasts = theta.forecastFromOrigins(values, 60, 80, 12);
        for (int o = 60; o < 80; ++o)
            for (int h = 1; h <= 12; ++h) {
                const std::size_t k = static_cast<std::size_t>((o - 60) * 12 + h - 1);
                EXPECT_NEAR(etsForecasts[k], 3.0 + slope * (o - 1 + h), 1e-6);
                EXPECT_NEAR(thetaForecasts[k], 3.0 + slope * (o - 1 + h), 2e-3 * std::fabs(slope) * h);
            }
    }
}

TEST(ClassicalForecasters, NoiselessSeasonRecoveredAndForecastExactly) {
    struct Case {
        int period;
        double slope;
        bool multiplicative;
        double tolerance;  // of index and forecast, relative to the level
    };
    const std::vector<Case> cases = {
        {4, 0.0, false, 1e-9},  {12, 0.0, false, 1e-9}, {48, 0.0, false, 1e-9}, {4, 0.3, false, 1e-6}, {12, 0.3, false, 1e-6},
        {48, 0.3, false, 1e-6}, {4, 0.3, true, 1e-3},   {12, 0.3, true, 1e-3},  {48, 0.3, true, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + (c.multiplicative ? " multiplicative" : " additive") + " slope " +
                     std::to_string(c.slope));
        const int m = c.period;
        const int fitEnd = 8 * m, n = 10 * m;
        const auto level = [&](int t) { return 50.0 + c.slope * t; };
        const auto truth = [&](int t) {
            return c.multiplicative ? level(t) * (1.0 + 0.3 * shape(t, m)) : level(t) + 5.0 * shape(t, m);
        };
        const std::vector<double> values = series(n, truth);

        const SeasonalDecomposition decomposition = SeasonalDecomposition::fit(values, fitEnd, m);
        ASSERT_TRUE(decomposition.seasonal());
        EXPECT_EQ(decomposition.multiplicative, c.multiplicative);
        for (int t = 0; t < 2 * m; ++t) {
            const double index = c.multiplicative ? 1.0 + 0.3 * shape(t, m) : 5.0 * shape(t, m);
            EXPECT_NEAR(decomposition.index(t), index, c.tolerance * (c.multiplicative ? 1.0 : 50.0));
            EXPECT_NEAR(decomposition.restore(decomposition.adjust(values[t], t), t), values[t], 1e-9 * values[t]);
        }

        ExponentialSmoothing ets;
        ets.fit(values, fitEnd, m);
        const bool stateSeason = m <= ExponentialSmoothing::kLongestStateSeason;
        EXPECT_EQ(ets.model().season != EtsSeason::None, stateSeason) << ets.name();
        EXPECT_EQ(ets.adjustment().seasonal(), !stateSeason) << ets.name();
        const std::vector<double> forecasts = ets.forecastFromOrigins(values, fitEnd, fitEnd + 1, 2 * m);
        for (int h = 1; h <= 2 * m; ++h)
            EXPECT_NEAR(forecasts[static_cast<std::size_t>(h - 1)], truth(fitEnd - 1 + h), c.tolerance * level(fitEnd + h)) << h;

        // Without a trend the season is all there is: repeating it, or smoothing the flat
        // remainder (theta), is exact.
        if (c.slope == 0.0) {
            for (const Maker& maker : allForecasters()) {
                if (std::string(maker.key) != "seasonal-naive" && std::string(maker.key) != "theta") continue;
                SCOPED_TRACE(maker.key);
                std::unique_ptr<ClassicalForecaster> forecaster = maker.make();
                forecaster->fit(values, fitEnd, m);
                const std::vector<double> rows = forecaster->forecastFromOrigins(values, fitEnd, n, 2 * m + 1);
                for (std::size_t k = 0; k < rows.size(); ++k) {
                    const int target = fitEnd + static_cast<int>(k) / (2 * m + 1) + static_cast<int>(k) % (2 * m + 1);
                    ASSERT_NEAR(rows[k], truth(target), 1e-9 * 50.0) << k;
                }
            }
        }
    }
}

TEST(ClassicalForecasters, ParametersStayFixedWhileTheStateFollowsNewValues) {
    // A wandering seasonal series that jumps up by 40 after the fit part.
    const int fitEnd = 120, n = 200, shift = 150;
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, 0.5);
    double level = 30.0;
    const std::vector<double> values =
        series(n, [&](int t) { return (level += noise(generator)) + 4.0 * shape(t, 12) + noise(generator); });
    std::vector<double> shifted = values;
    for (int t = shift; t < n; ++t) shifted[static_cast<std::size_t>(t)] += 40.0;
    for (const Maker& maker : allForecasters()) {
        SCOPED_TRACE(maker.key);
        std::unique_ptr<ClassicalForecaster> forecaster = maker.make();
        forecaster->fit(values, fitEnd, 12);
        const std::string name = forecaster->name();
        const std::vector<double> original = forecaster->forecastFromOrigins(values, fitEnd, n, 6);
        const std::vector<double> moved = forecaster->forecastFromOrigins(shifted, fitEnd, n, 6);
        EXPECT_EQ(forecaster->name(), name);
        for (int o = fitEnd; o < n; ++o) {
            const std::size_t row = static_cast<std::size_t>(o - fitEnd) * 6;
            // Up to the jump only values before the origin count; after it the state moves towards the new values.
            if (o <= shift) {
                for (int h = 0; h < 6; ++h) ASSERT_EQ(moved[row + h], original[row + h]) << o;
            } else {
                for (int h = 0; h < 6; ++h) ASSERT_GE(moved[row + h] - original[row + h], 0.0) << o;
            }
            const std::vector<double> single = forecaster->forecastFromOrigins(shifted, o, o + 1, 6);
            for (int h = 0; h < 6; ++h) ASSERT_EQ(single[static_cast<std::size_t>(h)], moved[row + h]) << o;
        }
        // Fifty values after the jump: the naive forecasts have taken it whole, the smoothed ones in good part.
        const std::size_t last = moved.size() - 6;
        for (int h = 0; h < 6; ++h) {
            const double followed = moved[last + h] - original[last + h];
            if (std::string(maker.key).find("naive") != std::string::npos) {
                EXPECT_NEAR(followed, 40.0, 1e-9);
            } else {
                EXPECT_GT(followed, 10.0);
                EXPECT_LT(followed, 46.0);
            }
        }
    }
}

TEST(ClassicalForecasters, NoisySeriesGiveFiniteForecastsAndEtsBeatsTheMean) {
    struct Case {
        const char* name;
        std::vector<double> values;
    };
    std::mt19937 generator(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    double state = 0.0;
    std::vector<Case> cases = {
        {"random walk", randomWalk(400, 3)},
        {"ar(1) 0.8", series(400, [&](int) { return 10.0 + (state = 0.8 * state + noise(generator)); })},
        {"random walk with gaps", randomWalk(400, 5)},
    };
    for (int t : {17, 18, 200, 333}) cases[2].values[static_cast<std::size_t>(t)] = NAN;
    const int fitEnd = 300, n = 400;
    for (const Case& c : cases) {
        double mean = 0.0, count = 0.0;
        for (int t = 0; t < fitEnd; ++t)
            if (std::isfinite(c.values[static_cast<std::size_t>(t)])) {
                mean += c.values[static_cast<std::size_t>(t)];
                count += 1.0;
            }
        mean /= count;
        for (const Maker& maker : allForecasters())
            for (int period : {1, 12}) {
                SCOPED_TRACE(std::string(c.name) + " " + maker.key + " period " + std::to_string(period));
                std::unique_ptr<ClassicalForecaster> forecaster = maker.make();
                forecaster->fit(c.values, fitEnd, period);
                const std::vector<double> forecasts = forecaster->forecastFromOrigins(c.values, 1, n, 3);
                for (double forecast : forecasts) ASSERT_TRUE(std::isfinite(forecast));
                if (std::string(maker.key) != "ets") continue;
                double modelSquares = 0.0, meanSquares = 0.0;
                for (int o = fitEnd; o < n; ++o) {
                    const double actual = c.values[static_cast<std::size_t>(o)];
                    if (!std::isfinite(actual)) continue;
                    const double error = forecasts[static_cast<std::size_t>(o - 1) * 3] - actual;
                    modelSquares += error * error;
                    meanSquares += (mean - actual) * (mean - actual);
                }
                EXPECT_LT(modelSquares, 0.8 * meanSquares) << forecaster->name();
            }
    }
}

// The error form follows how the noise scales: noise in proportion to a level that grows
// twentyfold is relative (multiplicative errors), noise of one size is additive, and a series
// that reaches zero or below has no relative errors at all.
TEST(ClassicalForecasters, EtsErrorFormFollowsHowTheNoiseScales) {
    struct Case {
        const char* name;
        double start, growth, relativeNoise, absoluteNoise;
        bool multiplicativeError;
    };
    const Case cases[] = {
        {"relative noise", 10.0, 0.02, 0.05, 0.0, true},
        {"absolute noise", 10.0, 0.02, 0.0, 2.0, false},
        {"through zero", -5.0, 0.0, 0.0, 2.0, false},
    };
    const int n = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 generator(17);
        std::normal_distribution<double> noise(0.0, 1.0);
        const std::vector<double> values = series(n, [&](int t) {
            const double level = c.growth > 0.0 ? c.start * std::exp(c.growth * t) : c.start + 0.06 * t;
            return level * (1.0 + c.relativeNoise * noise(generator)) + c.absoluteNoise * noise(generator);
        });
        ExponentialSmoothing ets;
        ets.fit(values, n, 1);
        EXPECT_EQ(ets.model().multiplicativeError, c.multiplicativeError) << ets.name();
        EXPECT_EQ(ets.name().substr(0, 6), c.multiplicativeError ? "ets(M," : "ets(A,");
        // The intervals ask the same of the series' changes.
        EXPECT_EQ(changesGrowWithLevel(values, n), c.multiplicativeError);
        const std::vector<double> forecasts = ets.forecastFromOrigins(values, n - 1, n, 6);
        for (double forecast : forecasts) EXPECT_TRUE(std::isfinite(forecast));
    }
}

TEST(ClassicalSeasonalDecomposition, SeasonTestRejectsNoiseTrendsAndShortSeries) {
    std::mt19937 generator(23);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int period : {4, 12, 48, 365}) {
        SCOPED_TRACE(period);
        const int n = std::max(1000, 6 * period);
        const std::vector<double> whiteNoise = series(n, [&](int) { return 5.0 + noise(generator); });
        const std::vector<double> line = series(n, [](int t) { return 1.0 + 0.01 * t; });
        const std::vector<double> seasonal =
            series(n, [&](int t) { return 5.0 + 3.0 * shape(t, period) + 0.5 * noise(generator); });
        EXPECT_FALSE(SeasonalDecomposition::fit(whiteNoise, n, period).seasonal());
        EXPECT_FALSE(SeasonalDecomposition::fit(line, n, period).seasonal());
        // A random walk wanders slowly: no season, however high its autocorrelation.
        double level = 100.0;
        const std::vector<double> walk = series(n, [&](int) { return level += noise(generator); });
        EXPECT_FALSE(SeasonalDecomposition::fit(walk, n, period).seasonal());
        EXPECT_TRUE(SeasonalDecomposition::fit(seasonal, n, period).seasonal());
        // The strength that decides a seasonal difference: high for the season, low otherwise.
        EXPECT_GT(seasonalStrength(seasonal, n, period), 0.9);
        EXPECT_LT(seasonalStrength(whiteNoise, n, period), 0.64);
        EXPECT_EQ(seasonalStrength(line, n, period), 0.0);
        EXPECT_EQ(seasonalStrength(seasonal, 2 * period - 1, period), 0.0);
        // Below 2 full seasons there is no season to find, and nothing is adjusted.
        const SeasonalDecomposition tooShort = SeasonalDecomposition::fit(seasonal, 2 * period - 1, period);
        EXPECT_FALSE(tooShort.seasonal());
        EXPECT_EQ(tooShort.adjust(seasonal[3], 3), seasonal[3]);
    }
    EXPECT_FALSE(SeasonalDecomposition::fit(series(100, [](int t) { return t % 2; }), 100, 1).seasonal());
}

TEST(ClassicalSeasonalDecomposition, StrengthCountsASeasonThatDriftsAsSeason) {
    // A season whose peak moves by half a cycle over eighteen: at any time plainly there, but
    // one index per position for the whole span averages it away (0.4 that way), and a
    // seasonal difference would be refused where R's auto.arima takes one.
    for (int period : {4, 12}) {
        SCOPED_TRACE(period);
        std::mt19937 generator(5);
        std::normal_distribution<double> noise(0.0, 0.5);
        const int n = 18 * period;
        const std::vector<double> drifting = series(n, [&](int t) {
            return 10.0 + 0.05 * t + 2.0 * std::sin(2.0 * M_PI * (t % period) / period + M_PI * t / n) + noise(generator);
        });
        EXPECT_GT(seasonalStrength(drifting, n, period), 0.85);
    }
}

TEST(ClassicalSeasonalDecomposition, ASmoothLongSeasonIsFoundOverAFewCycles) {
    // Three and a half years of weeks (or weeks of hours) swinging by four times the
    // noise, a year of 52.18 weeks: plain to see, yet its autocorrelation at lag m alone could
    // not clear a bound that sums every shorter lag's. Series without a season stay without.
    for (int period : {52, 168}) {
        SCOPED_TRACE(period);
        const int n = period * 7 / 2;
        const double cycle = period == 52 ? 52.18 : period;
        int found = 0, spurious = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            std::mt19937 generator(seed);
            std::normal_distribution<double> noise(0.0, 1.0);
            const std::vector<double> seasonal =
                series(n, [&](int t) { return 200.0 + 0.1 * t + 4.0 * std::sin(2.0 * M_PI * t / cycle) + noise(generator); });
            found += SeasonalDecomposition::fit(seasonal, n, period).seasonal();
            const std::vector<double> whiteNoise = series(n, [&](int) { return 5.0 + noise(generator); });
            double level = 100.0, wander = 0.0;
            const std::vector<double> walk = series(n, [&](int) { return level += noise(generator); });
            const std::vector<double> persistent = series(n, [&](int) { return 50.0 + (wander = 0.9 * wander + noise(generator)); });
            for (const std::vector<double>* without : {&whiteNoise, &walk, &persistent})
                spurious += SeasonalDecomposition::fit(*without, n, period).seasonal();
        }
        EXPECT_EQ(found, 20);
        EXPECT_LE(spurious, 1);  // of 60: a 5% test may pass a few by chance, this one rarely does
        // Without noise each position repeats itself exactly: nothing within, all between.
        const std::vector<double> exact = series(3 * period, [&](int t) { return 40.0 + 3.0 * shape(t, period); });
        EXPECT_TRUE(SeasonalDecomposition::fit(exact, 3 * period, period).seasonal());
    }
}

TEST(ClassicalSeasonalDecomposition, LongSeasonsRecoveredFromTwoFullCycles) {
    // Whether or not two cycles convince the test, the indices are the season's.
    for (int period : {48, 336, 365})
        for (bool multiplicative : {false, true}) {
            SCOPED_TRACE(std::to_string(period) + (multiplicative ? " multiplicative" : " additive"));
            const std::vector<double> values = series(2 * period, [&](int t) {
                return multiplicative ? 40.0 * (1.0 + 0.5 * shape(t, period)) : 40.0 + 3.0 * shape(t, period);
            });
            const SeasonalDecomposition decomposition = SeasonalDecomposition::fit(
                values, 2 * period, period,
                multiplicative ? SeasonalDecomposition::Form::Multiplicative : SeasonalDecomposition::Form::Additive);
            EXPECT_EQ(decomposition.multiplicative, multiplicative);
            ASSERT_EQ(decomposition.indices().size(), static_cast<std::size_t>(period));
            for (int p = 0; p < period; ++p)
                ASSERT_NEAR(decomposition.indices()[static_cast<std::size_t>(p)],
                            multiplicative ? 1.0 + 0.5 * shape(p, period) : 3.0 * shape(p, period), 1e-9)
                    << p;
        }
}


TEST(ClassicalSeasonalDecomposition, WeeklyYearFollowsTheNewestYearsAsTheCalendarSlides) {
    // 40 years of weeks with a season of 365.25 / 7 weeks: at period 52 its peak slides by more
    // than seven weeks over the series. The indices must match the newest year's season, not an
    // average over decades that is smeared and out of phase there.
    const double year = 365.25 / 7.0;
    const int n = 40 * kWeeksInYear;
    const auto season = [&](int t) { return 5.0 * std::sin(2.0 * M_PI * t / year); };
    const std::vector<double> values = series(n, [&](int t) { return 300.0 + 0.02 * t + season(t); });
    const SeasonalDecomposition decomposition =
        SeasonalDecomposition::fit(values, n, kWeeksInYear, SeasonalDecomposition::Form::Additive);
    ASSERT_TRUE(decomposition.seasonal());
    double worst = 0.0;
    for (int t = n - kWeeksInYear; t < n; ++t) worst = std::max(worst, std::fabs(decomposition.index(t) - season(t)));
    EXPECT_LT(worst, 1.0);  // of a swing of 5 either way
}
TEST(ClassicalForecasters, MultiplicativeSeasonRecoversAfterValuesTurnNonPositive) {
    const int m = 12, fitEnd = 120, n = 240;
    std::mt19937 generator(31);
    std::normal_distribution<double> noise(0.0, 0.02);
    const auto truth = [&](int t) { return (20.0 + 0.5 * t) * (1.0 + 0.4 * shape(t, m)); };
    std::vector<double> values = series(n, [&](int t) { return truth(t) * (1.0 + noise(generator)); });
    for (int t = 130; t < 160; ++t) values[static_cast<std::size_t>(t)] = t < 145 ? 0.0 : -500.0;
    ExponentialSmoothing ets;
    ets.fit(values, fitEnd, m);
    EXPECT_EQ(ets.model().season, EtsSeason::Multiplicative) << ets.name();
    const std::vector<double> forecasts = ets.forecastFromOrigins(values, 1, n, m);
    for (double forecast : forecasts) ASSERT_TRUE(std::isfinite(forecast));
    // Eighty values after the stretch the forecasts have come back near the series.
    for (int h = 1; h <= m; ++h)
        EXPECT_NEAR(forecasts[forecasts.size() - m + h - 1], truth(n - 2 + h), truth(n - 2 + h) / 3.0) << h;

    // The ARIMA on logarithms takes the values it cannot log as gaps, and comes back the same way.
    ArimaForecaster arima;
    arima.fit(values, fitEnd, m);
    EXPECT_TRUE(arima.onLogarithms()) << arima.name();
    const std::vector<double> paths = arima.forecastFromOrigins(values, 1, n, m);
    for (double forecast : paths) ASSERT_TRUE(std::isfinite(forecast));
    for (int h = 1; h <= m; ++h) EXPECT_NEAR(paths[paths.size() - m + h - 1], truth(n - 2 + h), truth(n - 2 + h) / 3.0) << h;
}

TEST(ClassicalArima, DifferencesOrdersAndForecastsFollowTheProcess) {
    std::mt19937 generator(21);
    std::normal_distribution<double> noise(0.0, 1.0);
    double state = 0.0;
    const std::vector<double> ar = series(600, [&](int) { return 30.0 + (state = 0.5 * state + noise(generator)); });
    double level = 0.0;
    const std::vector<double> drifting = series(600, [&](int) { return level += 0.5 + noise(generator); });
    const std::vector<double> white = series(600, [&](int) { return 5.0 + noise(generator); });

    // Stationary series pass the KPSS test, a random walk fails it.
    EXPECT_LT(kpssStatistic(white), 0.463);
    EXPECT_LT(kpssStatistic(ar), 0.463);
    EXPECT_GT(kpssStatistic(randomWalk(600, 4)), 0.463);

    ArimaForecaster model;
    model.fit(ar, 500, 1);
    EXPECT_EQ(model.differences(), 0) << model.name();
    ASSERT_FALSE(model.ar().empty()) << model.name();
    // From the last origin the forecast decays from the last value towards the mean.
    const std::vector<double> path = model.forecastFromOrigins(ar, 600, 601, 40);
    EXPECT_NEAR(path.back(), model.constant(), 0.05 * std::fabs(ar[599] - model.constant()) + 1e-6) << model.name();
    EXPECT_NEAR(model.constant(), 30.0, 0.5);

    // A random walk with drift is differenced, and its forecasts climb by the drift.
    model.fit(drifting, 500, 1);
    EXPECT_GE(model.differences(), 1) << model.name();
    const std::vector<double> ahead = model.forecastFromOrigins(drifting, 600, 601, 20);
    EXPECT_NEAR((ahead[19] - ahead[0]) / 19.0, 0.5, 0.25) << model.name();
}

TEST(ClassicalArima, ShortSeasonsGetSeasonalTermsLongOnesTheDecomposition) {
    // A trend, a season and noise: short seasons are differenced seasonally and modelled, a
    // season of 48 steps is adjusted away; either way the forecasts two seasons ahead follow it.
    std::mt19937 generator(5);
    std::normal_distribution<double> noise(0.0, 0.5);
    for (int m : {4, 12, 48}) {
        SCOPED_TRACE(m);
        const int fitEnd = 16 * m, n = 20 * m;
        const auto truth = [&](int t) { return 50.0 + 0.3 * t / m + 5.0 * shape(t, m); };
        const std::vector<double> values = series(n, [&](int t) { return truth(t) + noise(generator); });
        ArimaForecaster model;
        model.fit(values, fitEnd, m);
        const bool terms = m <= 24;
        EXPECT_EQ(model.seasonalPeriod(), terms ? m : 1) << model.name();
        EXPECT_EQ(model.seasonalDifferences(), terms ? 1 : 0) << model.name();
        EXPECT_EQ(model.name().find("[" + std::to_string(m) + "]") != std::string::npos, terms) << model.name();
        EXPECT_FALSE(model.onLogarithms()) << model.name();
        const std::vector<double> path = model.forecastFromOrigins(values, fitEnd, fitEnd + 1, 2 * m);
        double squares = 0.0;
        for (int h = 1; h <= 2 * m; ++h) squares += std::pow(path[static_cast<std::size_t>(h - 1)] - truth(fitEnd - 1 + h), 2);
        EXPECT_LT(std::sqrt(squares / (2 * m)), 1.0) << model.name();
    }
    // A swing that grows with the level: modelled on the logarithms, the forecasts two seasons
    // ahead keep growing with it.
    {
        const int m = 12, fitEnd = 16 * m, n = 20 * m;
        const auto truth = [&](int t) { return (20.0 + 0.5 * t) * (1.0 + 0.4 * shape(t, m)); };
        std::normal_distribution<double> relative(0.0, 0.01);
        const std::vector<double> values = series(n, [&](int t) { return truth(t) * (1.0 + relative(generator)); });
        ArimaForecaster model;
        model.fit(values, fitEnd, m);
        EXPECT_TRUE(model.onLogarithms()) << model.name();
        EXPECT_NE(model.name().find(" on logarithms"), std::string::npos) << model.name();
        const std::vector<double> path = model.forecastFromOrigins(values, fitEnd, fitEnd + 1, 2 * m);
        for (int h = 1; h <= 2 * m; ++h)
            EXPECT_NEAR(path[static_cast<std::size_t>(h - 1)], truth(fitEnd - 1 + h), 0.04 * truth(fitEnd - 1 + h)) << h;
    }
    // Too little history for seasonal terms: the decomposition again.
    const std::vector<double> shortSeries = series(40, [](int t) { return 10.0 + 3.0 * shape(t, 12); });
    ArimaForecaster model;
    model.fit(shortSeries, 40, 12);
    EXPECT_EQ(model.seasonalPeriod(), 1) << model.name();
}

TEST(ClassicalArima, StationarityByPartialAutocorrelations) {
    struct Case {
        std::vector<double> a;
        bool stationary;
    };
    const std::vector<Case> cases = {
        {{}, true},          {{0.5}, true},       {{-0.99}, true},      {{1.0}, false},      {{1.2, -0.3}, true},
        {{1.2, 0.3}, false}, {{0.0, 0.9}, true},  {{0.0, 1.1}, false},  {{0.5, 0.2, 0.1}, true}, {{NAN}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isStationary(c.a), c.stationary) << (c.a.empty() ? 0.0 : c.a[0]);
}

TEST(ClassicalForecasters, NearlyConstantRuleAndRefusedArguments) {
    struct Case {
        std::vector<double> values;
        bool constant;
    };
    const std::vector<Case> cases = {
        {{4.0, 4.0, 4.0}, true},    {{0.0, 0.0}, true},     {{1e6, 1e6 + 1e-4}, true},
        {{1e6, 1e6 + 1e-2}, false}, {{0.0, 1e-300}, false}, {{2.0, NAN, 2.0, INFINITY}, true},
        {{NAN, NAN}, true},         {{-1.0, 1.0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isNearlyConstant(c.values, 0, static_cast<int>(c.values.size())), c.constant) << c.values[1];
    const std::vector<double> values(20, 1.0);
    for (const Maker& maker : allForecasters()) {
        SCOPED_TRACE(maker.key);
        std::unique_ptr<ClassicalForecaster> forecaster = maker.make();
        EXPECT_THROW(forecaster->forecastFromOrigins(values, 1, 2, 1), ForecastError);
        EXPECT_THROW(forecaster->fit(values, 0, 1), ForecastError);
        EXPECT_THROW(forecaster->fit(values, 21, 1), ForecastError);
        EXPECT_THROW(forecaster->fit(values, 10, 0), ForecastError);
        EXPECT_THROW(forecaster->fit(std::vector<double>(5, NAN), 5, 1), ForecastError);
        forecaster->fit(values, 10, 1);
        EXPECT_THROW(forecaster->forecastFromOrigins(values, 0, 2, 1), ForecastError);
        EXPECT_THROW(forecaster->forecastFromOrigins(values, 3, 2, 1), ForecastError);
        EXPECT_THROW(forecaster->forecastFromOrigins(values, 1, 22, 1), ForecastError);
        EXPECT_EQ(forecaster->forecastFromOrigins(values, 20, 21, 3).size(), 3u);  // past the last value
        EXPECT_THROW(forecaster->forecastFromOrigins(values, 1, 2, 0), ForecastError);
    }
}

}  // namespace
}  // namespace rnnkit::forecast
