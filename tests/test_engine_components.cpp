// Class names, kind tests, rings, weights and the data-flow firing of axons and synapses.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "backprop/back_axon.h"
#include "backprop/back_control.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/spatial_data.h"
#include "engine/synapse.h"
#include "learning/learning_rule.h"

using namespace rnnkit;

namespace {

// Each row owns its component through the unique_ptr, so a row can be moved but not copied. The
// name and the kinds are separate expectations because className() and isKindOf() answer
// independently: a TanhAxon is named "TanhAxon" yet denies being of that kind.
struct KindCase {
    std::unique_ptr<Engine> component;
    const char* className;  // nullptr: answers no name
    std::vector<const char*> kinds;
    std::vector<const char*> notKinds;
};

std::vector<KindCase> kindCases() {
    std::vector<KindCase> cases;
    // Takes ownership of the raw pointer at once, so callers pass a fresh `new` expression and
    // never delete it. The row is built as a temporary because the vector can only take it by
    // move.
    auto add = [&cases](Engine* c, const char* name, std::vector<const char*> kinds, std::vector<const char*> notKinds) {
        cases.push_back({std::unique_ptr<Engine>(c), name, std::move(kinds), std::move(notKinds)});
    };
    add(new TanhAxon, "TanhAxon", {"Axon", "Engine", "CoreObject"}, {"TanhAxon", "axon", "Synapse"});
    add(new Axon, "Axon", {"Axon"}, {"Synapse", "Control"});
    add(new BiasAxon, "BiasAxon", {"Axon"}, {"BiasAxon"});
    add(new LinearAxon, "LinearAxon", {"Axon"}, {"LinearAxon"});
    add(new FullSynapse, "FullSynapse", {"Synapse", "Engine"}, {"FullSynapse", "Axon"});
    add(new Synapse, "Soma", {"Synapse"}, {"Soma"});
    add(new BackFullSynapse, "BackFullSynapse", {"Synapse"}, {"BackFullSynapse"});
    // Some backward classes answer with the name of their forward base, so className() alone
    // cannot tell a BackTanhAxon from an Axon.
    add(new BackTanhAxon, "Axon", {"Axon"}, {"BackTanhAxon"});
    add(new L2Criterion, "Axon", {"Axon", "Criterion"}, {"L2Criterion"});
    add(new BackCriteriaControl, "Axon", {"Axon", "BackCriteriaControl"}, {"Criterion"});
    add(new DynamicControl, "DynamicControl", {"Control", "StaticControl", "DynamicControl", "Engine"}, {"Axon"});
    // The backward controls form a kind chain of their own: they share "Control" with the forward
    // ones but must deny "StaticControl" and "DynamicControl".
    add(new BackDynamicControl, "BackDynamicControl", {"Control", "BackStaticControl", "BackDynamicControl"},
        {"StaticControl", "DynamicControl"});
    add(new Momentum, "Momentum", {"Engine", "CoreObject"}, {"Momentum", "Step", "Gradient"});
    add(new Step, "Step", {"Engine"}, {"Step"});
    add(new NormalizedSpatialData, "SpatialData", {"Engine"}, {"SpatialData"});
    return cases;
}

}  // namespace

TEST(ComponentModel, ClassNamesAndKindTests) {
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.className);
        EXPECT_STREQ(c.component->className(), c.className);
        for (const char* kind : c.kinds) EXPECT_TRUE(c.component->isKindOf(kind)) << kind;
        for (const char* kind : c.notKinds) EXPECT_FALSE(c.component->isKindOf(kind)) << kind;
    }
}

TEST(ComponentModel, ParametersAnswerZeroAndIgnoreWrites) {
    TanhAxon axon;
    axon.setIntParameter(3, 7);
    axon.setDoubleParameter(1, 2.5);
    axon.setBoolParameter(0, true);
    EXPECT_EQ(axon.getIntParameter(3), 0);
    EXPECT_EQ(axon.getDoubleParameter(1), 0.0);
    EXPECT_FALSE(axon.getBoolParameter(0));
    EXPECT_EQ(axon.getDoubleItem(0, 5), 0.0);
}

