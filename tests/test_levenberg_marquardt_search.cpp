/*
 * Checks a damped second-order weight search that lives in a network's control object. A backward
 * pass fills the gradient accumulators and the search's Hessian; updateWeights then compares the
 * cost with the reference cost and either accepts the current point, saving it and lowering the
 * damping, or returns to the saved point and raises the damping. It then solves for a step and
 * clears the accumulators. Many tests set the cost by hand to force one of these branches, after
 * beginTraining has prepared the network. The layout tests check how each output gets its own
 * gradient block and Jacobian row.
 */
#include "learning/levenberg_marquardt_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include "engine/weight_file.h"
#include "search_network_fixture.h"

namespace rnnkit {
namespace {

using testing::RegressionProblem;
using testing::SearchNetwork;

// The cast gives null both when no search is hosted and when it is of another type, and the throw
// turns either into a test failure. The control keeps ownership, so the reference is good only
// while that search stays hosted.
LevenbergMarquardtSearch& searchOf(SearchNetwork& network) {
    auto* search = dynamic_cast<LevenbergMarquardtSearch*>(network.control.search.get());
    if (search == nullptr) throw std::logic_error("no Levenberg-Marquardt search hosted");
    return *search;
}

// The comparison is exact: negative zero passes and NaN does not. An empty vector also passes, so
// some tests first assert that the same data is not all zero.
bool allZero(const std::vector<double>& values) {
    for (double value : values)
        if (value != 0.0) return false;
    return true;
}

// A network of 2 inputs, 3 hidden and `outputs` outputs ready for a run of one exemplar, with
// one exemplar's gradient accumulated.
struct OneExemplar {
    // Member initialisers run before this body, so both arrays are filled when forward reads them.
    // No update follows, which leaves the gradients and the Hessian in place for the test to
    // inspect.
    explicit OneExemplar(int outputs) : network(2, 3, outputs, "LevenbergMarquardt") {
        network.beginTraining(1, 1);
        network.forward(input, desired);
        network.backward();
    }
    SearchNetwork network;
    const double input[2] = {0.4, -0.7};
    const double desired[2] = {0.5, -0.3};
};

class LevenbergMarquardtTraining : public ::testing::TestWithParam<int> {};

TEST_P(LevenbergMarquardtTraining, LowersTheCostOfASmallRegression) {
    const int outputs = GetParam();
    SearchNetwork network(2, 3, outputs, "LevenbergMarquardt");
    RegressionProblem problem(2, outputs, 16);
    network.beginTraining(16, 1);
    std::vector<double> costs;
    for (int epoch = 0; epoch < 25; ++epoch) costs.push_back(network.runEpoch(problem.input, problem.desired));
    EXPECT_LT(costs.back(), 0.1 * costs.front());
    // The cost is measured before each update; the search never keeps a worse point than its
    // reference for long.
    EXPECT_LE(searchOf(network).state.referenceCost, costs.front());
}

// One output gives a single gradient block; two outputs also exercise the summing of blocks.
INSTANTIATE_TEST_SUITE_P(Outputs, LevenbergMarquardtTraining, ::testing::Values(1, 2));

TEST(LevenbergMarquardtSearch, FirstUpdateAcceptsDividesTheDampingAndSavesThePoint) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    // Both copies must be taken before the update, which moves the weights and clears the
    // accumulators.
    const std::vector<double> before = network.weights();
    const std::vector<double> gradient = network.accumulators();
    ASSERT_FALSE(allZero(gradient));
    ASSERT_FALSE(allZero(search.state.hessian));

    // 0.25 lies below the initial reference cost of 9999.9, so the point is accepted and the
    // damping falls from 0.01 to 0.001.
    network.setNextCost(0.25);
    network.control.updateWeights();

