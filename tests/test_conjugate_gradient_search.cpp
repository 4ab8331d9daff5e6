/*
 * Drives a conjugate-gradient search through the hooks of the control that hosts it and checks the
 * weights, direction and damping it leaves behind. Some tests run whole epochs on a small
 * regression; others set the search's fields by hand and fire a single hook, so that one decision
 * shows alone. With two passes per epoch, passEnded(1) uses the gradient measured at a probe point
 * to move the weights to a trial point, and epochEnded then accepts or rejects that trial by its
 * cost. The flag trialPending links the two hooks: passEnded sets it and epochEnded clears it, so
 * a test that calls epochEnded alone has to set it first.
 */
#include "learning/conjugate_gradient_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/weight_file.h"
#include "search_network_fixture.h"

namespace rnnkit {
namespace {

using testing::RegressionProblem;
using testing::RuleKind;
using testing::SearchNetwork;

// Throws when the control hosts no search or one of another kind, as dynamic_cast yields null in
// both cases. The reference points at an object the control owns, so it has to be fetched again
// once the control has created another search.
ConjugateGradientSearch& searchOf(SearchNetwork& network) {
    auto* search = dynamic_cast<ConjugateGradientSearch*>(network.control.search.get());
    if (search == nullptr) throw std::logic_error("no conjugate-gradient search hosted");
    return *search;
}

double norm(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x * x;
    return std::sqrt(sum);
}

// The comparison is exact: a NaN counts as non-zero, and an empty vector passes.
bool allZero(const std::vector<double>& values) {
    for (double value : values)
        if (value != 0.0) return false;
    return true;
}

// A network of 2 inputs, 3 hidden and 1 output (13 weights) prepared for a run of one
// exemplar with two passes per epoch, its search placed mid-run: started, with a direction
// along the first two weights and the current weights one probe step from the iterate.
struct MidRun {
    // Fields are set only after beginTraining, which prepares the search for the run. The
    // constants are chosen so that the tests' expected values can be worked out by hand.
    MidRun() : network(2, 3, 1, "ConjugateGradient"), search(searchOf(network)) {
        network.beginTraining(1, 2);
        // With one exemplar the mean gradient equals the accumulated one, so each of the 13
        // entries is 0.1. That is the value the restarted directions are compared with.
        network.fillAccumulators(0.1);
        search.started = 1;
        search.paused = 0;
        search.trialPending = 1;
        search.success = 1;
        search.damping = 0.01;
        search.raisedDamping = 0.0;
        search.stepLength = 1.0;
        search.iterateCost = 1.0;
        search.sigmaK = 1e-3;
        // Also the divisor of beta in the restart test: (0.13 - 0.2) / 2 = -0.035.
        search.mu = 2.0;
        std::fill(search.direction.begin(), search.direction.end(), 0.0);
        search.direction[0] = search.direction[1] = 1.0;
        // Ones in the first two places and zeros elsewhere make the product with the new gradient
        // 0.1 + 0.1 = 0.2.
        search.previousGradient = search.direction;
        search.stepOrigin = network.weights();
        // The gap of 0.05 on all weights separates the outcomes: a rejected trial has to bring the
        // weights back down, an accepted one makes the present weights the new iterate.
        for (double& w : search.stepOrigin) w -= 0.05;
    }
    // No exemplar is run: the cost is written straight into the criterion, and the gradient is
    // whatever the accumulators hold. As the run has one exemplar, the cost reaches iterateCost
    // unscaled.
    void endEpochWithCost(double cost) {
        network.criterion.trainingCost = cost;
        network.control.epochEnded();
    }
    // Must stay declared before the reference below: members are initialised in declaration order,
    // and searchOf needs a finished network.
    SearchNetwork network;
    ConjugateGradientSearch& search;
};

class ConjugateGradientTraining : public ::testing::TestWithParam<int> {};

// The first cost belongs to the untrained weights, because the first epoch only measures and moves
// nothing until its end. Two passes per epoch are essential here; with one the search would not
// start and the cost would stay flat.
TEST_P(ConjugateGradientTraining, LowersTheCostOfASmallRegression) {
    const int outputs = GetParam();
    SearchNetwork network(2, 3, outputs, "ConjugateGradient");
    RegressionProblem problem(2, outputs, 16);
    network.beginTraining(16, 2);
    std::vector<double> costs;
    for (int epoch = 0; epoch < 30; ++epoch) costs.push_back(network.runEpoch(problem.input, problem.desired));
    EXPECT_EQ(searchOf(network).started, 1);
    EXPECT_LT(costs.back(), 0.1 * costs.front());
}

INSTANTIATE_TEST_SUITE_P(Outputs, ConjugateGradientTraining, ::testing::Values(1, 2));

// Both networks are built with the same argument 7 and so start from equal weights. The first
// pass's gradient is cleared at its end; if it were not, the direction would come out twice as
// large as the reference. Exact comparison works because both sides sum over the exemplars first
// and divide by 8 afterwards.
TEST(ConjugateGradientSearch, FirstEpochStartsAlongTheMeanGradientOfTheSecondPass) {
    RegressionProblem problem(2, 1, 8);
    // The reference gradient: one pass over the data with rules that never update.
    SearchNetwork reference(2, 3, 1, "Momentum", 7, RuleKind::gradient);
    reference.beginTraining(8, 1);
    for (int e = 0; e < 8; ++e) {
        reference.forward(&problem.input[2 * e], &problem.desired[e]);
        reference.backward();
    }
    std::vector<double> expected = reference.accumulators();
    for (double& g : expected) g = g / 8.0;

    SearchNetwork network(2, 3, 1, "ConjugateGradient", 7);
    ConjugateGradientSearch& search = searchOf(network);
    network.beginTraining(8, 2);
    const std::vector<double> start = network.weights();
    ASSERT_EQ(search.direction.size(), start.size());
    const double cost = network.runEpoch(problem.input, problem.desired);

    EXPECT_EQ(search.started, 1);
    EXPECT_EQ(search.success, 1);
    EXPECT_EQ(search.trialPending, 0);
    // The period is the number of weights: 2 * 3 + 3 + 3 * 1 + 1 = 13.
    EXPECT_EQ(search.restartPeriod, static_cast<int>(start.size()));
    EXPECT_EQ(search.direction, expected);
    EXPECT_EQ(search.previousGradient, expected);
    // The rules ran twice and moved nothing; the iterate is the starting point.
    EXPECT_EQ(search.stepOrigin, start);
    // runEpoch answers the mean cost per exemplar, while the search keeps the sum over the 8
    // exemplars.
    EXPECT_EQ(search.iterateCost, cost * 8.0);
    // Dividing by the norm gives the probe step a length of 1e-4 however large or small the
    // gradient is. The norm here may be rounded differently from the search's own, hence the
    // tolerance of a few units in the last place.
    EXPECT_DOUBLE_EQ(search.sigmaK, 1e-4 / norm(expected));
    const std::vector<double> probe = network.weights();
    for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(probe[i], start[i] + search.sigmaK * expected[i]);
    // Cleared so that the next pass collects the gradient at the probe point alone.
    EXPECT_TRUE(allZero(network.accumulators()));
}

// A start at the epoch's end goes with the pending mark that passEnded(1) leaves between two
// passes, and a single pass has no such point. The rules are held all the same, so the gradients
// of three epochs pile up in the accumulators unused.
TEST(ConjugateGradientSearch, OnePassPerEpochNeverStartsAndTheRulesStayIdle) {
    RegressionProblem problem(2, 1, 8);
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    network.beginTraining(8, 1);
    const std::vector<double> start = network.weights();
    for (int epoch = 0; epoch < 3; ++epoch) network.runEpoch(problem.input, problem.desired);
    ConjugateGradientSearch& search = searchOf(network);
    EXPECT_EQ(search.started, 0);
    EXPECT_EQ(search.trialPending, 0);
    EXPECT_EQ(network.weights(), start);
    EXPECT_FALSE(allZero(network.accumulators()));
}

struct ComparisonCase {
    double cost;  // with iterateCost 1, mu' 2 and step length 1 the comparison is 1 - cost
    // This and the two fields below are the values expected after the epoch's end; MidRun enters
    // with damping 0.01, raisedDamping 0 and success 1.
    double damping;
    double raisedDamping;
    int success;
};

class ConjugateGradientTrustScale : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(ConjugateGradientTrustScale, FollowsTheRatioOfActualToPredictedReduction) {
    const ComparisonCase& c = GetParam();
    MidRun run;
    // Copied beforehand, since the epoch's end may overwrite both.
    const std::vector<double> origin = run.search.stepOrigin;
    const std::vector<double> direction = run.search.direction;
    run.endEpochWithCost(c.cost);

