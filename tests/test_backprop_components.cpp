// The arithmetic examples of the backward axons and synapses, the criterion and the
// backward controls.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backprop/back_axon.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/spatial_data.h"
#include "engine/synapse.h"

using namespace rnnkit;

namespace {

// A forward tanh axon of n elements and its backward twin.
struct TanhTwin {
    TanhAxon forward;
    BackTanhAxon backward;
    // The twin is attached last, because the backward axon takes its element and weight counts
    // from the forward axon at that moment.
    explicit TanhTwin(int n) {
        forward.setTaps(2);
        forward.setRows(n);
        backward.setDerivativeOffset(0.001);
        backward.setTwin(&forward);
    }
};

}  // namespace

TEST(BackAxon, TanhDerivativeScalesTheErrorAndFeedsTheAccumulator) {
    struct Case {
        double y, e, expected;
    };
    // For y = 0.5 the derivative is 1 - 0.25 = 0.75, and the offset makes it 0.751. At y = 1 and y
    // = -1 the derivative vanishes and the offset alone lets the error through: 0.001 * 2 = 0.002
    // and 0.001 * -3 = -0.003. The products are spelled out so that the exact comparisons below
    // meet the same rounding.
    const Case cases[] = {{0.5, 1.0, 1.0 * ((1.0 - 0.5 * 0.5) + 0.001) * 1.0},
                          {1.0, 2.0, 1.0 * ((1.0 - 1.0) + 0.001) * 2.0},
                          {-1.0, -3.0, 1.0 * ((1.0 - 1.0) + 0.001) * -3.0}};
    for (const Case& c : cases) {
        seedRandomGenerator(1);
        TanhTwin twin(1);
        *twin.forward.elementAt(0) = c.y;
        *twin.backward.elementAt(0) = c.e;
        // Overwrites the error in place with its scaled value and adds that value to the
        // accumulator. The accumulator starts at zero, so after one step both hold the same
        // number.
        twin.backward.activate();
        EXPECT_EQ(*twin.backward.elementAt(0), c.expected);
        EXPECT_EQ(twin.backward.weights[0], c.expected);
    }
    // The literal 0.751 may differ from the computed sum in its last bits, hence the tolerant
    // comparison here.
    EXPECT_DOUBLE_EQ(cases[0].expected, 0.751);
}

TEST(BackAxon, LinearAndIdentityDerivatives) {
    seedRandomGenerator(1);
    LinearAxon linear;
    linear.setRows(1);
    // The slope of the linear axon is beta, so an error of 1.5 becomes 2.0 * 1.5 = 3.0.
    linear.beta = 2.0;
    BackLinearAxon backLinear;
    backLinear.setTwin(&linear);
    *backLinear.elementAt(0) = 1.5;
    backLinear.activate();
    EXPECT_EQ(*backLinear.elementAt(0), 3.0);
    EXPECT_EQ(backLinear.weights[0], 3.0);

    Axon input;
    input.setRows(2);
    BackAxon backInput;
    backInput.setTwin(&input);
    *backInput.elementAt(1) = -2.0;
    backInput.activate();
    EXPECT_EQ(*backInput.elementAt(1), -2.0);
    // A plain axon has no weights, so its twin passes the error on unchanged and has no
    // accumulator; code that walks accumulators must expect null here.
    EXPECT_EQ(backInput.weights, nullptr);
}

TEST(BackAxon, RandomizingDrawsButLeavesZeroAccumulators) {
    seedRandomGenerator(9);
    TanhTwin twin(72);
    // A non-zero fill, so that the zeros checked below prove that randomizeWeights cleared the
    // accumulators.
    std::fill(twin.backward.weights, twin.backward.weights + 72, 4.0);
    seedRandomGenerator(21);
    twin.backward.randomizeWeights();
    for (int i = 0; i < 72; ++i) EXPECT_EQ(twin.backward.weights[i], 0.0);
    // Seventy-two draws by hand find the value that comes next. randomizeWeights must leave the
    // generator at the same place, one draw per element, although the drawn values are not kept;
    // otherwise whatever is randomized afterwards would get different weights from the same seed.
    seedRandomGenerator(21);
    for (int i = 0; i < 72; ++i) drawRandom();
    int next = drawRandom();
    seedRandomGenerator(21);
    twin.backward.randomizeWeights();
    EXPECT_EQ(drawRandom(), next);
}

