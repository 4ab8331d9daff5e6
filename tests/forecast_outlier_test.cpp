// Spikes: found where one value leaves a series and comes straight back, replaced by what the
// series around it gives, and never found where the change is the series' own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "forecast/exponential_smoothing.h"
#include "forecast/forecaster.h"
#include "forecast/outlier_cleaning.h"

namespace rnnkit::forecast {
namespace {

// Monthly: a rising level, a season that grows with it, and a little noise.
std::vector<double> monthly(int n, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> values;
    for (int t = 0; t < n; ++t)
        values.push_back((200.0 + 0.5 * t) * (1.0 + 0.1 * std::sin(2.0 * M_PI * t / 12.0)) + 2.0 * noise(random));
    return values;
}

TEST(OutlierCleaning, FindsASpikeAndReplacesItWithWhatTheSeriesGives) {
    std::vector<double> values = monthly(120, 3);
    const double truth = values[70];
    values[70] = 2000.0;
    const std::vector<OutlierReplacement> found = findOutliers(values, 120, 12);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].index, 70);
    EXPECT_NEAR(found[0].value, truth, 10.0);
    // A dip as well as a rise, on a series that crosses zero (no logarithms there).
    std::vector<double> crossing = monthly(120, 4);
    for (double& value : crossing) value -= 230.0;
    crossing[40] = -900.0;
    const std::vector<OutlierReplacement> dip = findOutliers(crossing, 120, 12);
    ASSERT_EQ(dip.size(), 1u);
    EXPECT_EQ(dip[0].index, 40);
    // Only the fit part is looked at.
    EXPECT_TRUE(findOutliers(values, 70, 12).empty());
}

TEST(OutlierCleaning, LeavesTheSeriesOwnChangesAlone) {
    std::mt19937 random(9);
    std::normal_distribution<double> step(0.0, 1.0);
    struct Case {
        const char* what;
        std::vector<double> values;
        int period;
    };
    std::vector<Case> cases;
    {
        std::vector<double> walk = {100.0};  // a random walk: its big steps do not come straight back
        for (int t = 1; t < 3000; ++t) walk.push_back(walk.back() + step(random));
        cases.push_back({"random walk", walk, 1});
    }
    {
        std::vector<double> shift = monthly(120, 5);  // a new level that stays
        for (int t = 60; t < 120; ++t) shift[static_cast<std::size_t>(t)] += 400.0;
        cases.push_back({"level shift", shift, 12});
    }
    {
        std::vector<double> last = monthly(120, 6);  // the newest value may start a new level
        last.back() = 2000.0;
        cases.push_back({"newest value", last, 12});
    }
    {
        std::vector<double> counts;  // intermittent demand: the spikes are the sales
        for (int t = 0; t < 300; ++t) counts.push_back(t % 17 == 5 ? 45.0 : (t % 10 < 3 ? 0.0 : 1.0 + t % 4));
        cases.push_back({"intermittent counts", counts, 7});
    }
    cases.push_back({"seasonal series", monthly(240, 7), 12});
    // Noise of one size on a slow wave with troughs near 20: small values move far in logarithms.
    for (int draw = 0; draw < 10; ++draw) {
        std::vector<double> wave;
        for (int t = 0; t < 400; ++t) wave.push_back(60.0 + 40.0 * std::sin(t / 20.0) + 3.0 * step(random));
        cases.push_back({"additive noise at troughs", wave, 1});
    }
    for (const Case& c : cases) EXPECT_TRUE(findOutliers(c.values, static_cast<int>(c.values.size()), c.period).empty()) << c.what;
}

TEST(OutlierCleaning, TheModelBasedForecastersFitPastASpikeAndSaySo) {
    const std::vector<double> clean = monthly(120, 3);
    std::vector<double> spiked = clean;
    spiked[70] = 2000.0;
    const auto forecast = [](ClassicalForecaster& forecaster, const std::vector<double>& values) {
        forecaster.fit(values, 120, 12);
        return forecaster.forecastFromOrigins(values, 120, 121, 12);
    };
    std::unique_ptr<ClassicalForecaster> plain = makeExponentialSmoothing(), cleaned = makeForecaster("ets");
    const std::vector<double> expected = forecast(*plain, clean), bent = forecast(*plain, spiked),
                              got = forecast(*cleaned, spiked);
    double offCleaned = 0.0, offPlain = 0.0;
    for (int step = 0; step < 12; ++step) {
        offCleaned = std::max(offCleaned, std::fabs(got[step] - expected[step]));
        offPlain = std::max(offPlain, std::fabs(bent[step] - expected[step]));
    }
    EXPECT_LT(offCleaned, 10.0);
    EXPECT_GT(offPlain, 3.0 * offCleaned);
    EXPECT_NE(cleaned->name().find("(1 spike replaced)"), std::string::npos) << cleaned->name();
    // The baselines stay as they are: the naive forecast repeats the last value it is given.
    std::unique_ptr<ClassicalForecaster> naive = makeForecaster("naive");
    naive->fit(spiked, 71, 12);
    EXPECT_EQ(naive->forecastFromOrigins(spiked, 71, 72, 1)[0], 2000.0);
}

}  // namespace
}  // namespace rnnkit::forecast