    // Exact equality is possible because the scale changes by powers of two: 0.01 * 4 and 0.01 / 2
    // round to the same doubles as 0.04 and 0.005.
    EXPECT_EQ(run.search.damping, c.damping);
    EXPECT_EQ(run.search.raisedDamping, c.raisedDamping);
    EXPECT_EQ(run.search.success, c.success);
    EXPECT_EQ(run.search.trialPending, 0);
    const std::vector<double> weights = run.network.weights();
    if (c.success) {
        // Accepted with a restart due: the direction restarts along the mean gradient.
        EXPECT_EQ(run.search.iterateCost, c.cost);
        // A conjugate direction would still carry a share of the old one in its first two entries;
        // equal entries show that nothing of it is left.
        for (double d : run.search.direction) EXPECT_EQ(d, 0.1);
    } else {
        // Rejected: back to the iterate, then the same probe step as before.
        EXPECT_EQ(run.search.iterateCost, 1.0);
        EXPECT_EQ(run.search.stepOrigin, origin);
        for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_EQ(weights[i], origin[i] + 1e-3 * direction[i]);
    }
}

// In the last row the scale rises to 0.04 while raisedDamping keeps the 0.01 under which the
// rejected trial was made. The row with cost 1.0 fixes the boundary: a comparison of exactly 0
// still counts as accepted.
INSTANTIATE_TEST_SUITE_P(Comparisons, ConjugateGradientTrustScale,
                         ::testing::Values(ComparisonCase{0.2, 0.005, 0.0, 1},   // 0.8: halved
                                           ComparisonCase{0.5, 0.01, 0.0, 1},    // 0.5: kept
                                           ComparisonCase{0.9, 0.04, 0.0, 1},    // 0.1: four times
                                           ComparisonCase{1.0, 0.04, 0.0, 1},    // 0: accepted, four times
                                           ComparisonCase{1.5, 0.04, 0.01, 0}));  // -0.5: rejected

struct RestartCase {
    int restartPeriod;
    int epoch;
    bool restarts;
};

class ConjugateGradientRestart : public ::testing::TestWithParam<RestartCase> {};

// A cost of 0.5 gives the comparison 0.5, which accepts the trial and leaves the damping as it
// was, so the rows differ in nothing but the choice of direction.
TEST_P(ConjugateGradientRestart, RestartsOnlyWhenTheEpochIsAMultipleOfThePeriod) {
    const RestartCase& c = GetParam();
    MidRun run;
    run.search.restartPeriod = c.restartPeriod;
    run.network.control.epoch = c.epoch;
    run.endEpochWithCost(0.5);
    const std::vector<double>& direction = run.search.direction;
    EXPECT_EQ(run.search.epochAtStep, c.epoch);
    if (c.restarts) {
        // A restart also resets the period to the number of weights, here from 0 or 3 to 13.
        EXPECT_EQ(run.search.restartPeriod, 13);
        for (double d : direction) EXPECT_EQ(d, 0.1);
    } else {
        // beta = (|r'|^2 - r'.r) / mu = (13 * 0.01 - 0.2) / 2
        EXPECT_EQ(run.search.restartPeriod, c.restartPeriod);
        // The old direction is 1 here, giving 0.1 + beta * 1 = 0.065. It is 0 from the third entry
        // on, so beta drops out there and 0.1 can be compared exactly.
        EXPECT_NEAR(direction[0], -0.035 + 0.1, 1e-15);
        EXPECT_NEAR(direction[1], -0.035 + 0.1, 1e-15);
        EXPECT_EQ(direction[2], 0.1);
    }
    // The new gradient is remembered on both paths, as the next beta is computed from it.
    for (double r : run.search.previousGradient) EXPECT_EQ(r, 0.1);
}

// 6 is a multiple of 3 and restarts, 7 leaves 1 and does not, and 5 lies below a period of 1000. A
// period of 0 has to count as due before any remainder is taken, since integer division by zero is
// undefined.
INSTANTIATE_TEST_SUITE_P(Periods, ConjugateGradientRestart,
                         ::testing::Values(RestartCase{0, 5, true}, RestartCase{3, 6, true},
                                           RestartCase{3, 7, false}, RestartCase{1000, 5, false}));

// Each rejection multiplies the damping by four: after 13 it is 0.01 * 4^13, about 671,089, and
// after 14 about 2,684,355, the first value above 1e6. The next epoch's end then starts the search
// over from damping 0.01, even though its cost of 0.3 lies below the iterate's 1.0.
TEST(ConjugateGradientSearch, FourteenIncreasesOfTheScaleRestartAlongAJitteredRamp) {
    MidRun run;
    for (int increase = 1; increase <= 14; ++increase) {
        run.search.trialPending = 1;
        run.endEpochWithCost(1.5);  // rejected every time
        EXPECT_EQ(run.search.damping > 1e6, increase == 14) << "after increase " << increase;
    }
    // Taken after the last rejection, so these weights lie one probe step from the iterate. The
    // jitter is applied to them, not to the iterate.
    const std::vector<double> before = run.network.weights();
    // Any epoch but 0 would do: epochAtStep must come out as 0 after starting over, not as the
    // current epoch.
    run.network.control.epoch = 9;
    run.search.trialPending = 1;
    // Seeding just before the hook lets the loop below replay the same draws. The match relies on
    // the search taking one draw per weight, in index order, with no other draw in between.
    seedRandomGenerator(5);
    run.endEpochWithCost(0.3);

    ConjugateGradientSearch& search = run.search;
    EXPECT_EQ(search.damping, 0.01);
    EXPECT_EQ(search.started, 1);
    EXPECT_EQ(search.success, 1);
    EXPECT_EQ(search.epochAtStep, 0);
    EXPECT_EQ(search.restartPeriod, 13);
    EXPECT_EQ(search.iterateCost, 0.3);
    seedRandomGenerator(5);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(search.direction[i], 0.01 * static_cast<double>(i + 1));
        EXPECT_EQ(search.previousGradient[i], search.direction[i]);
        double u = drawRandom();
        // For draws from 0 to 32767 the jitter stays within half a percent of the weight: 0 gives
        // -0.005 times it, 32767 gives +0.005 times it. A weight of zero stays zero. The grouping
        // has to match the search's, as the results are compared exactly.
        EXPECT_EQ(search.stepOrigin[i], before[i] + ((u / 32767.0 - 0.5) * before[i]) * 0.01) << "weight " << i;
    }
    EXPECT_DOUBLE_EQ(search.sigmaK, 1e-4 / norm(search.direction));
    const std::vector<double> probe = run.network.weights();
    for (std::size_t i = 0; i < probe.size(); ++i)
        EXPECT_EQ(probe[i], search.stepOrigin[i] + search.sigmaK * search.direction[i]);
}

struct CurvatureCase {
    int success;    // measure the curvature from the gradient first
    double delta;   // delta carried in when not measuring
    // From here on the fields are expected results. The damping on entry is MidRun's 0.01 in both
    // rows.
    double damping;
    double raisedDamping;
    double curvature;
    double stepLength;
};

class ConjugateGradientCurvature : public ::testing::TestWithParam<CurvatureCase> {};

// With a unit direction along the first weight, squared lengths are 1 and mu is 1 * 0.5 = 0.5. The
// step length is mu / delta, so the first row gives 0.5 / 1.01.
TEST_P(ConjugateGradientCurvature, PassEndMovesToTheTrialPoint) {
    const CurvatureCase& c = GetParam();
    MidRun run;
    ConjugateGradientSearch& search = run.search;
    // A zero gradient at the probe point leaves the previous gradient's 0.5 as the whole
    // difference; divided by sigmaK 0.5 it gives a curvature of exactly 1.
    run.network.fillAccumulators(0.0);
    search.success = c.success;
    search.delta = c.delta;
    search.sigmaK = 0.5;
    std::fill(search.curvature.begin(), search.curvature.end(), 0.0);
    std::fill(search.direction.begin(), search.direction.end(), 0.0);
    std::fill(search.previousGradient.begin(), search.previousGradient.end(), 0.0);
    search.direction[0] = 1.0;
    search.previousGradient[0] = 0.5;
    search.trialPending = 0;
    run.network.control.passEnded(1);

    EXPECT_DOUBLE_EQ(search.damping, c.damping);
    EXPECT_DOUBLE_EQ(search.raisedDamping, c.raisedDamping);
    EXPECT_DOUBLE_EQ(search.curvature[0], c.curvature);
    EXPECT_DOUBLE_EQ(search.stepLength, c.stepLength);
    EXPECT_EQ(search.mu, 0.5);
    EXPECT_EQ(search.trialMoved, 1);
    EXPECT_EQ(search.trialPending, 1);
    const std::vector<double> weights = run.network.weights();
    for (std::size_t i = 0; i < weights.size(); ++i)
        EXPECT_EQ(weights[i], search.stepOrigin[i] + search.stepLength * search.direction[i]);
}

// Second row in numbers: delta becomes -1 + 0.01 = -0.99, the new scale 2 * (0.01 + 0.99) = 2, and
// delta 0.01 + 0.99 = 1, which makes the step 0.5 / 1 = 0.5.
INSTANTIATE_TEST_SUITE_P(
    Curvatures, ConjugateGradientCurvature,
    ::testing::Values(
        // s = (r - r') / sigmaK = 1, delta = 1 + lambda: positive, the scale stays.
        CurvatureCase{1, 0.0, 0.01, 0.0, 1.01, 0.5 / 1.01},
        // delta -1 + lambda is negative: lambda-bar = 2 (lambda - delta), delta = lambda - delta.
        CurvatureCase{0, -1.0, 2.0, 2.0, 2.0, 0.5}));

// Before the start there is no direction to follow, so the weights stay. Clearing the accumulators
// and setting the mark still matter: they leave the second pass to supply the gradient the search
// starts from.
TEST(ConjugateGradientSearch, PassEndWithoutAStartOnlyClearsAndMarksTheTrial) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    network.beginTraining(1, 2);
    network.fillAccumulators(0.2);
    const std::vector<double> before = network.weights();
    network.control.passEnded(1);
    ConjugateGradientSearch& search = searchOf(network);
    EXPECT_EQ(search.trialPending, 1);
    EXPECT_EQ(search.trialMoved, 0);
    EXPECT_EQ(network.weights(), before);
    EXPECT_TRUE(allZero(network.accumulators()));
}

