// The input search counts its iterations exactly: it stops at the first one whose step sum
// is within the tolerance, and never runs more than 10000. Each iteration is one forward
// step, which the criterion counts as one sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "api/training_network.h"
#include "backprop/criterion.h"
#include "engine/random_generator.h"

using namespace rnnkit;

namespace {

TEST(InputSearch, IterationCountFollowsTheTolerance) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double tolerance;
        double firstInput;
        int iterations;
    };
    const Case cases[] = {
        {"negative tolerance", -1.0, 0.25, 10000},
        {"NaN start never converges", inf, nan, 10000},
        {"infinite tolerance", inf, 0.25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrainingNetwork network;
        network.initializeNetwork();
        seedRandomGenerator(41);
        network.randomizeWeights();
        std::vector<double> initial(36, 0.25);
        initial[0] = c.firstInput;
        const double desired[2] = {0.3, -0.3};
        std::vector<double> found(36);
        ASSERT_EQ(network.criterion->sampleCount, 0);
        EXPECT_EQ(network.getInput(initial.data(), desired, c.tolerance, found.data()), 0);
        EXPECT_EQ(network.criterion->sampleCount, c.iterations);
    }
}

}  // namespace