    EXPECT_EQ(search.state.damping, 0.01 / 10.0);
    EXPECT_EQ(search.state.referenceCost, 0.25);
    EXPECT_EQ(search.state.haveSaved, 1);
    // The saved point is the one where the cost was measured, not the one reached by the step, so
    // a later rejection can go back to it.
    EXPECT_EQ(search.state.savedWeights, before);
    EXPECT_EQ(search.state.savedGradients, gradient);  // one block: map order is source order
    EXPECT_NE(network.weights(), before);
    EXPECT_TRUE(allZero(network.accumulators()));
    EXPECT_TRUE(allZero(search.state.hessian));
    EXPECT_TRUE(allZero(search.state.previousGradients));
    EXPECT_FALSE(allZero(search.state.savedHessian));
}

TEST(LevenbergMarquardtSearch, StepSolvesTheDampedNormalEquations) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    const std::vector<double> before = network.weights();
    // The Hessian is copied now because the update clears it.
    const std::vector<double> hessian = search.state.hessian;
    network.setNextCost(0.25);
    network.control.updateWeights();

    const int n = search.state.matrixOrder;
    // The step uses the damping as already divided by the acceptance, 0.001 here, so it has to be
    // read after the update.
    const double damping = search.state.damping;
    const std::vector<double> after = network.weights();
    // Row i of (hessian + damping * I) * step must equal the summed gradient. The step is added to
    // the weights, so the accumulators already point towards lower cost. The tolerance grows with
    // the gradient: an entry of 0.5 allows an error of 1.5e-9.
    for (int i = 0; i < n; ++i) {
        double lhs = damping * (after[i] - before[i]);
        for (int j = 0; j < n; ++j) lhs += hessian[i * n + j] * (after[j] - before[j]);
        EXPECT_NEAR(lhs, search.state.gradient[i], 1e-9 * (1.0 + std::fabs(search.state.gradient[i]))) << "row " << i;
    }
}

TEST(LevenbergMarquardtSearch, AnEqualCostCountsAsAcceptance) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    network.setNextCost(0.25);
    network.control.updateWeights();
    const std::vector<double> moved = network.weights();

    // No backward pass came in between, so the accumulators are empty and this update takes no
    // step. It still moves the saved point forward to the weights left by the first update.
    network.setNextCost(0.25);
    network.control.updateWeights();
    EXPECT_EQ(search.state.damping, 0.01 / 10.0 / 10.0);
    EXPECT_EQ(search.state.savedWeights, moved);
}

TEST(LevenbergMarquardtSearch, RejectionReturnsToTheSavedPointAndRaisesTheDamping) {
    SearchNetwork network(2, 3, 1, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    LevenbergMarquardtSearch& search = searchOf(network);
    const std::vector<double> saved = network.weights();
    network.setNextCost(0.25);
    network.control.updateWeights();  // accepted with empty accumulators: no step
    ASSERT_EQ(network.weights(), saved);

    // Shifted weights and filled accumulators make a faulty rejection visible: keeping either of
    // them would leave the weights away from the saved point.
    std::vector<double> elsewhere = saved;
    for (double& w : elsewhere) w += 0.1;
    network.setWeights(elsewhere);
    network.fillAccumulators(0.3);
    network.setNextCost(0.5);
    network.control.updateWeights();

    // The saved accumulators were empty, so the restored point takes no step either.
    EXPECT_EQ(network.weights(), saved);
    // The acceptance lowered the damping to 0.001 and the rejection multiplies it by 10. The
    // expression repeats those two operations in order because the comparison is exact.
    EXPECT_EQ(search.state.damping, 10.0 * (0.01 / 10.0));
    EXPECT_EQ(search.state.referenceCost, 0.25);
    EXPECT_TRUE(allZero(network.accumulators()));
}

TEST(LevenbergMarquardtSearch, TwelveRejectionsReachTheDampingCapAndStayThere) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    network.setNextCost(0.25);
    network.control.updateWeights();
    // Starting again from 0.01 fixes the count: eleven rejections give about 1e9, the twelfth
    // reaches 1e10 and the thirteenth must leave it there.
    search.state.damping = 0.01;
    for (int rejection = 1; rejection <= 13; ++rejection) {
        network.setNextCost(1.0);
        network.control.updateWeights();
        if (rejection < 12) EXPECT_LT(search.state.damping, 1e10) << "after rejection " << rejection;
        else EXPECT_EQ(search.state.damping, 1e10) << "after rejection " << rejection;
    }
    // Rejected costs do not replace the reference, however many follow one another.
    EXPECT_EQ(search.state.referenceCost, 0.25);
}