struct TrialCase {
    double iterateCost;
    double trialCost;  // NaN: a cost left unmeasured (no samples) that is not a number
    int reportBest;
};

class ConjugateGradientTrial : public ::testing::TestWithParam<TrialCase> {};

// trialMoved is used up by the hook, so one trial is judged once.
TEST_P(ConjugateGradientTrial, ATrialNoBetterThanTheIterateReportsTheBestCost) {
    const TrialCase& c = GetParam();
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    network.beginTraining(1, 2);
    ConjugateGradientSearch& search = searchOf(network);
    search.trialMoved = 1;
    search.iterateCost = c.iterateCost;
    if (std::isnan(c.trialCost)) {
        network.criterion.sampleCount = 0;
        network.criterion.trainingCost = c.trialCost;
    } else {
        network.setNextCost(c.trialCost);
    }
    network.control.weightsUpdated();
    EXPECT_EQ(network.criterion.reportBest, c.reportBest);
    EXPECT_EQ(search.trialMoved, 0);
}

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// A tie, 2.0 against 2.0, also reports the best cost. The NaN rows show that an unmeasured cost is
// judged as a number from 1e10 up to below 2e10; a plain comparison with NaN would answer both
// rows alike.
INSTANTIATE_TEST_SUITE_P(Trials, ConjugateGradientTrial,
                         ::testing::Values(TrialCase{1.0, 2.0, 1}, TrialCase{2.0, 2.0, 1}, TrialCase{3.0, 2.0, 0},
                                           TrialCase{1e10, notANumber, 1}, TrialCase{2e10, notANumber, 0}));

