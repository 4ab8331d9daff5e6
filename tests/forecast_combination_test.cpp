// How a model combines its forecasters: the mean of every model-based one unless a smaller
// set is clearly better on the validation backtest, and intervals that never narrow.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "forecast/forecast_combination.h"

namespace rnnkit::forecast {
namespace {

constexpr int kHorizon = 6;

// A flat series of noise and a backtest whose forecasters miss every target by their own
// noise of the given size (0: exact) plus an error all of them share, from 40 origins.
struct Fixture {
    std::vector<double> values;
    Backtest backtest;

    explicit Fixture(const std::map<std::string, double>& noise, double shared = 0.0) {
        std::mt19937 random(5);
        std::normal_distribution<double> normal;
        for (int t = 0; t < 200; ++t) values.push_back(10.0 + normal(random));
        backtest.targetEnd = 200;
        std::vector<double> common;
        for (int t = 0; t < 200 + kHorizon; ++t) common.push_back(shared * normal(random));
        for (const auto& [key, size] : noise) {
            OriginPaths& paths = backtest.paths[key];
            paths.horizon = kHorizon;
            for (int origin = 150; origin < 190; ++origin) {
                paths.origins.push_back(origin);
                for (int step = 1; step <= kHorizon; ++step)
                    paths.values.push_back(values[static_cast<std::size_t>(origin + step - 1)] +
                                           common[static_cast<std::size_t>(origin + step - 1)] + size * normal(random));
            }
        }
    }
};

TEST(ForecastCombination, TakesTheMeanOfEveryModelUnlessFewerAreClearlyBetter) {
    const std::vector<std::string> everyModel = {"ets", "linear-ar", "network", "theta"};
    struct Case {
        std::map<std::string, double> noise;
        std::vector<std::string> expected;
    } cases[] = {
        // Alike forecasters: their mean, whichever did a little better; the naive ones never join it.
        {{{"network", 1.0}, {"ets", 1.05}, {"theta", 1.1}, {"linear-ar", 0.95}, {"naive", 1.0}, {"seasonal-naive", 1.5}},
         everyModel},
        // One far better than the others: it alone.
        {{{"network", 0.05}, {"ets", 3.0}, {"theta", 3.0}, {"linear-ar", 3.0}, {"naive", 3.0}}, {"network"}},
        {{{"network", 3.0}, {"ets", 3.0}, {"theta", 0.05}, {"linear-ar", 3.0}}, {"theta"}},
    };
    for (const Case& c : cases) {
        const Fixture fixture(c.noise);
        const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40);
        ASSERT_EQ(plan.combination.size(), static_cast<std::size_t>(kHorizon));
        for (int step = 1; step <= kHorizon; ++step) EXPECT_EQ(plan.forecastersOf(step), c.expected) << "step " << step;
        ASSERT_EQ(plan.width80.size(), static_cast<std::size_t>(kHorizon));
        for (int step = 1; step <= kHorizon; ++step) {
            EXPECT_GT(plan.width95[step - 1], plan.width80[step - 1]);
            if (step > 1) {
                EXPECT_GE(plan.width80[step - 1], plan.width80[step - 2]);
            }
        }
    }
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

TEST(ForecastCombination, CombinedPathsAreTheMeanOfTheChosenForecasters) {
    const Fixture fixture({{"network", 1.0}, {"ets", 1.0}, {"theta", 1.0}, {"linear-ar", 1.0}});
    const ForecastPlan plan = choosePlan(fixture.backtest, fixture.values, kHorizon, false, 40);
    const OriginPaths combined = combinedPaths(plan, fixture.backtest);
    for (std::size_t k = 0; k < combined.origins.size(); ++k)
        for (int step = 1; step <= kHorizon; ++step) {
            double sum = 0.0;
            for (const std::string& key : plan.forecastersOf(step)) sum += fixture.backtest.paths.at(key).at(k, step);
            EXPECT_DOUBLE_EQ(combined.at(k, step), sum / static_cast<double>(plan.forecastersOf(step).size()));
        }
}

}  // namespace
}  // namespace rnnkit::forecast