TEST(LevenbergMarquardtSearch, AFirstCostAboveTheInitialReferenceKeepsTheCurrentPoint) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    ASSERT_EQ(search.state.referenceCost, 9999.9);
    const std::vector<double> before = network.weights();

    // The cost exceeds the initial reference, but no point has been saved yet, so there is nothing
    // to return to. The update is handled as an acceptance: 20000 becomes the reference and the
    // step starts from the current weights.
    network.setNextCost(20000.0);
    network.control.updateWeights();

    EXPECT_EQ(search.state.referenceCost, 20000.0);
    EXPECT_EQ(search.state.damping, 0.01 / 10.0);
    EXPECT_EQ(search.state.savedWeights, before);
    const std::vector<double> after = network.weights();
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i] + search.state.stepVector[i]);
}

TEST(LevenbergMarquardtSearch, ACostThatIsNotANumberIsAcceptedAndBecomesTheReference) {
    OneExemplar run(1);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    network.criterion.sampleCount = 0;  // the cost is then read as it stands
    network.criterion.trainingCost = std::numeric_limits<double>::quiet_NaN();
    network.control.updateWeights();
    EXPECT_TRUE(std::isnan(search.state.referenceCost));
    EXPECT_EQ(search.state.damping, 0.01 / 10.0);

    // A NaN reference must not block later costs: 5.0 replaces it, and the damping is divided a
    // second time, to 0.0001.
    network.setNextCost(5.0);
    network.control.updateWeights();
    EXPECT_EQ(search.state.referenceCost, 5.0);
    EXPECT_EQ(search.state.damping, 0.01 / 10.0 / 10.0);
}

TEST(LevenbergMarquardtSearch, ZeroSummedGradientKeepsTheWeightsButClearsAccumulatorsAndHessian) {
    OneExemplar run(2);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    ASSERT_FALSE(allZero(search.state.hessian));
    // Block 1 cancels block 0, so every summed gradient is exactly zero.
    for (Soma* source : network.gradientSources()) {
        // With two outputs, each source holds two blocks of equal length, so half its entries
        // belong to each. Entry 0 gets 0.25 and -0.25, entry 1 gets 0.5 and -0.5. The Hessian is
        // still filled, so the zero sum alone holds back the step.
        int n = source->weightCount / 2;
        for (int j = 0; j < n; ++j) {
            source->weights[j] = 0.25 * (j + 1);
            source->weights[n + j] = -source->weights[j];
        }
    }
    const std::vector<double> before = network.weights();

    network.setNextCost(0.1);
    network.control.updateWeights();

    EXPECT_EQ(network.weights(), before);
    EXPECT_TRUE(allZero(search.state.gradient));
    EXPECT_TRUE(allZero(network.accumulators()));
    EXPECT_TRUE(allZero(search.state.hessian));
    EXPECT_TRUE(allZero(search.state.previousGradients));
}