// An iterate cost of 0 against 2 would report the best cost if a trial had been moved, so the
// clear trialMoved flag alone holds it back.
TEST(ConjugateGradientSearch, WithoutAMovedTrialAfterUpdateLeavesTheCriterionAlone) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    network.beginTraining(1, 2);
    searchOf(network).iterateCost = 0.0;
    network.setNextCost(2.0);
    network.control.weightsUpdated();
    EXPECT_EQ(network.criterion.reportBest, 0);
    EXPECT_EQ(network.criterion.sampleCount, 1);
}

// Preparing a run discards whatever seed the caller had set; a test that wants its own draws has
// to seed after it. The seed 1234 and the extra draw put the generator elsewhere first, so that a
// match can only come from the reseeding.
TEST(ConjugateGradientSearch, PrepareReseedsTheSharedGeneratorWithOne) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    seedRandomGenerator(1);
    const int first = drawRandom();
    const int second = drawRandom();
    seedRandomGenerator(1234);
    drawRandom();
    network.control.prepareLearning(true);
    EXPECT_EQ(drawRandom(), first);
    EXPECT_EQ(drawRandom(), second);
}

// What is dropped is the memory of past directions; the weight copies the search can return to are
// kept.
TEST(ConjugateGradientSearch, RequestResetZeroesTheDirectionVectorsOnly) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    ConjugateGradientSearch& search = searchOf(network);
    for (auto* v : {&search.bestWeights, &search.stepOrigin, &search.meanGradient, &search.direction,
                    &search.previousGradient, &search.curvature})
        std::fill(v->begin(), v->end(), 1.0);
    search.requestReset();
    EXPECT_TRUE(allZero(search.curvature));
    EXPECT_TRUE(allZero(search.direction));
    EXPECT_TRUE(allZero(search.previousGradient));
    for (const auto* v : {&search.bestWeights, &search.stepOrigin, &search.meanGradient})
        EXPECT_EQ(*v, std::vector<double>(13, 1.0));
}

