// How a model combines its forecasters: the trimmed mean of every model-based one unless a smaller
// set is clearly better on the validation backtest, and intervals that never narrow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "forecast/evaluation.h"
#include "forecast/forecast_combination.h"

namespace rnnkit::forecast {
namespace {

constexpr int kHorizon = 6;

// A flat series of noise and a backtest whose forecasters miss every target by their own
// noise of the given size (0: exact) plus an error all of them share, from 40 origins.
struct Fixture {
    std::vector<double> values;
    Backtest backtest;

    explicit Fixture(const std::map<std::string, double>& noise, double shared = 0.0, int horizon = kHorizon) {
        std::mt19937 random(5);
        std::normal_distribution<double> normal;
        const int length = std::max(200, 190 + horizon);
        for (int t = 0; t < length; ++t) values.push_back(10.0 + normal(random));
        backtest.targetEnd = length;
        std::vector<double> common;
        for (int t = 0; t < length + horizon; ++t) common.push_back(shared * normal(random));
        for (const auto& [key, size] : noise) {
            OriginPaths& paths = backtest.paths[key];
            paths.horizon = horizon;
            for (int origin = 150; origin < 190; ++origin) {
                paths.origins.push_back(origin);
                for (int step = 1; step <= horizon; ++step)
                    paths.values.push_back(values[static_cast<std::size_t>(origin + step - 1)] +
                                           common[static_cast<std::size_t>(origin + step - 1)] + size * normal(random));
            }
        }
    }
};

TEST(ForecastCombination, TakesTheTrimmedMeanOfEveryModelUnlessFewerAreClearlyBetter) {
    const std::vector<std::string> everyModel = {"ets", "linear-ar", "network", "theta"};
    struct Case {
        std::map<std::string, double> noise;
        std::vector<std::string> expected;
    } cases[] = {
        // Alike forecasters: their median, whichever did a little better; the naive ones never join it.
        {{{"network", 1.0}, {"ets", 1.0}, {"theta", 1.05}, {"linear-ar", 0.95}, {"naive", 1.5}, {"seasonal-naive", 1.5}},
         everyModel},
        // One far better than the others: it alone.
        {{{"network", 0.05}, {"ets", 3.0}, {"theta", 3.0}, {"linear-ar", 3.0}, {"naive", 3.0}}, {"network"}},
        {{{"network", 3.0}, {"ets", 3.0}, {"theta", 0.05}, {"linear-ar", 3.0}}, {"theta"}},
    };
    for (const Case& c : cases) {
        const Fixture fixture(c.noise);
        const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 100);
        // A part of one window trusts no lead: every model-based forecaster that may vote.
        const ForecastPlan noLead = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 1);
        ASSERT_EQ(plan.combination.size(), static_cast<std::size_t>(kHorizon));
        for (int step = 1; step <= kHorizon; ++step) {
            EXPECT_EQ(plan.forecastersOf(step), c.expected) << "step " << step;
            // A pick at steps 1 and 2 shares the forecast half and half with them.
            EXPECT_EQ(plan.blendOf(step),
                      c.expected == everyModel || step > 2 ? std::vector<std::string>() : noLead.forecastersOf(step))
                << "step " << step;
            EXPECT_TRUE(noLead.blendOf(step).empty());
        }
        // A validation part under 100 windows hands only the two nearest steps to fewer
        // forecasters; the far ones keep what a part of one window keeps.
        const ForecastPlan shortPart = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40);
        for (int step = 1; step <= kHorizon; ++step)
            EXPECT_EQ(shortPart.forecastersOf(step), step <= 2 ? c.expected : noLead.forecastersOf(step)) << "step " << step;
        ASSERT_EQ(plan.width80.size(), static_cast<std::size_t>(kHorizon));
        for (int step = 1; step <= kHorizon; ++step) {
            EXPECT_GT(plan.width95[step - 1], plan.width80[step - 1]);
            if (step > 1) {
                EXPECT_GE(plan.width80[step - 1], plan.width80[step - 2]);
            }
        }
    }
}