// Two taps and three rows give (2 + 1) * 3 = 9 values, the past steps plus the present one.
// Stepping back from offset 0 must land on offset 6, and three advances from offset 0 pass 3 and 6
// before returning to 0.
TEST(ActivationStorage, RingCursorWrapsBothWays) {
    Axon axon;
    axon.setTaps(2);
    axon.setRows(3);
    ASSERT_EQ(axon.ringEnd - axon.ringStart, 9);
    // The Soma:: qualifier calls the base cursor movement directly, whatever Axon or a derived
    // class does under the same name.
    axon.Soma::stepBack();
    EXPECT_EQ(axon.cursor, axon.ringEnd - 3);
    axon.Soma::advance();
    EXPECT_EQ(axon.cursor, axon.ringStart);
    axon.Soma::advance();
    axon.Soma::advance();
    axon.Soma::advance();
    EXPECT_EQ(axon.cursor, axon.ringStart);
}

TEST(ActivationStorage, UniformWeightsCoverBothEndsExactly) {
    EXPECT_EQ(uniformWeight(0, 0.5, 0.0), -0.5);
    EXPECT_EQ(uniformWeight(32767, 0.5, 0.0), 0.5);
    seedRandomGenerator(7);
    FullSynapse synapse;
    synapse.weightCount = 0;
    synapse.setWeightCount(1000, false);
    for (int i = 0; i < 1000; ++i) {
        // Inverts the mapping from draw to weight: -0.5 gives 0 and 0.5 gives 32767, so each
        // weight must come back as a whole number of steps. The tolerance absorbs the rounding of
        // the addition and division.
        double steps = (synapse.weights[i] + 0.5) / (1.0 / 32767);
        EXPECT_NEAR(steps, std::round(steps), 1e-6);
        EXPECT_GE(synapse.weights[i], -0.5);
        EXPECT_LE(synapse.weights[i], 0.5);
    }
}

TEST(ActivationStorage, GeneratorFollowsTheLinearCongruentialSequence) {
    seedRandomGenerator(1);
    std::uint32_t state = 1;
    for (int i = 0; i < 5; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the recurrence relies on. From seed 1 the
        // first state is 2745024, and its bits 16 to 30 give a draw of 41.
        state = state * 214013u + 2531011u;
        EXPECT_EQ(drawRandom(), static_cast<int>((state >> 16) & 0x7fff));
    }
}

TEST(ActivationStorage, ZeroWeightsKeepOneDoubleAndDrawNothing) {
    seedRandomGenerator(3);
    FullSynapse synapse;
    synapse.setWeightCount(0, true);
    ASSERT_NE(synapse.weights, nullptr);
    EXPECT_EQ(synapse.weightCount, 0);
    // The first draw after seed 3 serves as the reference. After reseeding, the zero-sized
    // allocation runs before the next draw, so a single number consumed by it would shift the
    // sequence and show up as a different value.
    seedRandomGenerator(3);
    int expected = drawRandom();
    seedRandomGenerator(3);
    synapse.setWeightCount(0, true);
    EXPECT_EQ(drawRandom(), expected);
}

TEST(ActivationStorage, RingViewWithDelayGrowsAShallowSource) {
    Axon source;
    source.setTaps(0);
    source.setRows(4);
    FullSynapse viewer;
    // A delay of 1 makes the source grow from no taps to two, so its ring holds 12 values. The
    // viewer must point into the ring as it is after that growth, one step behind the source: from
    // offset 0 this wraps to ringEnd - 4.
    viewer.viewRing(&source, 1);
    EXPECT_EQ(source.taps, 2);
    EXPECT_EQ(viewer.ringStart, source.ringStart);
    EXPECT_EQ(viewer.cursor, source.ringEnd - 4);
    EXPECT_FALSE(viewer.ownsRing);
}