// restoreSaved puts the iterate into the network and keeps the weights it displaced, marking them
// with bestKept. Preparing the next run puts them back and clears the mark, so they are returned
// once.
TEST(ConjugateGradientSearch, PrepareReturnsToTheWeightsThatRestoreSavedKept) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    network.beginTraining(1, 2);
    ConjugateGradientSearch& search = searchOf(network);
    const std::vector<double> best = network.weights();
    search.stepOrigin = best;
    for (double& w : search.stepOrigin) w *= 0.5;
    search.restoreSaved();
    ASSERT_EQ(network.weights(), search.stepOrigin);
    ASSERT_EQ(search.bestKept, 1);
    network.control.prepareLearning(true);
    EXPECT_EQ(network.weights(), best);
    EXPECT_EQ(search.bestKept, 0);
}

TEST(ConjugateGradientSearch, AKeptFlagReadFromAFileDoesNotZeroTheWeights) {
    SearchNetwork network(2, 3, 1, "ConjugateGradient");
    ConjugateGradientSearch& search = searchOf(network);
    search.bestKept = 1;  // as a control record may carry it, without the copy itself
    const std::vector<double> before = network.weights();
    network.control.prepareLearning(true);
    EXPECT_EQ(network.weights(), before);
    EXPECT_EQ(search.bestKept, 0);
}