TEST(ForecastCombination, AForecasterThatRepeatsTheNaiveForecastLeavesTheMedian) {
    Fixture fixture({{"network", 1.0}, {"ets", 1.0}, {"theta", 1.0}, {"linear-ar", 1.0}, {"naive", 1.5}});
    // Theta a hair off the naive forecast (smoothing with alpha near 1): the last value again.
    OriginPaths& theta = fixture.backtest.paths.at("theta");
    theta = fixture.backtest.paths.at("naive");
    for (double& value : theta.values) value += 1e-3;
    const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40);
    for (int step = 1; step <= kHorizon; ++step)
        EXPECT_EQ(plan.forecastersOf(step), (std::vector<std::string>{"ets", "linear-ar", "network"})) << step;

    // On a random walk the others do no better than the last value: then it keeps its vote
    // (and, none beating the naive forecast, none loses its own).
    Fixture randomWalk({{"network", 3.0}, {"ets", 3.0}, {"theta", 1.0}, {"linear-ar", 3.0}, {"naive", 1.0}});
    randomWalk.backtest.paths.at("theta") = randomWalk.backtest.paths.at("naive");
    EXPECT_EQ(choosePlan(randomWalk.backtest, randomWalk.values, kHorizon, false, 40).forecastersOf(1),
              (std::vector<std::string>{"ets", "linear-ar", "network", "theta"}));

    // When every model-based forecaster repeats it, they stay: the plan is never the naive forecast alone.
    for (const char* key : {"network", "ets", "linear-ar"}) fixture.backtest.paths.at(key) = theta;
    EXPECT_EQ(choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40).forecastersOf(1),
              (std::vector<std::string>{"ets", "linear-ar", "network", "theta"}));
}

// Left out of the combination: a forecaster that loses to the naive forecast at steps 1 and 2,
// and one without a forecast at every validation origin (which would leave any set with it
// unknown). A validation part of one window trusts no lead, so what remains is combined.
TEST(ForecastCombination, OnlyForecastersThatBeatTheNaiveNearByAndForecastEverywhereVote) {
    const Fixture losing({{"network", 3.0}, {"linear-ar", 3.0}, {"ets", 0.5}, {"theta", 0.5}, {"arima", 0.5}, {"naive", 1.0}});
    const ForecastPlan plan = choosePlan(losing.backtest, losing.values, kHorizon, false, 1);
    for (int step = 1; step <= kHorizon; ++step)
        EXPECT_EQ(plan.forecastersOf(step), (std::vector<std::string>{"arima", "ets", "theta"})) << step;
    // When none beats it, none is left out.
    const Fixture noneBetter({{"network", 3.0}, {"ets", 3.0}, {"naive", 1.0}});
    EXPECT_EQ(choosePlan(noneBetter.backtest, noneBetter.values, kHorizon, false, 1).forecastersOf(1),
              (std::vector<std::string>{"ets", "network"}));

    Fixture gap({{"network", 1.0}, {"linear-ar", 0.9}, {"ets", 1.0}, {"theta", 1.0}, {"arima", 1.0}, {"naive", 3.0}});
    gap.backtest.paths.at("linear-ar").values.back() = std::numeric_limits<double>::quiet_NaN();
    const ForecastPlan withGap = choosePlan(gap.backtest, gap.values, kHorizon, false, 1);
    for (int step = 1; step <= kHorizon; ++step)
        EXPECT_EQ(withGap.forecastersOf(step), (std::vector<std::string>{"arima", "ets", "network", "theta"})) << step;
}

TEST(ForecastCombination, ALongerValidationPartTrustsASmallerLead) {
    // The network lacks the others' own errors: about a tenth less squared error than their
    // mean, which 40 windows cannot tell from luck and a hundred thousand can.
    const Fixture fixture({{"network", 0.0}, {"ets", 0.8}, {"theta", 0.8}, {"linear-ar", 0.8}}, 1.0);
    const std::vector<std::string> everyModel = {"ets", "linear-ar", "network", "theta"};
    EXPECT_EQ(choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40).forecastersOf(1), everyModel);
    EXPECT_EQ(choosePlan(fixture.backtest, fixture.values, kHorizon, false, 100000).forecastersOf(1),
              std::vector<std::string>{"network"});
}

TEST(ForecastCombination, FarStepsAreJudgedOverAWiderReachSoThePlanDoesNotFlicker) {
    // The network alone about as good as the trimmed mean of all five at every step: judged over
    // three steps each, the lead changed hands 17 times past step 32 by chance, and the forecast
    // with it.
    constexpr int kLong = 96;
    const Fixture fixture({{"network", 0.44}, {"ets", 1.0}, {"theta", 1.0}, {"linear-ar", 1.0}, {"arima", 1.0}}, 0.0, kLong);
    const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kLong, false, 100000);
    int changes = 0;
    for (int step = 33; step <= kLong; ++step) changes += plan.forecastersOf(step) != plan.forecastersOf(step - 1);
    EXPECT_LE(changes, 6);
}

TEST(ForecastCombination, IntervalsAreWidenedLessOnALongValidationPart) {
    // The same validation errors: a part of 40 windows may understate what follows, one of
    // 100 describes it closely, so its intervals are widened less.
    const Fixture fixture({{"network", 1.0}, {"ets", 1.0}, {"theta", 1.0}, {"linear-ar", 1.0}});
    const ForecastPlan shortPart = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40);
    const ForecastPlan longPart = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 100);
    ASSERT_EQ(shortPart.forecastersOf(1), longPart.forecastersOf(1));
    for (int step = 1; step <= kHorizon; ++step) {
        EXPECT_NEAR(shortPart.width80[step - 1] / longPart.width80[step - 1], 1.1, 1e-12) << step;
        EXPECT_NEAR(shortPart.width95[step - 1] / longPart.width95[step - 1], 1.4 / 1.2, 1e-12) << step;
    }
}