TEST(ActivationStorage, SpatialDataAllocateAndNormalize) {
    NormalizedSpatialData data;
    data.setShape(1, 2);
    ASSERT_EQ(data.count, 2);
    double* before = data.data;
    // Repeated allocation, with either argument, must keep the existing block, because the pointer
    // saved above is compared afterwards.
    data.allocate(1);
    data.allocate(0);
    EXPECT_EQ(data.data, before);
    data.data[0] = 3.0;
    data.data[1] = 5.0;
    data.scale[0] = 2.0;
    data.scale[1] = 4.0;
    data.offset[0] = 1.0;
    data.offset[1] = 1.0;
    // Normalizing subtracts the offset and divides by the scale into the separate copy: (3 - 1) /
    // 2 = 1 and (5 - 1) / 4 = 1. The data itself stays as it was.
    data.normalize();
    EXPECT_EQ(data.normalizedCopy[0], 1.0);
    EXPECT_EQ(data.normalizedCopy[1], 1.0);
    // Works in place on the data, not on the normalized copy: 3 * 2 + 1 = 7 and 5 * 4 + 1 = 21.
    // Starting from the copy would give 3 and 5 instead.
    data.denormalize();
    EXPECT_EQ(data.data[0], 7.0);
    EXPECT_EQ(data.data[1], 21.0);
    // With this array count normalize() must leave the copy alone. The marker -1 proves it, since
    // a normal pass would now write (7 - 1) / 2 = 3.
    data.arrayCount = 5;
    data.normalizedCopy[0] = -1.0;
    data.normalize();
    EXPECT_EQ(data.normalizedCopy[0], -1.0);
}

namespace {

// Records firings of an axon's outputs.
struct Probe : Axon {
    int fired = 0;
    int inactive = 0;
    // Both overrides replace the axon's own handling, so a token ends here and is only counted,
    // with no activation and no further propagation.
    void fire() override { ++fired; }
    void fireInactive() override { ++inactive; }
};

}  // namespace

TEST(Axon, InputAxonCompletesOnEveryFireWithIdentityTransfer) {
    Axon axon;
    axon.setTaps(3);
    axon.setRows(2);
    *axon.elementAt(0) = 0.25;
    *axon.elementAt(1) = -4.0;
    // With no inputs connected there is nothing to wait for, so one call completes the step and
    // moves the cursor on. The test steps back to read the finished sample, then forward to see
    // that the new present slot holds zero.
    axon.fire();
    axon.Soma::stepBack();
    EXPECT_EQ(*axon.elementAt(0), 0.25);
    EXPECT_EQ(*axon.elementAt(1), -4.0);
    axon.Soma::advance();
    EXPECT_EQ(*axon.elementAt(0), 0.0);
}

TEST(Axon, TanhTransferUsesBiasAndSlope) {
    seedRandomGenerator(1);
    TanhAxon axon;
    axon.setRows(2);
    axon.weights[0] = 0.0;
    axon.weights[1] = 0.25;
    axon.beta = 2.0;
    *axon.elementAt(0) = 0.5;
    *axon.elementAt(1) = 0.5;
    // The slope multiplies the input before the bias is added: 2 * 0.5 + 0.25 = 1.25. Scaling the
    // bias as well would give tanh(1.5).
    axon.activate();
    EXPECT_EQ(*axon.elementAt(0), std::tanh(1.0));
    EXPECT_EQ(*axon.elementAt(1), std::tanh(1.25));
}

