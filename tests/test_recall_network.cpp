// Construction, recall and sensitivity of the recall network.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "network_test_support.h"
#include "api/recall_network.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/synapse.h"

using namespace rnnkit;

namespace {

// Seeding comes after initialization, so whatever construction drew from the shared generator has
// no effect, and equal seeds give equal weights.
std::unique_ptr<RecallNetwork> seededNetwork(std::uint32_t seed) {
    auto network = std::make_unique<RecallNetwork>();
    network->initializeNetwork();
    seedRandomGenerator(seed);
    network->randomizeWeights();
    return network;
}

// Builds count rows of 36 repeatable inputs between -0.9 and 0.9. The index runs on across rows,
// so neighbouring rows differ.
std::vector<double> rows(int count, double phase = 0.0) {
    std::vector<double> block(static_cast<std::size_t>(count) * 36);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = 0.9 * std::sin(0.11 * static_cast<double>(k) + phase);
    return block;
}

// Runs whole rows of 36 inputs and returns two outputs per row. The network's history moves on
// with the call, so repeating it can answer differently. The outputs start at -7, which tanh
// cannot produce, so an unwritten one stands out.
std::vector<double> respond(RecallNetwork& network, const std::vector<double>& inputs) {
    std::vector<double> outputs(inputs.size() / 36 * 2, -7.0);
    EXPECT_EQ(network.getResponse(static_cast<int>(inputs.size() / 36), inputs.data(), outputs.data()), 0);
    return outputs;
}

// Collects the weights of four components only, enough to tell two networks apart; a change
// confined to another component would not show.
std::vector<double> allWeights(const RecallNetwork& network) {
    std::vector<double> weights;
    for (Soma* s : {static_cast<Soma*>(network.hidden1Synapse), static_cast<Soma*>(network.hidden1Axon),
                    static_cast<Soma*>(network.recurrentSynapse), static_cast<Soma*>(network.outputAxon)})
        weights.insert(weights.end(), s->weights, s->weights + s->weightCount);
    return weights;
}

// One step of the network written out directly from the weights, in the contract's order.
std::vector<double> literalStep(RecallNetwork& n, const double* x, std::vector<double>& h1Previous) {
    // Adds the weighted inputs onto the sum passed in, so two synapses can feed one layer in turn.
    // Weights lie in blocks of nIn per target. The order of additions matters because callers
    // compare results exactly, and regrouping would change the rounding.
    auto layer = [](const Soma* synapse, const std::vector<double>& in, std::vector<double> sum) {
        int nIn = static_cast<int>(in.size());
        for (std::size_t j = 0; j < sum.size(); ++j)
            for (int i = 0; i < nIn; ++i) sum[j] = synapse->weights[j * static_cast<std::size_t>(nIn) + static_cast<std::size_t>(i)] * in[static_cast<std::size_t>(i)] + sum[j];
        return sum;
    };
    auto activate = [](const Soma* axon, std::vector<double> v) {
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::tanh(v[i] * 1.0 + axon->weights[i]);
        return v;
    };
    std::vector<double> input(x, x + 36);
    // Start-list order: hidden2Synapse then recurrentSynapse deliver the previous h1 first.
    std::vector<double> h2 = layer(n.hidden2Synapse, h1Previous, std::vector<double>(54, 0.0));
    std::vector<double> h1 = layer(n.recurrentSynapse, h1Previous, std::vector<double>(72, 0.0));
    // The input axon serves its last-connected output (forwardSynapse) first.
    h2 = activate(n.hidden2Axon, layer(n.forwardSynapse, input, h2));
    std::vector<double> h3 = activate(n.hidden3Axon, layer(n.hidden3Synapse, h2, std::vector<double>(36, 0.0)));
    std::vector<double> h4 = activate(n.hidden4Axon, layer(n.hidden4Synapse, h3, std::vector<double>(36, 0.0)));
    std::vector<double> h5 = activate(n.hidden5Axon, layer(n.hidden5Synapse, h4, std::vector<double>(18, 0.0)));
    std::vector<double> y = activate(n.outputAxon, layer(n.outputSynapse, h5, std::vector<double>(2, 0.0)));
    // The stored h1 is replaced last: the layers above used the previous step's values, and this
    // step's reach them only on the next call.
    h1Previous = activate(n.hidden1Axon, layer(n.hidden1Synapse, input, h1));
    return y;
}

}  // namespace

