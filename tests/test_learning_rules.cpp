// Step and momentum updates, gradient blocks, decay and the rule's weight-file record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/soma.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"

using namespace rnnkit;

namespace {

// A weight target and a gradient source as plain arrays.
struct Arrays {
    Soma target;
    Soma source;
    // Weights and gradients go into raw arrays that Soma points at. A source twice as long as the
    // target, with twice as many outputs as the target has elements, stands for two gradient
    // blocks over the same weights.
    Arrays(std::vector<double> w, std::vector<double> g, int targetElements, int sourceOutputs) {
        target.weightCount = static_cast<int>(w.size());
        target.weights = new double[w.size()];
        std::copy(w.begin(), w.end(), target.weights);
        target.elementCount = targetElements;
        source.weightCount = static_cast<int>(g.size());
        source.weights = new double[g.size()];
        std::copy(g.begin(), g.end(), source.weights);
        source.outputCount = sourceOutputs;
    }
    std::vector<double> w() const { return {target.weights, target.weights + target.weightCount}; }
    std::vector<double> g() const { return {source.weights, source.weights + source.weightCount}; }
};

// Attaching the source and target gives the rule its size, so tests fill previousUpdates only
// after this call. The last setter selects one step size shared by the whole rule.
template <typename Rule>
void bind(Rule& rule, Arrays& a, double stepSize, int batch) {
    rule.setStepSizeValue(stepSize);
    rule.setBatchSize(batch);
    rule.setGradientSource(&a.source);
    rule.setWeightTarget(&a.target);
    rule.setPerWeightStepSizes(0);
}

}  // namespace

TEST(Step, AddsTheScaledGradientAndClearsIt) {
    Arrays a({0, 0}, {1, -2}, 2, 2);
    Step rule;
    bind(rule, a, 0.1, 1);
    rule.applyUpdate(&a.target);
    EXPECT_EQ(a.w(), (std::vector<double>{0.1, -0.2}));
    EXPECT_EQ(a.g(), (std::vector<double>{0, 0}));
}

TEST(Step, DecayWithoutGradientShrinksEveryWeight) {
    Arrays a({1.0, -2.0}, {0, 0}, 2, 2);
    Step rule;
    bind(rule, a, 0.1, 1);
    // Decay applies even though the gradient is zero: 1.0 - 0.01 * 1.0 gives 0.99 and -2.0 + 0.02
    // gives -1.98. The expected values repeat the rule's order of operations because the
    // comparison is exact.
    rule.setDecayEnabled(1);
    rule.applyUpdate(&a.target);
    EXPECT_EQ(a.w(), (std::vector<double>{1.0 + (0.0 - 0.01 * 1.0), -2.0 + (0.0 - 0.01 * -2.0)}));
    EXPECT_DOUBLE_EQ(a.w()[0], 0.99);
}

TEST(Momentum, RemembersThePreviousChange) {
    Arrays a({1.0}, {0.1}, 1, 1);
    Momentum rule;
    rule.setMomentumValue(0.5);
    bind(rule, a, 1.0, 1);
    // With a remembered change of 0.2, the new change is 0.5 * 0.2 + 1.0 * 0.1 = 0.2, which moves
    // the weight from 1.0 to 1.2.
    rule.previousUpdates[0] = 0.2;
    rule.applyUpdate(&a.target);
    EXPECT_EQ(rule.previousUpdates[0], 0.5 * 0.2 + 1.0 * 0.1);
    EXPECT_DOUBLE_EQ(a.w()[0], 1.2);
    EXPECT_EQ(a.g()[0], 0.0);
}

TEST(Momentum, TwoBlocksShareWeightsButKeepTheirOwnMemory) {
    // Two blocks of two accumulators over two weights.
    Arrays a({0.0, 0.0}, {1.0, 2.0, 3.0, 4.0}, 2, 4);
    Momentum rule;
    rule.setMomentumValue(0.5);
    bind(rule, a, 1.0, 2);
    rule.setDecayEnabled(1);
    ASSERT_EQ(rule.gradientBlocks(), 2);
    ASSERT_EQ(rule.size, 4);
    rule.applyUpdate(&a.target);
    // The batch size of 2 divides both the decay rate, giving 0.005, and the step, so the
    // gradients 1 to 4 become changes of 0.5 to 2.0.
    double d = 0.01 / 2.0;
    double w0 = 0.0 + (0.5 - d * 0.0);
    // The second block decays the weight already moved by the first: 0.5 + 1.5 - 0.0025 = 1.9975.
    // The remembered changes leave decay out.
    w0 = w0 + (1.5 - d * w0);
    EXPECT_EQ(a.w()[0], w0);
    EXPECT_EQ(rule.previousUpdates, (std::vector<double>{0.5, 1.0, 1.5, 2.0}));
    EXPECT_EQ(a.g(), (std::vector<double>{0, 0, 0, 0}));
}

TEST(Momentum, NonFiniteResultsAreZeroed) {
    // 1e308 * 1e10 overflows to infinity, so the first weight becomes zero, while the second takes
    // its finite step.
    Arrays a({1.0, 1.0}, {1e308, 1.0}, 2, 2);
    Momentum rule;
    bind(rule, a, 1e10, 1);
    rule.applyUpdate(&a.target);
    EXPECT_EQ(a.w()[0], 0.0);
    EXPECT_NE(a.w()[1], 0.0);
}

TEST(LearningRule, SizingAndPerWeightStepSizes) {
    Step rule;
    rule.setSize(0);
    EXPECT_EQ(rule.size, 1);
    rule.setStepSizeValue(0.3);
    rule.setSize(5);
    // Turning this on copies the shared 0.3 into five entries. Turning it off leaves one entry,
    // and stepSizeAt then returns the same address for index 4 as for index 0.
    rule.setPerWeightStepSizes(1);
    EXPECT_EQ(rule.stepSizes, std::vector<double>(5, 0.3));
    EXPECT_EQ(*rule.stepSizeAt(4), 0.3);
    rule.setPerWeightStepSizes(0);
    EXPECT_EQ(rule.stepSizes.size(), 1u);
    EXPECT_EQ(rule.stepSizeAt(4), rule.stepSizeAt(0));
    EXPECT_EQ(rule.hasRecord(), 0);
    Momentum momentum;
    EXPECT_EQ(momentum.hasRecord(), 1);
    EXPECT_EQ(Gradient().hasRecord(), 1);
}

TEST(Momentum, RecordKeepsWhatFitsAndHonoursTheVersion) {
    Arrays a({0, 0}, {0, 0}, 2, 2);
    Momentum rule;
    bind(rule, a, 0.1, 1);
    rule.previousUpdates = {0.25, -1.5};
    WeightFileWriter out;
    rule.writeRecord(out);
    EXPECT_EQ(out.contents(), "2 " + formatReal(0.25, 22, 16) + " " + formatReal(-1.5, 22, 16) + " \n\n");

    // The record holds three values but the rule has room for two. The third is read and dropped,
    // so the reader stands at the next word.
    WeightFileReader longer("3 1.0 2.0 3.0 #next");
    rule.readRecord(longer, 243);
    EXPECT_EQ(rule.previousUpdates, (std::vector<double>{1.0, 2.0}));
    std::string rest;
    longer.readWord(rest);
    EXPECT_EQ(rest, "#next");

    // At version 123 the remembered changes stay as they were, although both values would fit.
    WeightFileReader old("2 7.0 8.0");
    rule.readRecord(old, 123);
    EXPECT_EQ(rule.previousUpdates, (std::vector<double>{1.0, 2.0}));
}