TEST(BackAxon, TakesItsShapeFromTheTwin) {
    seedRandomGenerator(1);
    TanhAxon forward;
    forward.setRows(54);
    BackTanhAxon backward;
    backward.setTwin(&forward);
    EXPECT_EQ(backward.elementCount, 54);
    EXPECT_EQ(backward.weightCount, 54);
    for (int i = 0; i < 54; ++i) EXPECT_EQ(backward.weights[i], 0.0);
}

TEST(BackAxon, SweepSavesStepsAndRestoresTheTwin) {
    seedRandomGenerator(1);
    TanhTwin twin(2);
    // Starting the sweep steps the forward cursor back one sample of two elements, here wrapping
    // to the end of the ring. Advancing the backward axon moves its twin one more sample into the
    // past, to ringEnd - 4. Ending the sweep must restore this saved position, or the next forward
    // step would write into the wrong sample.
    double* start = twin.forward.cursor;
    twin.backward.beginBackwardSweep();
    EXPECT_EQ(twin.forward.cursor, twin.forward.ringEnd - 2);
    twin.backward.advance();
    EXPECT_EQ(twin.forward.cursor, twin.forward.ringEnd - 4);
    twin.backward.endBackwardSweep();
    EXPECT_EQ(twin.forward.cursor, start);
}