TEST(LevenbergMarquardtSearch, ErrorsBelowTheFloorDivideByThePositiveFloor) {
    SearchNetwork network(2, 3, 2, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    const double input[2] = {0.4, -0.7};
    const double desired[2] = {0.5, -0.3};
    network.forward(input, desired);
    // The sweep and backwardDone are called separately so that the errors can be replaced after
    // the gradients are formed and before the search divides by them.
    network.sweepBackward();
    network.criterion.errors[0] = 0.0;
    // Both errors are smaller in size than 1e-80, so the divisor becomes +1e-80 for each. The sign
    // of the negative one is dropped.
    network.criterion.errors[1] = -1e-90;
    network.control.backwardDone();

    LevenbergMarquardtSearch& search = searchOf(network);
    const StaticControl& control = network.control;
    const int n = control.indexColumns;
    for (int k = 0; k < control.indexBlocks; ++k) {
        for (int i = 0; i < n; ++i) {
            // Column i belongs to the rule weightOwner[i], and weightIndexAt(k, i) finds the entry
            // of block k in that rule's gradient source. The Jacobian is stored row by row, one
            // row per output.
            double g = control.weightOwner[i]->gradientSource->weights[control.weightIndexAt(k, i)];
            EXPECT_EQ(search.state.jacobian[k * n + i], g / 1e-80) << "row " << k << " column " << i;
        }
    }
}

struct StepThresholdCase {
    double gradient;
    bool moves;
};

class LevenbergMarquardtStepThreshold : public ::testing::TestWithParam<StepThresholdCase> {};

TEST_P(LevenbergMarquardtStepThreshold, WeightsMoveOnlyWhenTheGradientNormExceedsIt) {
    SearchNetwork network(2, 3, 1, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    // With one nonzero accumulator, the gradient norm is simply its value, and the two cases lie
    // on either side of 1e-11. No backward pass has run, so the damping of 0.001 alone scales the
    // step: 1.1e-11 / 0.001 = 1.1e-8, large enough to show in the weights.
    network.hiddenAxonBackprop.weights[1] = GetParam().gradient;
    const std::vector<double> before = network.weights();
    network.setNextCost(0.1);
    network.control.updateWeights();
    EXPECT_EQ(network.weights() != before, GetParam().moves);
    // Clearing does not depend on the step: the accumulators are emptied even when the gradient is
    // too small to move the weights.
    EXPECT_TRUE(allZero(network.accumulators()));
}

INSTANTIATE_TEST_SUITE_P(Norms, LevenbergMarquardtStepThreshold,
                         ::testing::Values(StepThresholdCase{0.9e-11, false}, StepThresholdCase{1.1e-11, true}));

// Per-output blocks: with two outputs every gradient source holds one block per output, and
// block k grows by output k's error alone.
TEST(LevenbergMarquardtLayout, JacobianRowsAreTheDerivativesOfEachOutput) {
    OneExemplar run(2);
    SearchNetwork& network = run.network;
    LevenbergMarquardtSearch& search = searchOf(network);
    const StaticControl& control = network.control;
    ASSERT_EQ(control.indexBlocks, 2);
    const int n = control.indexColumns;
    const std::vector<double> jacobian = search.state.jacobian;
    const std::vector<double> base = network.weights();
    // Central differences have an error of order h squared, about 1e-12, plus rounding of about
    // 1e-10, both well inside the 1e-7 tolerance.
    const double h = 1e-6;
    for (int i = 0; i < n; ++i) {
        // Starting from base each time means that only weight i differs between the two responses.
        std::vector<double> shifted = base;
        shifted[i] = base[i] + h;
        network.setWeights(shifted);
        std::vector<double> up = network.respond(run.input);
        shifted[i] = base[i] - h;
        network.setWeights(shifted);
        std::vector<double> down = network.respond(run.input);
        for (int k = 0; k < 2; ++k) {
            double derivative = (up[k] - down[k]) / (2.0 * h);
            EXPECT_NEAR(jacobian[k * n + i], derivative, 1e-7) << "output " << k << " weight " << i;
        }
    }
}

TEST(LevenbergMarquardtLayout, BlocksSumToTheSingleBlockGradient) {
    SearchNetwork perOutput(2, 3, 2, "LevenbergMarquardt");
    SearchNetwork summed(2, 3, 2, "Momentum");
    // Equal starting weights are needed here, since otherwise the two networks' gradients could
    // not be compared.
    ASSERT_EQ(perOutput.weights(), summed.weights());
    const double input[2] = {-0.2, 0.9};
    const double desired[2] = {0.3, 0.6};
    for (SearchNetwork* network : {&perOutput, &summed}) {
        network->beginTraining(1, 1);
        network->forward(input, desired);
        network->backward();
    }
    std::vector<Soma*> blocked = perOutput.gradientSources();
    std::vector<Soma*> single = summed.gradientSources();
    for (std::size_t r = 0; r < blocked.size(); ++r) {
        int n = single[r]->weightCount;
        // Entry j of block 0 sits at j and that of block 1 at n + j. Their sum must match the one
        // accumulator of the other network; the small tolerance allows for additions made in a
        // different order.
        ASSERT_EQ(blocked[r]->weightCount, 2 * n) << "rule " << r;
        EXPECT_EQ(perOutput.rules[r]->gradientBlocks(), 2);
        EXPECT_EQ(summed.rules[r]->gradientBlocks(), 1);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(blocked[r]->weights[j] + blocked[r]->weights[n + j], single[r]->weights[j], 1e-15)
                << "rule " << r << " entry " << j;
    }
}

TEST(LevenbergMarquardtLayout, AnotherGradientMethodReturnsToOneBlock) {
    SearchNetwork network(2, 3, 2, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    // The first rule covers 2 inputs times 3 hidden units, 6 weights, and holds them once for each
    // of the two outputs.
    ASSERT_EQ(network.rules[0]->size, 2 * 6);
    network.backpropControl.setGradientMethod("Momentum");
    network.beginTraining(1, 1);
    EXPECT_EQ(network.control.search, nullptr);
    // One block each: 2 * 3 hidden weights, 3 hidden biases, 3 * 2 output weights and 2 output
    // biases.
    const int expected[] = {6, 3, 6, 2};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(network.rules[r]->size, expected[r]) << "rule " << r;
        EXPECT_EQ(network.gradientSources()[r]->weightCount, expected[r]) << "rule " << r;
        EXPECT_EQ(network.rules[r]->gradientBlocks(), 1) << "rule " << r;
    }
    EXPECT_EQ(network.criteriaControl.columns, 1);
    EXPECT_EQ(network.hiddenSynapseBackprop.columns, 1);
}

// A source flagged as fed by the criterion, holding one entry per output in a single block,
// contributes to its own output's row only.
TEST(LevenbergMarquardtSearch, CriterionFedWeightsUseOnlyTheirOwnOutputRow) {
    seedRandomGenerator(3);
    DynamicControl control;
    L2Criterion criterion;
    TanhAxon hidden, output;
    BackTanhAxon hiddenBackprop, outputBackprop;
    Gradient hiddenRule, outputRule;
    criterion.setRows(2);
    hidden.setRows(3);
    output.setRows(2);
    hiddenBackprop.setTwin(&hidden);
    // Two columns give the hidden source one block of three entries per output. The output source
    // is left with a single block of two and is marked as fed by the criterion instead.
    hiddenBackprop.setColumns(2);
    outputBackprop.setTwin(&output);
    outputBackprop.criterionFed = true;
    hiddenRule.setGradientSource(&hiddenBackprop);
    hiddenRule.setWeightTarget(&hidden);
    outputRule.setGradientSource(&outputBackprop);
    outputRule.setWeightTarget(&output);
    control.setSearchMethod(2);
    // The hidden rule is attached before the output rule, and the index follows that order:
    // columns 0 to 2 are hidden weights, 3 and 4 output weights.
    for (Engine* component : std::initializer_list<Engine*>{&criterion, &hiddenRule, &outputRule}) {
        component->control = &control;
        component->attachToControl();
    }
    control.prepareLearning(true);
    ASSERT_EQ(control.indexColumns, 5);
    ASSERT_EQ(control.indexBlocks, 2);

    const double hiddenGradient[] = {1, 2, 3, 10, 20, 30};
    std::copy(std::begin(hiddenGradient), std::end(hiddenGradient), hiddenBackprop.weights);
    outputBackprop.weights[0] = 6;
    outputBackprop.weights[1] = 8;
    criterion.errors[0] = 2.0;
    criterion.errors[1] = 4.0;
    control.backwardDone();
    auto& search = dynamic_cast<LevenbergMarquardtSearch&>(*control.search);
    // Each row divides its gradients by its own output's error. Row 0 is 1/2, 2/2, 3/2, then 6/2
    // and 0; row 1 is 10/4, 20/4, 30/4, then 0 and 8/4.
    EXPECT_EQ(search.state.jacobian, (std::vector<double>{0.5, 1, 1.5, 3, 0, 2.5, 5, 7.5, 0, 2}));

    criterion.sampleCount = 1;
    criterion.costSum = 0.2;
    control.updateWeights();
    // Hidden entries add up over both blocks, such as 1 + 10 = 11, while the criterion-fed entries
    // 6 and 8 are counted once.
    EXPECT_EQ(search.state.gradient, (std::vector<double>{11, 22, 33, 6, 8}));
    // Locals are destroyed in reverse order, so the components go before the control. Releasing
    // here runs while they all still exist.
    control.release();
}

TEST(LevenbergMarquardtSearch, StateSurvivesTheControlRecordAndTheNextRun) {
    SearchNetwork trained(2, 3, 2, "LevenbergMarquardt");
    RegressionProblem problem(2, 2, 8);
    trained.beginTraining(8, 1);
    for (int epoch = 0; epoch < 3; ++epoch) trained.runEpoch(problem.input, problem.desired);
    LevenbergMarquardtSearch& written = searchOf(trained);
    ASSERT_EQ(written.state.haveSaved, 1);
    WeightFileWriter out;
    trained.control.writeControlRecord(out, true);

    SearchNetwork restored(2, 3, 2, "LevenbergMarquardt", 99);
    WeightFileReader in(out.contents());
    ASSERT_TRUE(restored.control.readControlRecord(in, 243));
    // Reading the record only stages the search state; beginTraining hands it to the hosted search
    // and empties the staging slot.
    ASSERT_NE(restored.control.stagedSearchState, nullptr);
    restored.beginTraining(8, 1);
    EXPECT_EQ(restored.control.stagedSearchState, nullptr);

    // These refer to live states, not copies. The trained network is not touched again, so a keeps
    // the recorded values, while b changes with the update below.
    const LevenbergMarquardtState& a = written.state;
    const LevenbergMarquardtState& b = searchOf(restored).state;
    EXPECT_EQ(b.damping, a.damping);
    EXPECT_EQ(b.initialDamping, a.initialDamping);
    EXPECT_EQ(b.referenceCost, a.referenceCost);
    EXPECT_EQ(b.haveSaved, a.haveSaved);
    EXPECT_EQ(b.matrixOrder, a.matrixOrder);
    EXPECT_EQ(b.blockRows, a.blockRows);
    EXPECT_EQ(searchOf(restored).paused, written.paused);
    EXPECT_EQ(b.exemplarProduct, a.exemplarProduct);
    EXPECT_EQ(b.savedHessian, a.savedHessian);
    EXPECT_EQ(b.inverse, a.inverse);
    EXPECT_EQ(b.jacobian, a.jacobian);
    EXPECT_EQ(b.savedGradients, a.savedGradients);
    EXPECT_EQ(b.savedWeights, a.savedWeights);
    EXPECT_EQ(b.stepVector, a.stepVector);
    EXPECT_EQ(b.gradient, a.gradient);

    // A rejection in the restored run steps again from the point saved by the first one.
    restored.setNextCost(a.referenceCost * 2.0 + 1.0);
    restored.control.updateWeights();
    const std::vector<double> after = restored.weights();
    // The step starts from the recorded weights, not from those the restored network held before
    // the update. The rejection computes a new step, so it is read from b.
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], a.savedWeights[i] + b.stepVector[i]);
}

}  // namespace
}  // namespace rnnkit
