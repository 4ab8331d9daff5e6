/*
 * Checks how a control chooses, feeds and replaces the second-order search it hosts. The gradient
 * method named by the backward control decides which search is created; preparing a run then
 * numbers the weights of the attached learning rules and sizes the search's buffers. A state read
 * from a control record is only staged at first, and the next run either hands it to the search or
 * drops it. The tests follow these steps on small networks and look at the control's fields after
 * each.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/control.h"
#include "engine/weight_file.h"
#include "learning/conjugate_gradient_search.h"
#include "learning/levenberg_marquardt_search.h"
#include "search_network_fixture.h"

namespace rnnkit {
namespace {

using testing::RegressionProblem;
using testing::SearchNetwork;

struct MethodCase {
    const char* gradientMethod;
    int method;  // 0: no search
};

class ControlMethodChoice : public ::testing::TestWithParam<MethodCase> {};

// The name must match exactly, including case: "levenbergMarquardt" with a small first letter
// selects no search, just as an empty name does. Without a search no weight index is built.
TEST_P(ControlMethodChoice, TheBackwardControlsNameChoosesTheSearch) {
    SearchNetwork network(2, 3, 1, GetParam().gradientMethod);
    const StaticControl& control = network.control;
    EXPECT_EQ(control.searchMethod, GetParam().method);
    if (GetParam().method == 0) {
        EXPECT_EQ(control.search, nullptr);
        EXPECT_TRUE(control.weightIndex.empty());
    } else {
        ASSERT_NE(control.search, nullptr);
        EXPECT_EQ(control.search->kind(), GetParam().method);
        EXPECT_EQ(control.totalWeightCount, 13);
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ControlMethodChoice,
                         ::testing::Values(MethodCase{"ConjugateGradient", 1}, MethodCase{"LevenbergMarquardt", 2},
                                           MethodCase{"Momentum", 0}, MethodCase{"levenbergMarquardt", 0},
                                           MethodCase{"", 0}));

// Detaching the backward control leaves no name to go by, so the method and its search stay while
// the rules are let go. A name that selects no search does remove it.
TEST(ControlSearchHosting, NullKeepsTheMethodAndAnotherNameDropsTheSearch) {
    SearchNetwork network(2, 3, 1, "LevenbergMarquardt");
    StaticControl& control = network.control;
    ASSERT_FALSE(control.learningRules.empty());
    control.setBackwardControl(nullptr);
    EXPECT_EQ(control.searchMethod, 2);
    EXPECT_NE(control.search, nullptr);
    EXPECT_TRUE(control.learningRules.empty());

    network.backpropControl.setGradientMethod("Momentum");
    network.prepareControl();
    EXPECT_EQ(control.searchMethod, 0);
    EXPECT_EQ(control.search, nullptr);
}

// Two axons with 3 and 2 bias weights are wired by hand to make the numbering visible. A column's
// entry is the weight's place within its own rule, so counting starts again at 0 in column 3,
// where secondRule begins; weightOwner tells the two zeros apart.
TEST(ControlSearchHosting, TheWeightIndexNumbersEveryRulesWeightsInRegistryOrder) {
    DynamicControl control;
    TanhAxon first, second;
    BackTanhAxon firstBackprop, secondBackprop;
    Gradient firstRule, secondRule;
    first.setRows(3);
    second.setRows(2);
    firstBackprop.setTwin(&first);
    secondBackprop.setTwin(&second);
    firstRule.setGradientSource(&firstBackprop);
    firstRule.setWeightTarget(&first);
    secondRule.setGradientSource(&secondBackprop);
    secondRule.setWeightTarget(&second);
    control.setSearchMethod(1);
    for (Gradient* rule : {&firstRule, &secondRule}) {
        // Has to come before attachToControl, which takes no argument and finds its control
        // through this pointer. The order of attaching is the order of the columns.
        rule->control = &control;
        rule->attachToControl();
    }
    control.prepareLearning(true);

    EXPECT_EQ(control.totalWeightCount, 5);
    ASSERT_EQ(control.indexBlocks, 1);
    ASSERT_EQ(control.indexColumns, 5);
    const int columns[] = {0, 1, 2, 0, 1};
    const Gradient* owners[] = {&firstRule, &firstRule, &firstRule, &secondRule, &secondRule};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(control.weightIndexAt(0, c), columns[c]) << "column " << c;
        EXPECT_EQ(control.weightOwner[c], owners[c]) << "column " << c;
    }
    // Called while the rules still exist: the control is declared first and therefore destroyed
    // last, after the objects it refers to.
    control.release();
}

// With two outputs each rule keeps one block of values per output, stored one after the other.
// Column 10 is the second weight of the rule starting at column 9, so it maps to 1 in block 0 and
// to 1 + 6 = 7 in block 1.
TEST(ControlSearchHosting, PerOutputBlocksAreIndexedBlockByBlock) {
    SearchNetwork network(2, 3, 2, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    const StaticControl& control = network.control;
    ASSERT_EQ(control.indexBlocks, 2);
    ASSERT_EQ(control.indexColumns, 6 + 3 + 6 + 2);
    struct Rule {
        // The running sum of the weights of the rules before it: 0, 6, 6 + 3 = 9, 9 + 6 = 15.
        int firstColumn;
        int weights;
    };
    for (Rule rule : {Rule{0, 6}, Rule{6, 3}, Rule{9, 6}, Rule{15, 2}})
        for (int j = 0; j < rule.weights; ++j)
            for (int k = 0; k < 2; ++k)
                EXPECT_EQ(control.weightIndexAt(k, rule.firstColumn + j), j + k * rule.weights)
                    << "column " << rule.firstColumn + j << " block " << k;
}

struct HoldCase {
    const char* gradientMethod;
    bool held;
};

class ControlRuleHolding : public ::testing::TestWithParam<HoldCase> {};

// The conjugate-gradient search reads the accumulators itself at the end of a pass or epoch, so a
// rule that applied and cleared them first would take its gradient away. Under the other methods
// an update moves the weights and leaves the accumulators at zero.
TEST_P(ControlRuleHolding, OnlyAConjugateGradientSearchHoldsTheLearningRules) {
    SearchNetwork network(2, 3, 1, GetParam().gradientMethod);
    network.beginTraining(1, 1);
    network.fillAccumulators(0.2);
    const std::vector<double> weights = network.weights();
    const std::vector<double> accumulators = network.accumulators();
    std::vector<Soma*> targets = network.weightTargets();
    for (std::size_t r = 0; r < targets.size(); ++r) network.rules[r]->applyUpdate(targets[r]);
    if (GetParam().held) {
        EXPECT_EQ(network.weights(), weights);
        EXPECT_EQ(network.accumulators(), accumulators);
    } else {
        EXPECT_NE(network.weights(), weights);
        EXPECT_EQ(network.accumulators(), std::vector<double>(accumulators.size(), 0.0));
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ControlRuleHolding,
                         ::testing::Values(HoldCase{"ConjugateGradient", true}, HoldCase{"LevenbergMarquardt", false},
                                           HoldCase{"Momentum", false}));

// The setting acts on a search already hosted and is remembered for later ones. 0.5 is used
// because it differs from the 0.01 a search otherwise starts with.
TEST(ControlSearchHosting, InitialDampingReachesTheHostedSearch) {
    SearchNetwork network(2, 3, 1, "LevenbergMarquardt");
    auto& search = dynamic_cast<LevenbergMarquardtSearch&>(*network.control.search);
    network.control.setInitialDamping(0.5);
    EXPECT_EQ(search.state.damping, 0.5);
    // A new search starts from the control's setting.
    network.control.createSearch();
    network.control.prepareLearning(true);
    // Looked up again, because the reference taken above belongs to the earlier search.
    EXPECT_EQ(dynamic_cast<LevenbergMarquardtSearch&>(*network.control.search).state.damping, 0.5);
}

struct BudgetCase {
    long long weights;
    long long blocks;
    bool fits;
};

class LevenbergMarquardtBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(LevenbergMarquardtBudget, BuffersBeyondTheBudgetAreRefused) {
    EXPECT_EQ(LevenbergMarquardtSearch::fitsBudget(GetParam().weights, GetParam().blocks), GetParam().fits);
}

// One square matrix of doubles takes 200 million bytes for 5000 weights and 288 million for 6000,
// and the limit falls between these rows. INT_MAX squared, about 4.6e18, still fits a long long,
// but times 8 bytes it would not, so the check must refuse without wrapping round. A negative
// count is refused too.
INSTANTIATE_TEST_SUITE_P(Sizes, LevenbergMarquardtBudget,
                         ::testing::Values(BudgetCase{0, 0, true}, BudgetCase{5000, 2, true},
                                           BudgetCase{6000, 2, false}, BudgetCase{-1, 1, false},
                                           BudgetCase{INT_MAX, INT_MAX, false}));

// The network has 6121 weights, beyond the largest size accepted. Refusal is not an error: the run
// begins, the search keeps empty buffers with matrixOrder 0, and updateWeights does nothing.
TEST(ControlSearchHosting, ALevenbergMarquardtSearchRefusesBuffersForALargeNetwork) {
    SearchNetwork network(100, 60, 1, "LevenbergMarquardt");
    network.beginTraining(1, 1);
    auto& search = dynamic_cast<LevenbergMarquardtSearch&>(*network.control.search);
    ASSERT_EQ(network.control.totalWeightCount, 6000 + 60 + 60 + 1);
    EXPECT_EQ(search.bufferStatus, SecondOrderSearch::buffersRefused);
    EXPECT_EQ(search.state.matrixOrder, 0);
    EXPECT_TRUE(search.state.hessian.empty());

    // The refused search leaves weights and accumulators to the learning rules.
    std::vector<double> input(100, 0.3);
    const double desired = 0.5;
    network.forward(input.data(), &desired);
    network.backward();
    const std::vector<double> weights = network.weights();
    const std::vector<double> accumulators = network.accumulators();
    network.setNextCost(0.1);
    network.control.updateWeights();
    EXPECT_EQ(network.weights(), weights);
    EXPECT_EQ(network.accumulators(), accumulators);

    WeightFileWriter out;
    network.control.writeControlRecord(out, true);
    WeightFileReader in(out.contents());
    // The reader moves forward only as values are taken, so these four leading entries must be
    // read in this order before the search's state begins.
    int bestEpoch = 0, method = 0, presence = 0;
    double bestCost = 0.0;
    in.readInt(bestEpoch);
    in.readDouble(bestCost);
    in.readInt(method);
    in.readInt(presence);
    LevenbergMarquardtState written;
    ASSERT_TRUE(written.read(in));
    // The record has to carry the size of the buffers really held, not the 6121 weights, or a
    // reader would expect a matrix that was not written.
    EXPECT_EQ(written.matrixOrder, 0);
    EXPECT_EQ(written.blockRows, 0);
}

TEST(ControlSearchHosting, AControlRecordNamingAHugeMatrixIsRefused) {
    SearchNetwork network(2, 3, 1, "LevenbergMarquardt");
    // The leading values are read as epoch 0, cost 1.0e9, method 2 and a present state. The matrix
    // order of 1000000 would ask for 10^12 entries, so the size has to be rejected before memory
    // is set aside.
    WeightFileReader in("0\n1.0e9\n2\n1\n0\n0\n0\n0.01\n0.01\n9999.9\n1000000\n2\n1\n0\n0\n0 0 0 0\n0\n\n");
    EXPECT_FALSE(network.control.readControlRecord(in, 243));
    EXPECT_EQ(network.control.stagedSearchState, nullptr);
}

struct RestoreCase {
    int outputs;                    // of the network that reads the record written with two
    bool leastSquaresStartRequest;  // as it stands at the next run
    bool restored;
};

class ControlStagedState : public ::testing::TestWithParam<RestoreCase> {};

// The record comes from a network with 6 + 3 + 6 + 2 = 17 weights. Reading it only stages the
// state; beginTraining decides, and clears the staged copy whether it was used or not.
TEST_P(ControlStagedState, IsHandedToTheSearchOnlyWhenEverythingFits) {
    const RestoreCase& c = GetParam();
    SearchNetwork trained(2, 3, 2, "LevenbergMarquardt");
    RegressionProblem problem(2, 2, 4);
    trained.beginTraining(4, 1);
    for (int epoch = 0; epoch < 2; ++epoch) trained.runEpoch(problem.input, problem.desired);
    const LevenbergMarquardtState& written = dynamic_cast<LevenbergMarquardtSearch&>(*trained.control.search).state;
    // If training had left the damping at its initial 0.01, a restored state could not be told
    // from a fresh one.
    ASSERT_NE(written.damping, 0.01);
    WeightFileWriter out;
    trained.control.writeControlRecord(out, true);

    SearchNetwork restored(2, 3, c.outputs, "LevenbergMarquardt", 99);
    WeightFileReader in(out.contents());
    ASSERT_TRUE(restored.control.readControlRecord(in, 243));
    // Set after the record is read, because the record carries this flag as well and would
    // overwrite it.
    restored.control.setLeastSquaresStartRequest(c.leastSquaresStartRequest);
    restored.beginTraining(4, 1);
    const LevenbergMarquardtState& state = dynamic_cast<LevenbergMarquardtSearch&>(*restored.control.search).state;
    EXPECT_EQ(restored.control.stagedSearchState, nullptr);
    if (c.restored) {
        EXPECT_EQ(state.damping, written.damping);
        EXPECT_EQ(state.savedWeights, written.savedWeights);
    } else {
        EXPECT_EQ(state.damping, 0.01);
        EXPECT_EQ(state.referenceCost, 9999.9);
        EXPECT_EQ(state.haveSaved, 0);
        // A dropped state leaves the search sized for its own network, not for the one that wrote
        // the record.
        EXPECT_EQ(state.matrixOrder, restored.control.totalWeightCount);
    }
}

// The second row drops a state that would fit, because a least-squares start was requested. In the
// third the reading network has 13 weights against the record's 17.
INSTANTIATE_TEST_SUITE_P(Conditions, ControlStagedState,
                         ::testing::Values(RestoreCase{2, false, true}, RestoreCase{2, true, false},
                                           RestoreCase{1, false, false}));

}  // namespace
}  // namespace rnnkit