TEST(RecallNetwork, ConstructionState) {
    auto network = seededNetwork(1);
    int inputs = 0, outputs = 0;
    EXPECT_EQ(network->getInputOutputInfo(&inputs, &outputs), 0);
    EXPECT_EQ(inputs, 36);
    EXPECT_EQ(outputs, 2);
    EXPECT_FALSE(network->inputNormalized);
    EXPECT_FALSE(network->outputNormalized);
    EXPECT_EQ(network->weightFileVersion, 100);
    // An assertion rather than an expectation, because the indexing below needs three entries.
    ASSERT_EQ(network->control->startList.size(), 3u);
    EXPECT_EQ(network->control->startList[0], network->hidden2Synapse);
    EXPECT_EQ(network->control->startList[1], network->recurrentSynapse);
    EXPECT_EQ(network->control->startList[2], network->inputAxon);
    EXPECT_EQ(network->control->axons.size(), 7u);
    EXPECT_EQ(network->control->synapses.size(), 8u);
    long weights = 0;
    for (Soma* s : weightedComponents(*network))
        weights += s->weightCount;
    // Synapse weights are 36*72 + 72*72 + 72*54 + 36*54 + 54*36 + 36*36 + 36*18 + 18*2 = 17532,
    // and the biases add 72 + 54 + 36 + 36 + 18 + 2 = 218.
    EXPECT_EQ(weights, 17750);
}

TEST(RecallNetwork, SeedFixesTheWeightsAndRandomizingChangesThem) {
    auto a = seededNetwork(42);
    auto b = seededNetwork(42);
    EXPECT_EQ(allWeights(*a), allWeights(*b));
    std::vector<double> before = allWeights(*a);
    // There is no reseeding here, so the draws continue from the current generator state and give
    // other values.
    a->randomizeWeights();
    EXPECT_NE(allWeights(*a), before);
}

TEST(RecallNetwork, ConstructionDrawsInTheFixedOrder) {
    // Two networks built from the same generator state hold the same weights.
    seedRandomGenerator(123);
    RecallNetwork first;
    first.createComponents();
    first.configureComponents();
    first.connectComponents();
    first.prepareControl();
    seedRandomGenerator(123);
    RecallNetwork second;
    second.createComponents();
    second.configureComponents();
    second.connectComponents();
    second.prepareControl();
    EXPECT_EQ(allWeights(first), allWeights(second));
    // The first draws went to hidden1Axon's biases.
    seedRandomGenerator(123);
    // Reseeding replays the sequence, so its first draw must reproduce the first bias. Any new
    // draw placed ahead of it in construction would break this.
    EXPECT_EQ(first.hidden1Axon->weights[0], uniformWeight(drawRandom(), 0.5, 0.0));
}

TEST(RecallNetwork, RecallMatchesTheLiteralComputation) {
    auto network = seededNetwork(5);
    std::vector<double> inputs = rows(12);
    std::vector<double> outputs = respond(*network, inputs);
    // A new network has no earlier step, so its delayed values start at zero. The vector is then
    // carried from row to row by literalStep.
    std::vector<double> h1(72, 0.0);
    for (int r = 0; r < 12; ++r) {
        std::vector<double> y = literalStep(*network, inputs.data() + r * 36, h1);
        EXPECT_EQ(outputs[static_cast<std::size_t>(r) * 2], y[0]) << r;
        EXPECT_EQ(outputs[static_cast<std::size_t>(r) * 2 + 1], y[1]) << r;
    }
}

TEST(RecallNetwork, HistoryRunsOnAcrossCallsUntilReset) {
    auto a = seededNetwork(6);
    auto b = seededNetwork(6);
    std::vector<double> inputs = rows(10);
    std::vector<double> whole = respond(*a, inputs);
    std::vector<double> firstHalf(inputs.begin(), inputs.begin() + 5 * 36);
    std::vector<double> secondHalf(inputs.begin() + 5 * 36, inputs.end());
    // Two calls of five rows must equal one call of ten, which holds only if the delayed values
    // survive between calls.
    std::vector<double> split = respond(*b, firstHalf);
    std::vector<double> rest = respond(*b, secondHalf);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, whole);

    // A repeat of the same block sees the history and answers differently.
    EXPECT_NE(respond(*a, firstHalf), std::vector<double>(whole.begin(), whole.begin() + 10));
    // After a reset (which also draws new weights) the history is gone.
    a->resetNetwork();
    std::vector<double> weightsAfterReset = allWeights(*a);
    // Checks the whole ring, not just the current element, since a leftover value anywhere in it
    // could surface in a later step.
    for (double* p = a->hidden1Axon->ringStart; p < a->hidden1Axon->ringEnd; ++p) ASSERT_EQ(*p, 0.0);
    EXPECT_NE(weightsAfterReset, allWeights(*b));
}