TEST(ForecastCombination, TheTrimmedMeanKeepsOneWildForecasterFromDraggingTheForecast) {
    // Four alike forecasters and one far off, on a validation part too short to drop any: all
    // five stay in the plan, and the combined path is the mean of the middle three, as close to
    // the targets as the good ones (the mean of all five would be off by a fifth of the wild one's error).
    const Fixture fixture({{"network", 1.0}, {"ets", 1.0}, {"theta", 1.0}, {"arima", 1.0}, {"linear-ar", 50.0}});
    const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 1);
    EXPECT_EQ(plan.rule, CombinationRule::TrimmedMean);
    const OriginPaths combined = combinedPaths(plan, fixture.backtest, -std::numeric_limits<double>::infinity());
    double squares = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < combined.origins.size(); ++k)
        for (int step = 1; step <= kHorizon; ++step) {
            const std::vector<std::string>& keys = plan.forecastersOf(step);
            ASSERT_EQ(keys.size(), 5u) << step;
            std::vector<double> forecasts;
            for (const std::string& key : keys) forecasts.push_back(fixture.backtest.paths.at(key).at(k, step));
            std::sort(forecasts.begin(), forecasts.end());
            EXPECT_EQ(combined.at(k, step), (forecasts[1] + forecasts[2] + forecasts[3]) / 3.0);
            const long long target = static_cast<long long>(combined.origins[k]) + step - 1;
            if (target < fixture.backtest.targetEnd) {
                squares += std::pow(combined.at(k, step) - fixture.values[static_cast<std::size_t>(target)], 2);
                ++count;
            }
        }
    EXPECT_LT(std::sqrt(squares / count), 1.0);
}

TEST(ForecastCombination, RulesCombineAndTravelThroughTheManifest) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CombinationRule rule;
        std::vector<double> forecasts;
        double expected;
    } cases[] = {
        {CombinationRule::Mean, {1.0, 2.0, 9.0}, 4.0},   {CombinationRule::Median, {9.0, 1.0, 2.0}, 2.0},
        {CombinationRule::Median, {4.0, 1.0, 2.0, 9.0}, 3.0}, {CombinationRule::Median, {5.0}, 5.0},
        {CombinationRule::Median, {1.0, nan, 2.0}, nan}, {CombinationRule::Mean, {1.0, nan}, nan},
        // The highest and the lowest left out from three on: the median of three or four.
        {CombinationRule::TrimmedMean, {9.0, 1.0, 2.0, 30.0, 4.0}, 5.0}, {CombinationRule::TrimmedMean, {9.0, 1.0, 2.0}, 2.0},
        {CombinationRule::TrimmedMean, {4.0, 1.0, 2.0, 9.0}, 3.0},      {CombinationRule::TrimmedMean, {1.0, 2.0}, 1.5},
        {CombinationRule::TrimmedMean, {3.0, nan, 1.0, 2.0, 4.0}, nan},
    };
    for (const Case& c : cases) {
        const double combined = combineForecasts(c.rule, c.forecasts);
        if (std::isnan(c.expected)) EXPECT_TRUE(std::isnan(combined));
        else EXPECT_EQ(combined, c.expected);
    }
    for (CombinationRule rule : {CombinationRule::Mean, CombinationRule::Median, CombinationRule::TrimmedMean}) {
        ForecastPlan plan;
        plan.horizon = 2;
        plan.combination = {{"ets", "network"}, {"theta"}};
        plan.rule = rule;
        EXPECT_EQ(planFromJson(planToJson(plan)).rule, rule);
    }
    // A step blended with others: half its own combination, half theirs, never below the floor.
    ForecastPlan plan;
    plan.horizon = 2;
    plan.rule = CombinationRule::TrimmedMean;
    plan.combination = {{"ets", "network"}, {"theta"}};
    plan.blend = {{}, {"ets", "theta", "network"}};
    const ForecastPlan travelled = planFromJson(planToJson(plan));
    EXPECT_EQ(travelled.blend, plan.blend);
    const std::map<std::string, double> forecasts = {{"ets", 1.0}, {"network", 3.0}, {"theta", 8.0}};
    const auto forecastOf = [&](const std::string& key) { return forecasts.at(key); };
    EXPECT_EQ(travelled.forecastAt(1, forecastOf, 0.0), 2.0);
    EXPECT_EQ(travelled.forecastAt(2, forecastOf, 0.0), 5.5);
    EXPECT_EQ(travelled.forecastAt(3, forecastOf, 0.0), 5.5);  // past the horizon: the last step's
    EXPECT_EQ(travelled.forecastAt(2, forecastOf, 7.0), 7.0);
    // A folder from before the blend has none; one set too few is refused.
    EXPECT_TRUE(planFromJson(R"({"horizon": 1, "constant": null, "combination": [["ets"]], "rule": "median",
                                 "intervals": {"relative": false, "width80": [], "width95": []}})").blend.empty());
    EXPECT_ANY_THROW(planFromJson(R"({"horizon": 2, "constant": null, "combination": [["ets"], ["theta"]], "blend": [[]],
                                      "intervals": {"relative": false, "width80": [], "width95": []}})"));
}