// An active axon with two inputs completes with data if at least one token carries data, and
// inactively if neither does. An inactive axon passes on only an inactive firing, whatever
// arrives.
TEST(Axon, TokenOrderDoesNotChangeTheCompletion) {
    struct Case {
        bool active;
        std::vector<bool> tokens;  // true: data token
        int dataFirings;
        int inactiveFirings;
    };
    const Case cases[] = {
        {true, {false, true}, 1, 0},
        {true, {true, false}, 1, 0},
        {true, {false, false}, 0, 1},
        {false, {true, false}, 0, 1},
        {false, {false, true}, 0, 1},
    };
    for (const Case& c : cases) {
        Axon axon;
        axon.setTaps(1);
        axon.setRows(1);
        Probe downstream;
        // Null connections raise the number of expected tokens to two without needing real
        // upstream components; the loop below delivers the tokens by hand.
        axon.connectInput(nullptr);
        axon.connectInput(nullptr);
        axon.connectOutput(&downstream);
        axon.active = c.active;
        // Saved before the tokens arrive, because a completion with data moves the cursor while an
        // inactive one must leave it in place.
        double* start = axon.cursor;
        *axon.elementAt(0) = 3.0;
        for (bool data : c.tokens) data ? axon.fire() : axon.fireInactive();
        EXPECT_EQ(downstream.fired, c.dataFirings);
        EXPECT_EQ(downstream.inactive, c.inactiveFirings);
        // The arrival count must return to zero after the second token, otherwise the next step
        // would complete too early.
        EXPECT_EQ(axon.arrivals, 0);
        if (c.dataFirings == 0) {
            EXPECT_EQ(axon.cursor, start);
            // An inactive completion keeps the accumulated 3.0 on an active axon but clears it on
            // an inactive one.
            EXPECT_EQ(*axon.elementAt(0), c.active ? 3.0 : 0.0);
        }
    }
}

TEST(Axon, ShapeAndConnectionRules) {
    Axon axon;
    axon.setRows(0);
    axon.setCols(0);
    EXPECT_EQ(axon.rows, 1);
    EXPECT_EQ(axon.cols, 1);
    FullSynapse delayed;
    // The delay is set before connecting because the axon sorts its outputs at that moment: a
    // delayed synapse joins the downstream list but not the list of outputs it fires.
    delayed.setTaps(1);
    FullSynapse direct;
    axon.connectOutput(&delayed);
    axon.connectOutput(&direct);
    EXPECT_EQ(axon.firingCount, 1);
    EXPECT_EQ(axon.downstreamCount, 2);
    Probe stranger;
    // Removing a component that was never connected must change neither count.
    axon.disconnectOutput(&stranger, true);
    EXPECT_EQ(axon.firingCount, 1);
    EXPECT_EQ(axon.downstreamCount, 2);
    // The lists hold 128 entries; further connections are refused, never overrun.
    std::vector<Probe> many(200);
    // Two places are already taken, so 126 of the 200 probes fit. The firing list ends one shorter
    // than the downstream list because the delayed synapse is missing from it.
    for (Probe& p : many) axon.connectOutput(&p);
    EXPECT_EQ(axon.downstreamCount, Axon::maxConnections);
    EXPECT_EQ(axon.firingCount, Axon::maxConnections - 1);
}

namespace {

// input (nIn) -> synapse -> output (nOut), wired as the networks wire them.
struct Pair {
    Axon input;
    TanhAxon output;
    Pair(Synapse& synapse, int nIn, int nOut, int delay = 0) {
        input.setTaps(3);
        input.setRows(nIn);
        output.setTaps(3);
        output.setRows(nOut);
        // Must precede connectOutput(), which reads the delay to decide whether the input axon
        // fires this synapse. The synapse can size its weights only after both of its own connect
        // calls below.
        synapse.setTaps(delay);
        input.connectOutput(&synapse);
        synapse.connectInput(&input);
        synapse.connectOutput(&output);
        output.connectInput(&synapse);
    }
};

}  // namespace

TEST(Synapse, FullSynapseWeightsAreOutputMajor) {
    seedRandomGenerator(11);
    FullSynapse synapse;
    Pair pair(synapse, 36, 72);
    EXPECT_EQ(synapse.weightCount, 2592);
    std::fill(synapse.weights, synapse.weights + 2592, 0.0);
    // The index is output * inputs + input, here 1 * 36 + 1 = 37. In an input-major layout the
    // same index would join input 0 to output 37, and output 1 would stay at zero.
    synapse.weights[37] = 1.0;  // input 1 -> output 1
    *pair.input.elementAt(1) = 0.5;
    synapse.propagate();
    EXPECT_EQ(*pair.output.elementAt(1), 0.5);
    EXPECT_EQ(*pair.output.elementAt(0), 0.0);
}