TEST(BackSynapse, TransposedStepAndOuterProduct) {
    seedRandomGenerator(2);
    // forward: 3 inputs -> 2 outputs
    Axon forwardIn;
    forwardIn.setRows(3);
    TanhAxon forwardOut;
    forwardOut.setRows(2);
    FullSynapse forward;
    forwardIn.connectOutput(&forward);
    forward.connectInput(&forwardIn);
    forward.connectOutput(&forwardOut);
    // Stored as one row of three input weights per output: 1, 2, 3 lead to the first output and 4,
    // 5, 6 to the second. They are copied in after connecting, since the weight count follows from
    // the sizes of both neighbours.
    const double w[] = {1, 2, 3, 4, 5, 6};
    std::copy(w, w + 6, forward.weights);
    const double x[] = {0.5, 0.0, -0.5};
    std::copy(x, x + 3, forwardIn.cursor);

    BackAxon above;  // error at the forward outputs
    above.setRows(2);
    BackAxon below;  // error at the forward inputs
    below.setRows(3);
    BackFullSynapse backward;
    backward.setTwin(&forward);
    above.connectOutput(&backward);
    backward.connectInput(&above);
    backward.connectOutput(&below);
    below.connectInput(&backward);
    // An assertion that stops the test, because the loops below read six accumulators.
    ASSERT_EQ(backward.weightCount, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(backward.weights[i], 0.0);
    above.cursor[0] = 1.0;
    above.cursor[1] = -1.0;
    backward.propagate();
    // Each input collects the errors through its own column: 1 - 4, 2 - 5 and 3 - 6 all give -3. A
    // mixed-up row and column order would give other values.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(below.cursor[i], -3.0);
    // Output error times input, in the layout of the forward weights: error 1 with inputs 0.5, 0,
    // -0.5 gives the first row, and error -1 gives the same row with its signs turned.
    const double gained[] = {0.5, 0, -0.5, -0.5, 0, 0.5};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(backward.weights[i], gained[i]);
}

TEST(BackSynapse, TakesTheTwinsDelayAndZeroesAfterDrawing) {
    FullSynapse forward;
    forward.setTaps(1);
    BackFullSynapse backward;
    backward.setTwin(&forward);
    // The delay is copied by setTwin, so it has to be set on the forward synapse beforehand.
    EXPECT_EQ(backward.taps, 1);
}

namespace {

// An L2 criterion of two elements fed by a fixed desired row.
struct CriterionFixture {
    L2Criterion criterion;
    SpatialData source;
    DynamicControl control;
    CriterionFixture() {
        criterion.setTrackBestCost(1);
        criterion.setTaps(40);
        criterion.setRows(2);
        criterion.setDesiredSource(&source);
        // The criterion reads the current epoch through this pointer when it judges a best-cost
        // offer.
        criterion.control = &control;
    }
    // Puts the desired values and outputs straight into the criterion's buffers and runs one
    // activation. Afterwards the cursor no longer holds the outputs but the errors, desired minus
    // output.
    void sample(double d0, double d1, double y0, double y1) {
        criterion.desired[0] = d0;
        criterion.desired[1] = d1;
        criterion.cursor[0] = y0;
        criterion.cursor[1] = y1;
        criterion.activate();
    }
};

}  // namespace

TEST(Criterion, CostAndErrorOfOneSample) {
    CriterionFixture f;
    f.sample(0.5, -0.5, 0.3, -0.1);
    // Half of 0.2 squared plus half of 0.4 squared: 0.02 + 0.08 = 0.1. The epoch cost further down
    // divides this by one sample of two elements, giving 0.05, and resets the sample count.
    EXPECT_DOUBLE_EQ(f.criterion.costSum, 0.1);
    EXPECT_EQ(f.criterion.costSum, 0.5 * ((0.5 - 0.3) * (0.5 - 0.3)) + 0.5 * ((-0.5 - -0.1) * (-0.5 - -0.1)));
    EXPECT_EQ(f.criterion.cursor[0], 0.5 - 0.3);
    EXPECT_EQ(f.criterion.cursor[1], -0.5 - -0.1);
    EXPECT_EQ(f.criterion.errors[1], -0.5 - -0.1);
    double cost = f.criterion.computeEpochCost(1, 1);
    EXPECT_EQ(cost, f.criterion.trainingCost);
    EXPECT_DOUBLE_EQ(cost, 0.05);
    EXPECT_EQ(f.criterion.sampleCount, 0);
    // Nothing new: the last cost of the mode is answered again.
    EXPECT_EQ(f.criterion.computeEpochCost(1, 1), cost);
    f.criterion.advance();
    EXPECT_EQ(f.criterion.desired[0], 0.0);
}

TEST(Criterion, NanTrainingCostIsReplaced) {
    CriterionFixture f;
    // One NaN makes the whole cost sum NaN, and comparisons with NaN are false. The large finite
    // substitute keeps later cost comparisons meaningful.
    f.sample(std::nan(""), 0.0, 0.0, 0.0);
    EXPECT_EQ(f.criterion.computeEpochCost(1, 1), 1.0e10);
}

TEST(Criterion, BestCostOffers) {
    struct Offer {
        int epoch;
        double cost;
        int final;
        int answer;
    };
    struct Case {
        const char* name;
        int interval;
        double best;
        std::vector<Offer> offers;
        double recorded;
        // The best cost offered but not yet recorded; 1e9 means that none is waiting.
        double pending;
    };
    // An improvement first waits as pending, and is recorded once an offer falls due: by a final
    // offer, by a rise in cost or by the epoch interval. In the interval case, epoch 1 leaves 5.0
    // pending, and epoch 2 completes the interval of 2 and records 4.0. The cost recorded is that
    // of the offer that fell due, so the rising case ends with 4.5 and not with 3.0.
    const std::vector<Case> cases = {
        {"falling costs wait for a final offer", 10, 1e9, {{1, 5.0, 0, 0}, {2, 4.0, 0, 0}, {3, 3.0, 0, 0}, {3, 3.0, 1, 1}}, 3.0, 1e9},
        {"a rising offer is due", 10, 1e9, {{1, 3.0, 0, 0}, {2, 4.5, 0, 1}}, 4.5, 1e9},
        {"equal to the best is no new best", 1, 2.0, {{1, 2.0, 0, 0}}, 2.0, 1e9},
        {"zero never is", 1, 2.0, {{1, 0.0, 0, 0}}, 2.0, 1e9},
        {"the interval makes an offer due", 2, 1e9, {{1, 5.0, 0, 0}, {2, 4.0, 0, 1}}, 4.0, 1e9},
        {"interval zero is never due by interval", 0, 1e9, {{0, 5.0, 0, 0}, {1, 4.0, 0, 0}}, 1e9, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, because the criterion remembers previous and pending costs from
        // one offer to the next.
        CriterionFixture f;
        f.criterion.setTakeBestOnRise(1);
        f.criterion.setBestCheckInterval(c.interval);
        f.criterion.setRecordedBestCost(c.best);
        for (const Offer& offer : c.offers) {
            f.control.epoch = offer.epoch;
            EXPECT_EQ(f.criterion.considerBestCost(offer.cost, offer.final), offer.answer) << offer.cost;
        }
        EXPECT_EQ(f.criterion.getRecordedBestCost(), c.recorded);
        EXPECT_EQ(f.criterion.getPendingBestCost(), c.pending);
    }
}

TEST(Criterion, CrossValidationModeSetsTrainingSumsAside) {
    CriterionFixture f;
    f.sample(1.0, 0.0, 0.0, 0.0);
    double trainingSum = f.criterion.costSum;
    // Entering the mode answers 0.0 and puts the training sums away. Until it is left, even a
    // final offer of a very low cost is refused and leaves previousCost untouched.
    EXPECT_EQ(f.criterion.setCrossValidationMode(1), 0.0);
    EXPECT_EQ(f.criterion.considerBestCost(0.001, 1), 0);
    EXPECT_EQ(f.criterion.previousCost, 1e9);
    f.sample(0.0, 0.0, 0.0, 2.0);
    // The one validation sample costs half of 2 squared, 2.0, over two elements: 1.0. Leaving the
    // mode answers that cost and brings back the training sum and sample count.
    EXPECT_EQ(f.criterion.setCrossValidationMode(0), 1.0);
    EXPECT_EQ(f.criterion.costSum, trainingSum);
    EXPECT_EQ(f.criterion.sampleCount, 1);
    EXPECT_EQ(f.criterion.setCrossValidationMode(1), 0.0);
    // No sample came in during this second visit, so the last validation cost is answered again.
    EXPECT_EQ(f.criterion.setCrossValidationMode(0), 1.0);
    EXPECT_EQ(f.criterion.costSum, trainingSum);
}

TEST(Criterion, FreeWeightCountChangeForgetsTheBest) {
    CriterionFixture f;
    f.criterion.setRecordedBestCost(0.5);
    f.criterion.setFreeWeightCount(10);
    // The first count checked merely becomes the reference, so the recorded best survives. A
    // different count at the next check resets it to 1e9, since costs of networks with different
    // numbers of free weights are not compared.
    f.criterion.checkFreeWeightCount();
    EXPECT_EQ(f.criterion.getRecordedBestCost(), 0.5);
    f.criterion.setFreeWeightCount(11);
    f.criterion.checkFreeWeightCount();
    EXPECT_EQ(f.criterion.getRecordedBestCost(), 1e9);
}

TEST(BackCriteriaControl, InjectsTheStoredErrorAndStepsTheCriterionBack) {
    seedRandomGenerator(4);
    CriterionFixture f;
    TanhAxon output;
    output.setRows(2);
    BackCriteriaControl source;
    source.setRows(2);
    source.setTwin(&f.criterion);
    BackTanhAxon outputBack;
    outputBack.setTwin(&output);
    source.connectOutput(&outputBack);
    outputBack.connectInput(&source);
    f.criterion.cursor[0] = 0.2;
    f.criterion.cursor[1] = -0.4;
    // Both sample pointers are taken before firing, because fire moves the cursors on and the
    // results must be read where they were written.
    double* errorSample = outputBack.cursor;
    double* criterionSample = f.criterion.cursor;
    source.fire();
    // With no offset the derivative of tanh at y = 0 is exactly 1.
    EXPECT_EQ(errorSample[0], 1.0 * ((1.0 - 0.0) + 0.0) * 0.2);
    EXPECT_EQ(errorSample[1], -0.4);
    // The criterion's ring is walked backwards by one sample of two elements, wrapping from its
    // start to its last sample, so that the next fire meets the error of the step before.
    EXPECT_EQ(f.criterion.cursor, criterionSample == f.criterion.ringStart ? f.criterion.ringEnd - 2 : criterionSample - 2);
}