TEST(ForecastCombination, TheSummaryNamesEveryStretchOnlyWhileThereAreFew) {
    Metrics metrics;
    metrics.plan.horizon = 40;
    metrics.plan.rule = CombinationRule::Median;
    for (int step = 1; step <= 40; ++step)
        metrics.plan.combination.push_back(step <= 2 ? std::vector<std::string>{"network"} : std::vector<std::string>{"ets", "theta"});
    EXPECT_NE(metricsSummary(metrics).find("The forecast: steps 1-2: network; steps 3-40: median of exp. smoothing and theta"),
              std::string::npos)
        << metricsSummary(metrics);
    metrics.plan.blend.assign(40, {});
    metrics.plan.blend[0] = metrics.plan.blend[1] = {"ets", "network", "theta"};
    EXPECT_NE(metricsSummary(metrics).find("The forecast: steps 1-2: network, half and half with the median of exp. smoothing, "
                                           "network and theta; steps 3-40: median of exp. smoothing and theta"),
              std::string::npos)
        << metricsSummary(metrics);
    metrics.plan.blend.clear();
    // The trimmed mean says what it takes: the median up to four forecasters, the trimmed mean from five.
    EXPECT_EQ(describeChoice({"arima", "ets", "theta"}, CombinationRule::TrimmedMean), "median of ARIMA, exp. smoothing and theta");
    EXPECT_EQ(describeChoice({"arima", "ets", "linear-ar", "network", "theta"}, CombinationRule::TrimmedMean),
              "trimmed mean of ARIMA, exp. smoothing, linear AR(36), network and theta");
    // A choice that flips every few steps: how many stretches and the commonest choice, in a line.
    for (int step = 1; step <= 40; ++step)
        metrics.plan.combination[static_cast<std::size_t>(step - 1)] =
            step % 3 == 0 ? std::vector<std::string>{"network"} : std::vector<std::string>{"arima", "network"};
    const std::string summary = metricsSummary(metrics);
    const std::size_t at = summary.find("The forecast: chosen step by step, 27 stretches over 40 steps, most often median of ARIMA and network (27 steps), every stretch in metrics.json's forecast made-of (at each step");
    ASSERT_NE(at, std::string::npos) << summary;
    EXPECT_LT(summary.find('\n', at) - at, 300u);

    // The summary's backtest table from a test part of `origins` whose steps `counts` reach.
    std::vector<ErrorFigures> byStep(8);
    for (int step = 1; step <= 8; ++step) byStep[static_cast<std::size_t>(step - 1)].rmse = step;
    const auto backtestTable = [&](int origins, std::vector<int> counts) {
        metrics.testBacktest.origins = origins;
        metrics.testBacktest.counts = std::move(counts);
        metrics.testBacktest.forecasters = {{"default", byStep}};
        const std::string text = metricsSummary(metrics);
        const std::size_t from = text.find("Backtest from " + std::to_string(origins) + " origins");
        return from == std::string::npos ? text : text.substr(from);
    };
    // A test part shorter than the horizon: steps no origin reached are left out, not shown as nan.
    const std::string table = backtestTable(3, {3, 3, 2, 1, 0, 0, 0, 0});
    ASSERT_EQ(table.rfind("Backtest from 3 origins", 0), 0u) << table;
    EXPECT_NE(table.find("     4                4\n"), std::string::npos) << table;
    EXPECT_EQ(table.find("     8 "), std::string::npos) << table;
    // A longer test part: the far steps fewer than five origins reach are named, not shown.
    const std::string longer = backtestTable(9, {9, 8, 7, 6, 5, 4, 3, 2});
    ASSERT_EQ(longer.rfind("Backtest from 9 origins", 0), 0u) << longer;
    EXPECT_NE(longer.find("\n     5                5\n"), std::string::npos) << longer;
    EXPECT_EQ(longer.find("\n     8 "), std::string::npos) << longer;
    EXPECT_NE(longer.find("(steps 6-8, which fewer than 5 origins reach: in metrics.json)"), std::string::npos) << longer;
}

}  // namespace
}  // namespace rnnkit::forecast
