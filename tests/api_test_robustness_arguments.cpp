// Edge arguments through the C interface: empty and negative row counts, non-finite data,
// input searches that cannot converge. Nothing crashes or hangs; every call gives its code.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "rnnkit.h"

namespace {

// Drives the C interface with zero, negative, NaN, infinite and null arguments, and checks the
// answer codes as well as what was left untouched. Blocks are flat vectors stored row after row,
// with 36 inputs and 2 outputs to a row. Where a call must change nothing, a test builds two
// networks from one seed, makes the call on one of them and then compares respond() for both bit
// for bit. That works only while both networks get the same other calls, because running rows
// moves a network's history.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Fills the block with one sine running across row boundaries, so the value for row r, column c
// sits at r * width + c and stays within 0.8 of zero. A negative count is clamped first, since
// converting it to size_t would ask for a huge vector.
std::vector<double> rows(int count, int width, double phase) {
    std::vector<double> block(static_cast<std::size_t>(count > 0 ? count : 0) * width);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.8 * std::sin(0.31 * static_cast<double>(k) + phase);
    return block;
}

// A trainable network with reproducible weights and no automatic normalization, so its
// response depends only on its weights and its history.
void* seededNetwork(int seed) {
    void* network = nullptr;
    EXPECT_EQ(createNetwork(&network, RNNKIT_TRAINING_NETWORK), 0);
    // The seed has to be set before the weights are drawn. Two networks given the same seed then
    // start out equal, which the twin comparisons rely on.
    seedRandom(network, seed);
    randomizeWeights(network);
    setAutoComputeInputNormCoeff(network, 0);
    setAutoComputeOutputNormCoeff(network, 0);
    return network;
}

// Runs the same three rows on each call and returns 3 * 2 = 6 outputs. The rows advance the
// network's history, so a second call on one network need not give the first answer again; call it
// equally often on both twins.
std::vector<double> respond(void* network) {
    const std::vector<double> inputs = rows(3, 36, 0.4);
    std::vector<double> outputs(6);
    getResponse(network, 3, inputs.data(), outputs.data());
    return outputs;
}

// Compares bytes rather than values: 0.0 and -0.0 count as different, and a NaN equals a NaN with
// the same bits, which == would deny. The empty case is settled first because data() may then be
// null, which memcmp must not be given.
bool bitIdentical(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(RowCounts, EmptyAndNegativeBlocksWriteNothingAndAdvanceNothing) {
    const std::vector<double> inputs = rows(2, 36, 0.0);
    // INT_MIN is the extreme case: neither its negation nor its product with the row width fits in
    // an int.
    for (int count : {0, -1, -50, INT_MIN}) {
        SCOPED_TRACE(count);
        void* network = seededNetwork(5);
        void* twin = seededNetwork(5);

        // 123.0 is a marker that shows up any write, including one that only clears the buffer.
        std::vector<double> outputs(4, 123.0);
        EXPECT_EQ(getResponse(network, count, inputs.data(), outputs.data()), 0);
        EXPECT_EQ(outputs, std::vector<double>(4, 123.0));

        // Unlike the outputs above, this buffer is expected to be overwritten: with no row to
        // measure, all 36 * 2 = 72 entries become zero.
        std::vector<double> sensitivity(72, 123.0);
        double* matrix = sensitivity.data();
        EXPECT_EQ(getSensitivity(network, count, inputs.data(), &matrix, 0.1), 0);
        // The pointer is passed by address, yet the result must land in the caller's buffer and
        // the pointer must come back unchanged.
        EXPECT_EQ(matrix, sensitivity.data());
        EXPECT_EQ(sensitivity, std::vector<double>(72, 0.0));

        // No time step ran: the network still answers exactly like its untouched twin.
        EXPECT_TRUE(bitIdentical(respond(network), respond(twin)));
        destroyNetwork(network);
        destroyNetwork(twin);
    }
}

// In this table a row count that is no multiple of 50 answers 3, and that wins over an epoch count
// below 1, which answers 4: epochs 0 with 7 rows gives 3, epochs -1 with 0 rows gives 4. Rows 0
// and -50 are multiples, so they answer 0 although nothing is trained.
TEST(RowCounts, TrainGivesTheDocumentedCodeAndChangesNoWeightWhenNothingRuns) {
    struct Case {
        int epochs;
        int rows;
        int code;
        int epochsTrained;
    };
    const Case cases[] = {
        {1, 0, 0, 0},     {2, -50, 0, 0},  {1, -7, 3, 0},        {1, 49, 3, 0},  {1, INT_MIN + 2, 3, 0},
        {0, 50, 4, 0},    {-3, 50, 4, 0},  {INT_MIN, 50, 4, 0},  {0, 7, 3, 0},   {-1, 0, 4, 0},
    };
    const std::vector<double> inputs = rows(50, 36, 0.2);
    const std::vector<double> desired = rows(50, 2, 0.9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "epochs " << c.epochs << ", rows " << c.rows);
        void* network = seededNetwork(9);
        void* twin = seededNetwork(9);
        EXPECT_EQ(train(network, c.epochs, c.rows, inputs.data(), desired.data(), 0, nullptr, nullptr), c.code);
        // Starts at -1 so that a getter that wrote nothing could not pass for a count of 0.
        int trained = -1;
        getNumberOfEpochsTrained(network, &trained);
        EXPECT_EQ(trained, c.epochsTrained);
        double cost = 0.0;
        // With no epoch recorded there is no history to copy, and the getter answers 2 even where
        // train itself answered 0.
        EXPECT_EQ(getCostData(network, &cost), 2);
        EXPECT_TRUE(bitIdentical(respond(network), respond(twin)));
        destroyNetwork(network);
        destroyNetwork(twin);
    }
}

TEST(RowCounts, NegativeCrossValidationCountRunsNoRow) {
    void* network = seededNetwork(3);
    setCrossValidationEnabled(network, 1);
    const std::vector<double> inputs = rows(50, 36, 0.2);
    const std::vector<double> desired = rows(50, 2, 0.9);
    // Both cross-validation blocks are null, so the negative count must be handled before any row
    // is read.
    EXPECT_EQ(train(network, 2, 50, inputs.data(), desired.data(), -5, nullptr, nullptr), 0);
    int trained = 0;
    getNumberOfEpochsTrained(network, &trained);
    EXPECT_EQ(trained, 2);
    // Preset to -1.0, so the zeros expected below prove that both epochs' entries were written.
    std::vector<double> costs(2, -1.0);
    EXPECT_EQ(getCrossValidationCostData(network, costs.data()), 0);
    EXPECT_EQ(costs, std::vector<double>(2, 0.0));  // no cross-validation sample was ever measured
    destroyNetwork(network);
}

TEST(NonFiniteData, TrainingGoesOnAndTheCostGuardReplacesNaN) {
    struct Case {
        const char* name;
        double input;    // placed at row 0, channel 0
        double desired;  // placed at row 7, output 1
        bool normalize;
        // The infinite cases leave this false: their cost need only be non-negative and not NaN,
        // and may itself be infinite.
        bool costIsGuarded;  // every epoch's cost is NaN before the guard
    };
    const Case cases[] = {
        {"NaN desired value", 0.5, kNaN, false, true},
        {"NaN first input, normalized", kNaN, 0.5, true, true},
        {"NaN desired value, normalized", 0.5, kNaN, true, true},
        {"infinite input", kInf, 0.5, false, false},
        {"negative infinite desired value", 0.5, -kInf, false, false},
        {"infinite input, normalized", -kInf, 0.5, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* network = seededNetwork(21);
        setAutoComputeInputNormCoeff(network, c.normalize);
        setAutoComputeOutputNormCoeff(network, c.normalize);
        std::vector<double> inputs = rows(100, 36, 0.1);
        std::vector<double> desired = rows(100, 2, 0.7);
        inputs[0] = c.input;
        desired[7 * 2 + 1] = c.desired;
        EXPECT_EQ(train(network, 3, 100, inputs.data(), desired.data(), 0, nullptr, nullptr), 0);
        int trained = 0;
        getNumberOfEpochsTrained(network, &trained);
        // This has to stop the test on failure, because the cost buffer below has room for exactly
        // three epochs.
        ASSERT_EQ(trained, 3);
        std::vector<double> costs(3);
        ASSERT_EQ(getCostData(network, costs.data()), 0);
        for (double cost : costs) {
            EXPECT_FALSE(std::isnan(cost));
            EXPECT_GE(cost, 0.0);
            if (c.costIsGuarded) {
                EXPECT_EQ(cost, 1.0e10);
            }
        }
        destroyNetwork(network);
    }
}

TEST(NonFiniteData, AnUpdateClearsTheWeightsItMadeNonFinite) {
    void* network = seededNetwork(22);
    std::vector<double> inputs = rows(50, 36, 0.1);
    std::vector<double> desired = rows(50, 2, 0.7);
    // Index 11 is row 5, output 1. A weight left at NaN by the update would carry into the outputs
    // checked below.
    desired[11] = kNaN;
    ASSERT_EQ(train(network, 1, 50, inputs.data(), desired.data(), 0, nullptr, nullptr), 0);
    for (double output : respond(network)) EXPECT_TRUE(std::isfinite(output));
    destroyNetwork(network);
}

TEST(NonFiniteData, RecallAndSensitivityPassNonFiniteValuesThrough) {
    void* network = seededNetwork(23);
    std::vector<double> inputs = rows(3, 36, 0.3);
    inputs[5] = kNaN;
    // This is row 1, channel 2, while the NaN above is in row 0. Only the first output of row 0 is
    // checked for NaN.
    inputs[36 + 2] = kInf;
    std::vector<double> outputs(6);
    EXPECT_EQ(getResponse(network, 3, inputs.data(), outputs.data()), 0);
    EXPECT_TRUE(std::isnan(outputs[0]));
    std::vector<double> sensitivity(72);
    double* matrix = sensitivity.data();
    EXPECT_EQ(getSensitivity(network, 1, inputs.data(), &matrix, kNaN), 0);
    destroyNetwork(network);
}

// Each case defeats the stopping test in its own way: a comparison with NaN is false, and an
// infinite error stays above even a tolerance of 1.0e300. The search must still end, answer 0 and
// hand back the input it reached.
TEST(InputSearch, SearchesThatCannotConvergeStopAfterTheirLastIteration) {
    struct Case {
        const char* name;
        double tolerance;
        double firstInput;
        double desired;
    };
    const Case cases[] = {
        {"negative tolerance", -1.0, 0.1, 0.3},
        {"NaN tolerance", kNaN, 0.1, 0.3},
        {"NaN start", 1.0, kNaN, 0.3},
        {"infinite desired output", 1.0e300, 0.1, kInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* network = seededNetwork(31);
        std::vector<double> initial = rows(1, 36, 0.5);
        initial[0] = c.firstInput;
        const double desired[2] = {c.desired, -0.2};
        std::vector<double> found(36, 99.0);
        EXPECT_EQ(getInput(network, initial.data(), desired, c.tolerance, found.data()), 0);
        // A single changed element is enough to pass, so this shows that a result was written, not
        // that it is any good.
        EXPECT_NE(found, std::vector<double>(36, 99.0));
        destroyNetwork(network);
    }
}

}  // namespace

namespace {

// Null pointers where a function answers for them: the path functions refuse them with the
// answer they give for a path they cannot use, and write nothing.
TEST(NullPointers, PathFunctionsAnswerForThemAndWriteNothing) {
    void* handle = nullptr;
    ASSERT_EQ(createNetwork(&handle, RNNKIT_TRAINING_NETWORK), 0);
    // Gives the network a path to lose: the null that follows must be refused without clearing it,
    // which the later read of "kept.txt" confirms.
    ASSERT_EQ(setBestWeightsPathName(handle, "kept.txt"), 0);
    EXPECT_EQ(setBestWeightsPathName(handle, nullptr), 2);
    char buffer[16] = "untouched";
    // The buffer is usable here and only the length pointer is null, so the refusal has to come
    // before any copying.
    EXPECT_EQ(getBestWeightsPathName(handle, buffer, sizeof buffer, nullptr), 2);
    EXPECT_STREQ(buffer, "untouched");
    int length = 0;
    EXPECT_EQ(getBestWeightsPathName(handle, buffer, sizeof buffer, &length), 0);
    EXPECT_STREQ(buffer, "kept.txt");
    // Eight characters, without the terminating zero.
    EXPECT_EQ(length, 8);
    EXPECT_EQ(loadWeights(handle, nullptr), 1);
    EXPECT_EQ(saveWeights(handle, nullptr), 1);
    destroyNetwork(handle);
}

}  // namespace