// The reading network is built without a search, so the record itself has to make the control
// create one. Exact equality also requires the written numbers to keep full double precision.
TEST(ConjugateGradientSearch, StateSurvivesTheControlRecord) {
    SearchNetwork trained(2, 3, 1, "ConjugateGradient");
    RegressionProblem problem(2, 1, 8);
    trained.beginTraining(8, 2);
    for (int epoch = 0; epoch < 4; ++epoch) trained.runEpoch(problem.input, problem.desired);
    ConjugateGradientSearch& a = searchOf(trained);
    ASSERT_EQ(a.started, 1);
    WeightFileWriter out;
    trained.control.writeControlRecord(out, true);

    SearchNetwork restored(2, 3, 1, "Momentum", 99);
    ASSERT_EQ(restored.control.search, nullptr);
    WeightFileReader in(out.contents());
    ASSERT_TRUE(restored.control.readControlRecord(in, 243));
    EXPECT_EQ(restored.control.searchMethod, 1);
    // Can be fetched only now, as the control had no search before the record was read.
    ConjugateGradientSearch& b = searchOf(restored);
    for (auto field : {&ConjugateGradientSearch::sigma, &ConjugateGradientSearch::damping,
                       &ConjugateGradientSearch::raisedDamping, &ConjugateGradientSearch::sigmaK,
                       &ConjugateGradientSearch::totalCost, &ConjugateGradientSearch::delta,
                       &ConjugateGradientSearch::iterateCost})
        EXPECT_EQ(b.*field, a.*field);
    for (auto field : {&ConjugateGradientSearch::trialMoved, &ConjugateGradientSearch::success,
                       &ConjugateGradientSearch::epochAtStep, &ConjugateGradientSearch::bestKept,
                       &ConjugateGradientSearch::restartPeriod})
        EXPECT_EQ(b.*field, a.*field);
    EXPECT_EQ(b.started, a.started);
    EXPECT_EQ(b.paused, a.paused);
    EXPECT_EQ(restored.control.leastSquaresStartRequest, trained.control.leastSquaresStartRequest);
}

}  // namespace
}  // namespace rnnkit