TEST(Synapse, PropagateSumsInInputOrderOntoTheOutput) {
    seedRandomGenerator(12);
    FullSynapse synapse;
    Pair pair(synapse, 3, 2);
    const double w[] = {0.1, 0.2, 0.3, -1e16, 1.0, 1e16};
    std::copy(w, w + 6, synapse.weights);
    const double x[] = {1.0, 2.0, 3.0};
    std::copy(x, x + 3, pair.input.cursor);
    // A nonzero start shows that propagate() adds to what the output already holds instead of
    // overwriting it. The expected loops repeat the same order of operations, so the comparison
    // can be exact.
    pair.output.cursor[0] = 0.5;
    synapse.propagate();
    double expected0 = 0.5;
    for (int i = 0; i < 3; ++i) expected0 = w[i] * x[i] + expected0;
    double expected1 = 0.0;
    for (int i = 0; i < 3; ++i) expected1 = w[3 + i] * x[i] + expected1;
    EXPECT_EQ(pair.output.cursor[0], expected0);
    EXPECT_EQ(pair.output.cursor[1], expected1);
}

TEST(Synapse, WeightsAllocateOnceBothSidesAreKnownAndSurviveReconnect) {
    seedRandomGenerator(5);
    Axon input;
    input.setRows(3);
    TanhAxon output;
    output.setRows(2);
    FullSynapse synapse;
    synapse.connectInput(&input);
    EXPECT_EQ(synapse.weights, nullptr);
    synapse.connectOutput(&output);
    ASSERT_EQ(synapse.weightCount, 6);
    std::vector<double> before(synapse.weights, synapse.weights + 6);
    // Reconnecting with unchanged sizes must keep the six trained values. Only when the input
    // grows to four rows does the count change, to 4 * 2 = 8.
    synapse.reconnect();
    EXPECT_EQ(std::vector<double>(synapse.weights, synapse.weights + 6), before);
    input.setRows(4);
    synapse.reconnect();
    EXPECT_EQ(synapse.weightCount, 8);
}

TEST(Synapse, DelayedSynapseReadsTheClearedPastAndStillDeliversItsToken) {
    seedRandomGenerator(6);
    FullSynapse synapse;
    Pair pair(synapse, 2, 2, 1);
    // The delayed synapse is known to the input but not fired by it, so the test fires it
    // directly.
    EXPECT_EQ(pair.input.firingCount, 0);
    EXPECT_EQ(pair.input.downstreamCount, 1);
    std::fill(synapse.weights, synapse.weights + 4, 1.0);
    *pair.input.elementAt(0) = 9.0;  // the present, not the past
    std::fill(pair.output.weights, pair.output.weights + 2, 0.0);
    // Firing completes the output step and advances its cursor, so the sample's address is kept to
    // read the result. Had the synapse read the present 9.0, the value would be tanh(9), close to
    // 1.
    double* outputSample = pair.output.cursor;
    synapse.fire();
    // fanIn 1: the token completed the output step with tanh(0 + 0).
    EXPECT_EQ(outputSample[0], 0.0);
    EXPECT_EQ(pair.output.cursor, outputSample + 2);
}

TEST(Synapse, ResetDelayLineClearsOnlyForADelayedSynapse) {
    seedRandomGenerator(6);
    FullSynapse direct;
    Pair pair(direct, 2, 2);
    std::fill(pair.input.ringStart, pair.input.ringEnd, 1.0);
    direct.resetDelayLine();
    EXPECT_EQ(pair.input.ringStart[0], 1.0);
    // Raising the delay on the connected synapse is enough to change what the reset does: it now
    // clears the input axon's whole ring, eight values, and not just the step being read.
    direct.setTaps(1);
    direct.resetDelayLine();
    for (double* p = pair.input.ringStart; p < pair.input.ringEnd; ++p) EXPECT_EQ(*p, 0.0);
}

