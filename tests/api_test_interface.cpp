// The C interface: codes, handles, defaults and the operations each kind does not offer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "rnnkit.h"

namespace {

// Owns one network for the length of a test. Do not copy it: both copies would hold the same
// pointer and destroy the network twice.
struct Handle {
    void* network = nullptr;
    // A constructor cannot use a fatal assertion, so a failed creation is recorded and network
    // stays null, which the destructor checks for.
    explicit Handle(int kind) { EXPECT_EQ(createNetwork(&network, kind), 0); }
    ~Handle() {
        if (network != nullptr) destroyNetwork(network);
    }
};

}  // namespace

TEST(Interface, VersionAndNetworkKinds) {
    int version = 0;
    EXPECT_EQ(getVersionNumber(&version), 0);
    EXPECT_EQ(version, 501);
    struct Case {
        int kind;
        int code;
    };
    // Kind 2 has an answer of its own, 3, while numbers outside the range, 7 and -1, get 1.
    for (Case c : {Case{2, 3}, Case{7, 1}, Case{-1, 1}}) {
        // A marker address that is never dereferenced; finding it unchanged shows that a refused
        // creation does not write to the handle.
        void* handle = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(createNetwork(&handle, c.kind), c.code);
        EXPECT_EQ(handle, reinterpret_cast<void*>(0x1234));
    }
    for (int kind : {0, 1}) {
        Handle h(kind);
        // Fatal, because the calls below would otherwise be made on a null handle.
        ASSERT_NE(h.network, nullptr);
        int inputs = 0, outputs = 0;
        EXPECT_EQ(getInputOutputInfo(h.network, &inputs, &outputs), 0);
        EXPECT_EQ(inputs, 36);
        EXPECT_EQ(outputs, 2);
    }
}

TEST(Interface, TrainingOperationsOnARecallNetworkAnswerOneAndTouchNothing) {
    Handle h(RNNKIT_RECALL_NETWORK);
    void* n = h.network;
    // The outputs start with values the getters would not plausibly return, so the checks at the
    // end reveal a getter that wrote before refusing.
    double d = -3.0;
    int i = -3;
    unsigned char flag = 77;
    char text[4] = "abc";
    // 72 doubles are two rows of 36, far fewer than the 50 rows the train call announces, so that
    // call must be refused before any data is read.
    double block[72] = {};
    block[0] = -3.0;
    // The lambdas capture by reference and run only in the loop below, all sharing the same few
    // output variables.
    const std::vector<std::function<int()>> calls = {
        [&] { return train(n, 1, 50, block, block, 0, nullptr, nullptr); },
        [&] { return setBestCost(n, 1.0); },
        [&] { return getBestCost(n, &d); },
        [&] { return getEpochOfBestCost(n, &i); },
        [&] { return setBestWeightsPathName(n, "x"); },
        [&] { return getBestWeightsPathName(n, text, 4, &i); },
        [&] { return getSaveBestWeightsEnabled(n, &flag); },
        [&] { return getSaveBestWeightsForTraining(n, &flag); },
        [&] { return getCrossValidationEnabled(n, &flag); },
        [&] { return getInput(n, block, block, 0.1, block); },
        [&] { return getAutoComputeInputNormCoeff(n, &flag); },
        [&] { return getAutoComputeOutputNormCoeff(n, &flag); },
        [&] { return removeInputNormalization(n); },
        [&] { return removeOutputNormalization(n); },
        [&] { return getInputNormMin(n, &d); },
        [&] { return getInputNormMax(n, &d); },
        [&] { return getOutputNormMin(n, &d); },
        [&] { return getOutputNormMax(n, &d); },
        [&] { return getNormalizeInputByChannel(n, &flag); },
        [&] { return getNormalizeOutputByChannel(n, &flag); },
        [&] { return getCostData(n, block); },
        [&] { return getCrossValidationCostData(n, block); },
        [&] { return getNumberOfEpochsTrained(n, &i); },
        [&] { return seedRandom(n, 5); },
        [&] { return setStepSize(n, 0, 0.5); },
        [&] { return getMAPE(n, 1, block, block, block, &d); },
    };
    // The index is printed on failure and counts from 0 in the order of the list, so 2 means
    // getBestCost.
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 1) << k;
    EXPECT_EQ(d, -3.0);
    EXPECT_EQ(i, -3);
    EXPECT_EQ(flag, 77);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(block[0], -3.0);
}

TEST(Interface, UnsupportedOperationsOnATrainingNetworkAnswerTwo) {
    Handle h(RNNKIT_TRAINING_NETWORK);
    void* n = h.network;
    double d = 0;
    int i = 0;
    unsigned char flag = 0;
    // setStepSize and getMAPE appear in the recall test too and answer 1 there, so the kind of
    // network is judged before the lack of support. getMAPE gets null arrays here and must still
    // answer 2.
    const std::vector<std::function<int()>> calls = {
        [&] { return setUpdateMethod(n, 1); },
        [&] { return getGradient(n, 0, &d); },
        [&] { return setNumberOfHiddenLayerPEs(n, 1, 10); },
        [&] { return setStepSize(n, 0, 0.5); },
        [&] { return bumpStepSizes(n, 2.0); },
        [&] { return isDynamicNetwork(n, &flag); },
        [&] { return setOnEpochEndedFunctionPointer(n, nullptr); },
        [&] { return getCurrentCost(n, &d); },
        [&] { return removeInputDataMask(n); },
        [&] { return setUseRecencyOfObservationScaling(n, 1); },
        [&] { return setDiscountRate(n, 0.5); },
        [&] { return setGradientDescentMethod(n, 2); },
        [&] { return getHiddenLayerTransferFunction(n, 0, &i); },
        [&] { return setOutputLayerBiasVariance(n, 0.1); },
        [&] { return getMAPE(n, 0, nullptr, nullptr, nullptr, &d); },
    };
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k](), 2) << k;
}