namespace rnnkit {
namespace {

// A mean gradient of exactly zero gives no direction: the step scale would be infinite and
// every weight NaN. No step is taken, and the search starts once a gradient appears.
TEST(ConjugateGradientSearch, AZeroMeanGradientTakesNoStepAndTheSearchStartsLater) {
    // The second round shows that a refused start leaves nothing behind that would move the
    // weights at a later hook.
    SearchNetwork network(2, 3, 1, "ConjugateGradient", 11);
    ConjugateGradientSearch& search = searchOf(network);
    network.beginTraining(1, 2);
    const std::vector<double> start = network.weights();
    for (int epoch = 0; epoch < 2; ++epoch) {
        network.fillAccumulators(0.0);
        search.trialPending = 1;
        network.control.epochEnded();
        EXPECT_EQ(network.weights(), start) << epoch;
        EXPECT_EQ(search.started, 0);
        network.control.passEnded(1);
        EXPECT_EQ(network.weights(), start) << epoch;
    }
    // Over 13 weights the norm is 0.1 * sqrt(13), about 0.36, so sigmaK is about 2.8e-4 and each
    // weight moves by about 2.8e-5: small, but enough to differ from the start.
    network.fillAccumulators(0.1);
    search.trialPending = 1;
    network.control.epochEnded();
    EXPECT_EQ(search.started, 1);
    EXPECT_TRUE(std::isfinite(search.sigmaK));
    const std::vector<double> moved = network.weights();
    EXPECT_NE(moved, start);
    for (double w : moved) EXPECT_TRUE(std::isfinite(w));
}

}  // namespace
}  // namespace rnnkit
