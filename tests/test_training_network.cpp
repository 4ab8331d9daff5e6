// The trainable network: train's answers, cost history, best weights, normalization and
// the input search.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "network_test_support.h"
#include "api/training_network.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/synapse.h"
#include "learning/learning_rule.h"
#include "scratch_folder.h"

using namespace rnnkit;
namespace fs = std::filesystem;

namespace {

// Builds a network whose weights depend on the seed alone. The seeding has to come before the
// weights are drawn, because tests compare two networks made from the same seed for exact
// equality.
std::unique_ptr<TrainingNetwork> seededNetwork(int seed) {
    auto network = std::make_unique<TrainingNetwork>();
    network->initializeNetwork();
    network->seedRandom(seed);
    network->randomizeWeights();
    return network;
}

// A smooth series: 36 lagged sine values in, the next two values out.
struct Series {
    // Both blocks are row-major: 36 inputs and 2 desired values per row. Channel i of row r is the
    // sine i steps back, so with start 200, row 0 holds sin(20.0) in channel 0 and sin(19.9) in
    // channel 1. The desired pair is the sine and the cosine one step ahead.
    std::vector<double> inputs, desired;
    explicit Series(int rows, double start = 0.0) {
        for (int r = 0; r < rows; ++r) {
            for (int i = 0; i < 36; ++i) inputs.push_back(std::sin(0.1 * (start + r - i)));
            desired.push_back(std::sin(0.1 * (start + r + 1)));
            desired.push_back(std::cos(0.1 * (start + r + 1)));
        }
    }
    int rows() const { return static_cast<int>(desired.size() / 2); }
};

// Without a cross-validation series the call passes zero rows and null pointers, the same form the
// tests use when they call the member directly.
int train(TrainingNetwork& network, int epochs, const Series& data, const Series* crossValidation = nullptr) {
    return network.train(epochs, data.rows(), data.inputs.data(), data.desired.data(),
                         crossValidation ? crossValidation->rows() : 0,
                         crossValidation ? crossValidation->inputs.data() : nullptr,
                         crossValidation ? crossValidation->desired.data() : nullptr);
}

// The epoch count is read first because it sizes the buffer that getCostData fills. With no
// entries getCostData answers 2, so it is called just for a non-empty history.
std::vector<double> costs(TrainingNetwork& network) {
    int epochs = 0;
    network.getNumberOfEpochsTrained(&epochs);
    std::vector<double> history(static_cast<std::size_t>(epochs));
    if (epochs > 0) {
        EXPECT_EQ(network.getCostData(history.data()), 0);
    }
    return history;
}

fs::path scratch(const std::string& name) {
    // The folder is a function-local static, so it is created on first use and shared by the tests
    // here; file names must differ between tests or be removed first.
    static rnnkit::testing::ScratchFolder folder("rnnkit-training");
    return folder / name;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts from zero, so number 2 gives the third line.
std::string line(const std::string& text, int number) {
    std::istringstream lines(text);
    std::string l;
    for (int i = 0; i <= number; ++i) std::getline(lines, l);
    return l;
}

}  // namespace

TEST(Train, RowCountIsCheckedAfterTheCoefficients) {
    auto network = seededNetwork(1);
    Series data(49);
    // A block of 49 rows is refused with 3, yet the checks below find the normalization
    // coefficients already replaced. A refused call therefore still changes the network.
    EXPECT_EQ(train(*network, 3, data), 3);
    ASSERT_TRUE(network->inputNormalized);
    ASSERT_EQ(network->inputScale.size(), 36u);
    // Channel 0 holds sin(0.1 r) for r < 49: its range maps onto -0.9 .. 0.9.
    double min = 1e9, max = -1e9;
    for (int r = 0; r < 49; ++r) {
        min = std::min(min, data.inputs[static_cast<std::size_t>(r) * 36]);
        max = std::max(max, data.inputs[static_cast<std::size_t>(r) * 36]);
    }
    // The largest value maps to 0.9 and the smallest to -0.9. The comparison is exact, so
    // rearranging the arithmetic in the network could fail here through rounding alone.
    EXPECT_EQ(network->inputScale[0], (0.9 - -0.9) / (max - min));
    EXPECT_EQ(network->inputOffset[0], 0.9 - network->inputScale[0] * max);
    EXPECT_EQ(costs(*network).size(), 0u);

    Series seven(7);
    // Seven rows and zero epochs are both unacceptable; the answer 3 instead of 4 shows that the
    // row count is judged before the epoch count.
    EXPECT_EQ(network->train(0, 7, seven.inputs.data(), seven.desired.data(), 0, nullptr, nullptr), 3);
    Series fifty(50);
    EXPECT_EQ(train(*network, 0, fifty), 4);
    // One double is enough as a buffer, since the calls are expected to answer 2 for an empty
    // history.
    double unused = 0;
    EXPECT_EQ(network->getCostData(&unused), 2);
    EXPECT_EQ(train(*network, -5, fifty), 4);
    EXPECT_EQ(network->getCostData(&unused), 2);
    EXPECT_EQ(network->getCrossValidationCostData(&unused), 2);
}

TEST(Train, EmptyBlockLeavesTheCoefficientsAlone) {
    auto network = seededNetwork(2);
    network->inputScale.assign(36, 3.0);
    network->inputOffset.assign(36, 1.0);
    network->inputNormalized = true;
    // Zero rows with null pointers is accepted and answers 0 even though two epochs were asked
    // for. Coefficients computed from no data would be meaningless, so the preset 3.0 must
    // survive.
    EXPECT_EQ(network->train(2, 0, nullptr, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(network->inputScale, std::vector<double>(36, 3.0));
    EXPECT_FALSE(network->outputNormalized);
}

TEST(Train, CoefficientsForOneChannelOrAll) {
    auto byChannel = seededNetwork(3);
    auto together = seededNetwork(3);
    // Zero selects one range shared by all channels instead of a range per channel.
    together->setNormalizeInputByChannel(0);
    together->setNormalizeOutputByChannel(0);
    together->setOutputNormMin(-0.5);
    together->setOutputNormMax(0.5);
    Series data(50);
    // Index 3 is row 1, channel 1. The other desired values lie within -1 to 1, so 4.0 is the
    // overall maximum that the expected scale and offset below rely on.
    data.desired[3] = 4.0;  // a spike in channel 1
    train(*byChannel, 1, data);
    train(*together, 1, data);
    EXPECT_NE(byChannel->inputScale[0], byChannel->inputScale[5]);
    EXPECT_EQ(together->inputScale, std::vector<double>(36, together->inputScale[0]));
    double min = 1e9;
    for (double v : data.desired) min = std::min(min, v);
    // With a minimum close to -1 the shared scale is about 1.0 / 5.0 = 0.2 and the offset about
    // 0.5 - 0.2 * 4.0 = -0.3.
    EXPECT_EQ(together->outputScale[0], (0.5 - -0.5) / (4.0 - min));
    EXPECT_EQ(together->outputScale[1], together->outputScale[0]);
    EXPECT_EQ(together->outputOffset[1], 0.5 - together->outputScale[1] * 4.0);
}

TEST(Train, OneUpdatePerEpochWithTheStepDivisor) {
    auto network = seededNetwork(4);
    Series data(100);
    // Copies the two output biases before training, so the later comparison can show that the
    // updates reached them.
    std::vector<double> before(network->outputAxon->weights, network->outputAxon->weights + 2);
    EXPECT_EQ(train(*network, 3, data), 0);
    int epochs = 0;
    network->getNumberOfEpochsTrained(&epochs);
    EXPECT_EQ(epochs, 3);
    // For 100 rows the divisor is 80, and it must be the same on both gradient components checked
    // here.
    EXPECT_EQ(network->hidden1SynapseBackpropGradient->batchSize, 80);
    EXPECT_EQ(network->forwardSynapseBackpropGradient->batchSize, 80);
    EXPECT_NE(std::vector<double>(network->outputAxon->weights, network->outputAxon->weights + 2), before);
    // Every epoch ends with an update, which empties the accumulators.
    for (int i = 0; i < network->outputSynapseBackprop->weightCount; ++i)
        ASSERT_EQ(network->outputSynapseBackprop->weights[i], 0.0);
}

TEST(Train, CostFallsOnASmoothSeries) {
    auto network = seededNetwork(42);
    Series data(500);
    ASSERT_EQ(train(*network, 12, data), 0);
    std::vector<double> history = costs(*network);
    ASSERT_EQ(history.size(), 12u);
    // Asks for a tenfold fall instead of exact costs, which leaves room for small numeric changes
    // in the engine.
    EXPECT_LT(history.back(), history.front() / 10.0);
}

TEST(Train, SameSeedSameHistoryAndFiles) {
    Series data(200);
    // Starts at 200, where the 200 training rows end, so validation continues the same curve on
    // unseen values.
    Series check(60, 200.0);
    // Each run builds its own network, so neither recurrent state nor cost history carries over
    // and the seed is the sole starting point.
    auto run = [&](const fs::path& path) {
        auto network = seededNetwork(11);
        network->setCrossValidationEnabled(1);
        train(*network, 4, data, &check);
        network->saveWeights(path.c_str());
        return costs(*network);
    };
    std::vector<double> first = run(scratch("same_a.txt"));
    std::vector<double> second = run(scratch("same_b.txt"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(readFile(scratch("same_a.txt")), readFile(scratch("same_b.txt")));
}

TEST(Train, BestWeightsAreWrittenWhenTheFallStops) {
    auto network = seededNetwork(42);
    Series data(500);
    fs::path best = scratch("best_training.txt");
    // Removes a file left by an earlier run, which could otherwise satisfy the checks without
    // anything being written.
    fs::remove(best);
    ASSERT_EQ(network->setBestWeightsPathName(best.c_str()), 0);
    network->setSaveBestWeightsEnabled(1);
    ASSERT_EQ(train(*network, 5, data), 0);
    std::vector<double> history = costs(*network);
    // The expectations below hold only if the cost falls in each epoch; then the last epoch,
    // counted from 1, is the best one.
    for (std::size_t e = 1; e < history.size(); ++e) ASSERT_LT(history[e], history[e - 1]);
    int epoch = 0;
    network->getEpochOfBestCost(&epoch);
    EXPECT_EQ(epoch, 5);
    double bestCost = 0;
    network->getBestCost(&bestCost);
    EXPECT_EQ(bestCost, history.back());
    std::string text = readFile(best);
    EXPECT_EQ(line(text, 2), "// Saved During Training, Epoch 5");
    EXPECT_EQ(line(text, 1), "");
    EXPECT_EQ(line(text, 3), "");
    // The file holds the weights of that moment: a network loading it saves the same file.
    fs::path now = scratch("best_training_now.txt");
    network->saveWeights(now.c_str());
    std::string saved = readFile(now);
    // The comparison starts at the first component record because the header of the best file
    // carries the epoch remark and a plain save need not.
    EXPECT_EQ(text.substr(text.find("#inputAxon")), saved.substr(saved.find("#inputAxon")));
}

TEST(Train, CrossValidationCostsAndTheirBestFile) {
    auto network = seededNetwork(42);
    Series data(300);
    Series check(80, 300.0);
    fs::path best = scratch("best_cv.txt");
    fs::remove(best);
    network->setBestWeightsPathName(best.c_str());
    network->setSaveBestWeightsEnabled(1);
    // Turns off saving by training cost, so the best file and the best epoch follow the
    // cross-validation cost instead.
    network->setSaveBestWeightsForTraining(0);
    network->setCrossValidationEnabled(1);
    ASSERT_EQ(train(*network, 6, data, &check), 0);
    std::vector<double> validation(6);
    ASSERT_EQ(network->getCrossValidationCostData(validation.data()), 0);
    for (double v : validation) EXPECT_GT(v, 0.0);
    EXPECT_EQ(validation.back(), network->currentCrossValidationCost);
    int epoch = 0;
    network->getEpochOfBestCost(&epoch);
    // The best epoch is not fixed in advance, as validation cost may rise again. It must be above
    // 0, which shows that a best was recorded, before it is used to build the expected remark.
    ASSERT_GT(epoch, 0);
    EXPECT_EQ(line(readFile(best), 2), "// Saved During Cross Validation, Epoch " + std::to_string(epoch));
}

TEST(Train, AnUnwritableBestFileAnswersTwoButTrainingRunsOn) {
    auto network = seededNetwork(42);
    Series data(100);
    network->setBestWeightsPathName(scratch("missing/folder/best.txt").c_str());
    network->setSaveBestWeightsEnabled(1);
    // The folder does not exist, so writing the best file fails. The answer 2 reports that, while
    // the four costs show that no epoch was skipped.
    EXPECT_EQ(train(*network, 4, data), 2);
    EXPECT_EQ(costs(*network).size(), 4u);
}

TEST(Train, EpochsOfZeroCostLeaveNoEntry) {
    auto network = seededNetwork(5);
    for (Soma* s : weightedComponents(*network))
        std::fill(s->weights, s->weights + s->weightCount, 0.0);
    // The desired values are all zero and so have no range to scale. With the coefficients off
    // they stay 0 and match the output of zero weights, tanh(0) = 0, which makes the cost exactly
    // zero.
    network->setAutoComputeOutputNormCoeff(0);
    network->setCrossValidationEnabled(1);
    Series data(50);
    std::fill(data.desired.begin(), data.desired.end(), 0.0);
    EXPECT_EQ(train(*network, 3, data, &data), 0);
    int epochs = -1;
    network->getNumberOfEpochsTrained(&epochs);
    // Three epochs ran, but the count follows the stored costs, so it reads 0; the initial -1
    // proves the call wrote it.
    EXPECT_EQ(epochs, 0);
    double unused = 0;
    EXPECT_EQ(network->getCostData(&unused), 2);
    EXPECT_EQ(network->getCrossValidationCostData(&unused), 2);
}

TEST(Train, RecallSamplesEnterTheNextEpochsCost) {
    auto network = seededNetwork(6);
    Series data(50);
    std::vector<double> outputs(20);
    network->getResponse(10, data.inputs.data(), outputs.data());
    // Plain recall also adds its rows to the criterion. The ten samples stay there until the
    // training epoch closes the count and brings it back to 0.
    EXPECT_EQ(network->criterion->sampleCount, 10);
    train(*network, 1, data);
    EXPECT_EQ(network->criterion->sampleCount, 0);
}

TEST(Train, RemovingNormalizationStopsItAndItsRecomputation) {
    auto network = seededNetwork(7);
    Series data(50);
    train(*network, 1, data);
    ASSERT_TRUE(network->inputNormalized);
    network->removeInputNormalization();
    // Starts at a value that is neither on nor off, so a getter that wrote nothing would be
    // noticed.
    unsigned char flag = 9;
    network->getAutoComputeInputNormCoeff(&flag);
    EXPECT_EQ(flag, 0);
    std::vector<double> row(36, 0.25);
    network->loadInputs(0, row.data());
    EXPECT_EQ(*network->inputAxon->elementAt(3), 0.25);
    // This stretch of the curve has a different range in channel 0, so recomputed coefficients
    // would differ from the stored scale.
    Series other(50, 1000.0);
    std::vector<double> scale = network->inputScale;
    train(*network, 1, other);
    EXPECT_FALSE(network->inputNormalized);
    EXPECT_EQ(network->inputScale, scale);
}

TEST(GetInput, StopsAtOnceWhenTheOutputIsAlreadyRight) {
    // A twin with the same seed supplies the target. Asking the network under test would advance
    // its recurrent state, and its first pass would no longer reproduce the response exactly.
    auto probe = seededNetwork(8);
    auto network = seededNetwork(8);
    Series data(1);
    std::vector<double> response(2);
    probe->getResponse(1, data.inputs.data(), response.data());
    std::vector<double> found(36, -1.0);
    long before = network->criterion->sampleCount;
    EXPECT_EQ(network->getInput(data.inputs.data(), response.data(), 0.0, found.data()), 0);
    EXPECT_EQ(found, data.inputs);
    // One added sample means one forward pass: the starting input met the zero tolerance and no
    // search step followed.
    EXPECT_EQ(network->criterion->sampleCount - before, 1);
}

TEST(GetInput, NegativeToleranceRunsTheFullSearchAndMovesTowardTheTarget) {
    auto network = seededNetwork(9);
    Series data(1);
    std::vector<double> wanted = {0.3, -0.2};
    std::vector<double> found(36);
    long before = network->criterion->sampleCount;
    EXPECT_EQ(network->getInput(data.inputs.data(), wanted.data(), -1.0, found.data()), 0);
    // An error cannot fall below a negative tolerance, so the search runs to its limit of 10000
    // evaluations.
    EXPECT_EQ(network->criterion->sampleCount - before, 10000);
    EXPECT_NE(found, data.inputs);
}

TEST(Settings, PathLengthAndDefaults) {
    auto network = seededNetwork(10);
    int length = -1;
    // A null buffer of size 0 is a valid way to ask for the length alone.
    EXPECT_EQ(network->getBestWeightsPathName(nullptr, 0, &length), 0);
    EXPECT_EQ(length, 0);
    ASSERT_EQ(network->setBestWeightsPathName("best.txt"), 0);
    std::string tooLong(255, 'x');
    // 255 characters are refused, while the 254 set further down are accepted, which fixes the
    // limit on both sides.
    EXPECT_EQ(network->setBestWeightsPathName(tooLong.c_str()), 2);
    char buffer[9] = {};
    // Eight characters plus the terminator need 9 bytes. With 8 the call answers 2 but still
    // reports the length, so a caller can enlarge the buffer and repeat.
    EXPECT_EQ(network->getBestWeightsPathName(buffer, 8, &length), 2);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(network->getBestWeightsPathName(buffer, 9, &length), 0);
    EXPECT_STREQ(buffer, "best.txt");
    ASSERT_EQ(network->setBestWeightsPathName(std::string(254, 'y').c_str()), 0);

    double best = 0;
    network->getBestCost(&best);
    // The starting best is a very large number, so an ordinary first cost can beat it;
    // resetNetwork must bring it back.
    EXPECT_EQ(best, 1e9);
    network->setBestCost(0.5);
    network->getBestCost(&best);
    EXPECT_EQ(best, 0.5);
    network->resetNetwork();
    network->getBestCost(&best);
    EXPECT_EQ(best, 1e9);
}