TEST(Interface, TrainingNetworkDefaults) {
    Handle h(RNNKIT_TRAINING_NETWORK);
    void* n = h.network;
    // Starts at -1 so that the expected 0 has to come from the first getter.
    int i = -1;
    double d = 0;
    EXPECT_EQ(getNumberOfEpochsTrained(n, &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(getEpochOfBestCost(n, &i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(getBestCost(n, &d), 0);
    EXPECT_EQ(d, 1.0e9);
    // No epoch has been trained yet, and asking for cost data then answers 2 rather than 0.
    EXPECT_EQ(getCostData(n, &d), 2);
    // A null buffer with capacity 0 is accepted and still delivers the length, which is 0 while no
    // path is set.
    EXPECT_EQ(getBestWeightsPathName(n, nullptr, 0, &i), 0);
    EXPECT_EQ(i, 0);
    // Pairs a getter with its default so that one loop checks all four; a new normalization limit
    // needs just one more entry.
    struct DoubleGetter {
        int (*get)(void*, double*);
        double expected;
    };
    for (DoubleGetter g : {DoubleGetter{getInputNormMin, -0.9}, DoubleGetter{getInputNormMax, 0.9},
                           DoubleGetter{getOutputNormMin, -0.9}, DoubleGetter{getOutputNormMax, 0.9}}) {
        // The comparison that follows is exact, so the default has to be the same double as the
        // literal, without rounding on the way.
        EXPECT_EQ(g.get(n, &d), 0);
        EXPECT_EQ(d, g.expected);
    }
    struct FlagGetter {
        int (*get)(void*, unsigned char*);
        unsigned char expected;
    };
    for (FlagGetter g : {FlagGetter{getAutoComputeInputNormCoeff, 1}, FlagGetter{getAutoComputeOutputNormCoeff, 1},
                         FlagGetter{getNormalizeInputByChannel, 1}, FlagGetter{getNormalizeOutputByChannel, 1},
                         FlagGetter{getSaveBestWeightsForTraining, 1}, FlagGetter{getSaveBestWeightsEnabled, 0},
                         FlagGetter{getCrossValidationEnabled, 0}}) {
        // 0xEE is neither 0 nor 1, so the first byte proves that the getter wrote. The second
        // would be overwritten if a getter stored a whole int.
        unsigned char bytes[2] = {0xEE, 0xEE};
        EXPECT_EQ(g.get(n, bytes), 0);
        EXPECT_EQ(bytes[0], g.expected);
        EXPECT_EQ(bytes[1], 0xEE);  // exactly one byte is written
    }
}

TEST(Interface, FlagsKeepTheirLowByte) {
    Handle h(RNNKIT_TRAINING_NETWORK);
    unsigned char flag = 0;
    // 0x100 is 256: nonzero as an int, but its low byte is 0, so the flag reads back as off.
    EXPECT_EQ(setCrossValidationEnabled(h.network, 0x100), 0);
    getCrossValidationEnabled(h.network, &flag);
    EXPECT_EQ(flag, 0);
    // 0x1FF is 511 with low byte 0xFF, so 255 comes back; the value is not reduced to 1.
    setCrossValidationEnabled(h.network, 0x1FF);
    getCrossValidationEnabled(h.network, &flag);
    EXPECT_EQ(flag, 0xFF);
}

TEST(Interface, SeedRandomReproducesTheWeights) {
    Handle a(RNNKIT_TRAINING_NETWORK);
    Handle b(RNNKIT_TRAINING_NETWORK);
    // Three rows of 36 inputs, and 3 * 2 = 6 outputs for each network.
    std::vector<double> rows(36 * 3, 0.25), first(6), second(6);
    // Seeding has to come before randomizeWeights, which draws from the seeded sequence. Repeating
    // the two calls in this order on the other handle gives the same weights and exactly equal
    // outputs.
    seedRandom(a.network, 99);
    randomizeWeights(a.network);
    getResponse(a.network, 3, rows.data(), first.data());
    seedRandom(b.network, 99);
    randomizeWeights(b.network);
    getResponse(b.network, 3, rows.data(), second.data());
    EXPECT_EQ(first, second);
    // A second draw without reseeding continues the sequence, so this network gets new weights
    // while the other keeps those of seed 99.
    randomizeWeights(b.network);
    // Both networks are reset so that the second comparison starts from like state, leaving the
    // weights as the difference between them.
    resetNetwork(a.network);
    resetNetwork(b.network);
    getResponse(a.network, 3, rows.data(), first.data());
    getResponse(b.network, 3, rows.data(), second.data());
    EXPECT_NE(first, second);
}