TEST(RecallNetwork, NothingHappensForZeroOrNegativeRows) {
    auto network = seededNetwork(7);
    double untouched[2] = {3.0, 4.0};
    double* cursor = network->hidden1Axon->cursor;
    // The null input shows that no row is read, and the unchanged cursor that no time step is
    // taken.
    EXPECT_EQ(network->getResponse(0, nullptr, untouched), 0);
    EXPECT_EQ(network->getResponse(-3, nullptr, untouched), 0);
    EXPECT_EQ(untouched[0], 3.0);
    EXPECT_EQ(network->hidden1Axon->cursor, cursor);
    std::vector<double> result(72, 9.0);
    double* resultPointer = result.data();
    EXPECT_EQ(network->getSensitivity(0, nullptr, &resultPointer, 0.1), 0);
    // Even without rows the 36 * 2 results are cleared, so the nines must be gone.
    for (double v : result) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(network->hidden1Axon->cursor, cursor);
}

TEST(RecallNetwork, NormalizationMapsInputsAndOutputs) {
    auto plain = seededNetwork(8);
    auto scaled = seededNetwork(8);
    scaled->inputScale.assign(36, 2.0);
    scaled->inputOffset.assign(36, -1.0);
    scaled->inputNormalized = true;
    scaled->outputScale = {4.0, 1.0};
    scaled->outputOffset = {0.5, 0.0};
    scaled->outputNormalized = true;
    std::vector<double> raw = rows(4);
    std::vector<double> mapped = raw;
    // Uses scale first, then offset, so the plain network sees the same inputs as the scaled one.
    // Outputs go the other way: subtract the offset, then divide by the scale.
    for (double& v : mapped) v = v * 2.0 + -1.0;
    std::vector<double> expected = respond(*plain, mapped);
    std::vector<double> got = respond(*scaled, raw);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(got[static_cast<std::size_t>(r) * 2], (expected[static_cast<std::size_t>(r) * 2] - 0.5) / 4.0);
        // Output 1 has scale 1 and offset 0, so it must come through unchanged.
        EXPECT_EQ(got[static_cast<std::size_t>(r) * 2 + 1], expected[static_cast<std::size_t>(r) * 2 + 1]);
    }
    // An input of 0.5 with scale 2 and offset -1 reaches the axon as 0.
    std::vector<double> half(36, 0.5);
    scaled->loadInputs(0, half.data());
    EXPECT_EQ(*scaled->inputAxon->elementAt(0), 0.0);
}

TEST(Sensitivity, SumsOutputChangesOfEveryDitheredStep) {
    auto network = seededNetwork(9);
    auto twin = seededNetwork(9);
    std::vector<double> inputs = rows(2);
    std::vector<double> result(72);
    double* pointer = result.data();
    ASSERT_EQ(network->getSensitivity(2, inputs.data(), &pointer, 0.05), 0);

    // The same steps, one exemplar and one dithered input at a time, through recall.
    std::vector<double> expected(72, 0.0);
    for (int e = 0; e < 2; ++e) {
        std::vector<double> row(inputs.begin() + e * 36, inputs.begin() + (e + 1) * 36);
        // The base response is taken once per exemplar, followed by 36 dithered steps. Since
        // history carries on through all 37, another base run before each dither would change the
        // answers.
        std::vector<double> base = respond(*twin, row);
        for (int i = 0; i < 36; ++i) {
            std::vector<double> dithered = row;
            dithered[static_cast<std::size_t>(i)] = dithered[static_cast<std::size_t>(i)] + 0.05;
            std::vector<double> y = respond(*twin, dithered);
            for (int j = 0; j < 2; ++j)
                expected[static_cast<std::size_t>(i * 2 + j)] += std::fabs(y[static_cast<std::size_t>(j)] - base[static_cast<std::size_t>(j)]);
        }
    }
    EXPECT_EQ(result, expected);
    // Output coefficients do not matter; the time steps still move the delayed links.
    network->outputScale = {10.0, 10.0};
    network->outputOffset = {1.0, 1.0};
    network->outputNormalized = true;
    std::vector<double> zeroDither(72);
    pointer = zeroDither.data();
    network->getSensitivity(1, inputs.data(), &pointer, 0.0);
    double total = 0.0;
    for (double v : zeroDither) total += v;
    // With no dither the inputs repeat exactly, so a positive total can only come from the history
    // moving between the base step and the later ones.
    EXPECT_GT(total, 0.0);
}