TEST(Synapse, PlainSynapseCopiesOneToOne) {
    Synapse synapse;
    Pair pair(synapse, 3, 5);
    const double x[] = {1.0, 2.0, 3.0};
    std::copy(x, x + 3, pair.input.cursor);
    // A plain Synapse has no weights and pairs elements by index, so three inputs reach the first
    // three outputs and the other two keep their zeros.
    synapse.propagate();
    EXPECT_EQ(pair.output.cursor[0], 1.0);
    EXPECT_EQ(pair.output.cursor[2], 3.0);
    EXPECT_EQ(pair.output.cursor[3], 0.0);
}

TEST(Control, StartListKeepsOneEntryPerComponent) {
    DynamicControl control;
    Axon p, q, r;
    control.addToStartList(&p, true);
    control.addToStartList(&q, true);
    control.addToStartList(&r, false);
    // The flag true inserts at the front and false at the back, giving q, p, r. Adding p again
    // leaves it in its place; removing and appending it would give q, r, p.
    control.addToStartList(&p, false);
    ASSERT_EQ(control.startList.size(), 3u);
    EXPECT_EQ(control.startList[0], &q);
    EXPECT_EQ(control.startList[1], &p);
    EXPECT_EQ(control.startList[2], &r);
    control.clearStartList();
    // A step with an empty start list must run through and add nothing to it.
    control.step();
    EXPECT_TRUE(control.startList.empty());
}

TEST(Control, BackwardControlChoosesTheSearchMethodAndEmptiesRegistries) {
    struct Case {
        const char* method;
        int expected;
    };
    // The method name is matched with case, so the last spelling falls back to 0, the same choice
    // as Momentum.
    for (const Case c : {Case{"Momentum", 0}, Case{"ConjugateGradient", 1}, Case{"LevenbergMarquardt", 2},
                         Case{"levenbergMarquardt", 0}}) {
        DynamicControl control;
        BackDynamicControl backward;
        backward.setGradientMethod(c.method);
        Axon axon;
        control.axons.push_back(&axon);
        // Reads the method name, so the name must be set first. The same call empties the axon
        // registry, while a later null keeps the search method already chosen.
        control.setBackwardControl(&backward);
        EXPECT_EQ(control.searchMethod, c.expected) << c.method;
        EXPECT_TRUE(control.axons.empty());
        control.setBackwardControl(nullptr);
        EXPECT_EQ(control.searchMethod, c.expected);
        control.prepareLearning(false);
        if (c.expected == 0) {
            EXPECT_EQ(control.search, nullptr);
        }
    }
}

TEST(Control, StartingOverForgetsAnEarlierBestCost) {
    DynamicControl control;
    control.setBestEpoch(5);
    control.setBestCost(0.25);
    control.setEpoch(7);
    EXPECT_EQ(control.bestCost, 0.25);
    // Only epoch 0 counts as a new start: it restores the best cost to 1.0e9, whereas moving to
    // epoch 7 above kept 0.25.
    control.setEpoch(0);
    EXPECT_EQ(control.bestEpoch, 0);
    EXPECT_EQ(control.bestCost, 1.0e9);
}

TEST(Control, AttachingTwiceWithoutClearingRegistersTwice) {
    DynamicControl control;
    TanhAxon axon;
    axon.setRows(2);
    axon.control = &control;
    axon.attachToControl();
    // Attaching appends without looking for an earlier entry, so one axon is now listed twice.
    // release() must remove both entries, or the control would keep a pointer to a released axon.
    axon.attachToControl();
    EXPECT_EQ(control.axons.size(), 2u);
    axon.release();
    EXPECT_TRUE(control.axons.empty());
}
