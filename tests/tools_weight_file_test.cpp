// What the program reads from weight files without a network (info), and how it loads
// files into networks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/network_handle.h"
#include "cli/tool_error.h"
#include "cli/weight_file_summary.h"
#include "engine/random_generator.h"
#include "scratch_folder.h"

namespace rnnkit::tools {
namespace {

namespace fs = std::filesystem;

class ToolsWeightFile : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (folder / name).string(); }
    static std::string read(const std::string& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Creating a network seeds the generator from the clock; tests redraw from a fixed seed.
    template <class Network>
    static NetworkPtr<Network> seeded(NetworkPtr<Network> network, std::uint32_t seed) {
        seedRandomGenerator(seed);
        network->randomizeWeights();
        return network;
    }

    // A trainable network, seeded, briefly trained on a ramp so it has normalization.
    static NetworkPtr<TrainingNetwork> trainedNetwork() {
        auto network = seeded(makeTrainingNetwork(), 3);
        std::vector<double> inputs(50 * 36), desired(50 * 2);
        for (std::size_t k = 0; k < inputs.size(); ++k) inputs[k] = static_cast<double>(k % 37) * 0.25;
        for (std::size_t k = 0; k < desired.size(); ++k) desired[k] = static_cast<double>(k % 5) - 2.0;
        EXPECT_EQ(network->train(2, 50, inputs.data(), desired.data(), 0, nullptr, nullptr), 0);
        return network;
    }

    rnnkit::testing::ScratchFolder scratch{"rnnkit-tools-wf"};
    const fs::path folder = scratch.path();
};

TEST_F(ToolsWeightFile, SummaryOfATrainedNetworksFile) {
    auto network = trainedNetwork();
    ASSERT_EQ(network->saveWeights(path("w.txt").c_str()), 0);
    WeightFileSummary summary = readWeightFileSummary(path("w.txt"));

    ASSERT_TRUE(summary.version.has_value());
    EXPECT_EQ(*summary.version, 243);
    EXPECT_EQ(summary.comment, "");
    EXPECT_EQ(summary.records.size(), 39u);
    EXPECT_TRUE(summary.missingForwardRecords().empty());
    EXPECT_TRUE(summary.missingTrainingRecords().empty());
    ASSERT_TRUE(summary.input.present);
    ASSERT_EQ(summary.input.channels, 36);
    ASSERT_EQ(summary.input.scale.size(), 36u);
    ASSERT_EQ(summary.output.channels, 2);
    ASSERT_EQ(summary.output.offset.size(), 2u);
    // Normalization records carry 16 significant digits.
    for (int i = 0; i < 36; ++i) {
        EXPECT_NEAR(summary.input.scale[i], network->inputScale[i], 1e-14 * std::abs(network->inputScale[i]));
        EXPECT_NEAR(summary.input.offset[i], network->inputOffset[i], 1e-14 * std::abs(network->inputOffset[i]) + 1e-300);
    }
    EXPECT_NEAR(summary.output.scale[1], network->outputScale[1], 1e-14 * std::abs(network->outputScale[1]));
    EXPECT_TRUE(summary.hasControl);
}

TEST_F(ToolsWeightFile, SummaryTellsRecallFilesAndFaultyRecords) {
    auto recall = seeded(makeRecallNetwork(), 4);
    ASSERT_EQ(recall->saveWeights(path("recall.txt").c_str()), 0);
    WeightFileSummary summary = readWeightFileSummary(path("recall.txt"));
    EXPECT_TRUE(summary.missingForwardRecords().empty());
    EXPECT_EQ(summary.missingTrainingRecords().size(), trainingRecordNames().size());
    EXPECT_FALSE(summary.input.present);
    EXPECT_FALSE(summary.output.present);

    // The first record of a name decides, and it needs the expected class.
    std::string text = read(path("recall.txt"));
    std::string broken = "// Saved During Training, Epoch 12\n#hidden1Axon Axon\n1 1\n" + text.substr(text.find('\n') + 1);
    WeightFileSummary faulty = parseWeightFileSummary(broken);
    EXPECT_FALSE(faulty.version.has_value());
    EXPECT_EQ(faulty.comment, "// Saved During Training, Epoch 12");
    EXPECT_EQ(faulty.missingForwardRecords(), std::vector<std::string>{"hidden1Axon"});

    std::ofstream(path("junk.txt")) << "hello\n";
    EXPECT_THROW(readWeightFileSummary(path("junk.txt")), ToolError);
    EXPECT_THROW(readWeightFileSummary(path("absent.txt")), ToolError);
}

TEST_F(ToolsWeightFile, SummaryFindsFilesCutShortInsideARecord) {
    auto network = trainedNetwork();
    ASSERT_EQ(network->saveWeights(path("w.txt").c_str()), 0);
    const std::string text = read(path("w.txt"));
    EXPECT_TRUE(parseWeightFileSummary(text).shortRecords.empty());
    // Cut inside a synapse's weights, an axon's biases, the control record and a normalization
    // record (before its closing 0): the record cut is named.
    const std::pair<std::string, std::string> cuts[] = {
        {"#hidden2Synapse FullSynapse\n", "hidden2Synapse"},
        {"#hidden1Axon TanhAxon\n", "hidden1Axon"},
        {"#control DynamicControl\n", "control"},
        {"#desiredFile File\n", "desiredFile"},
    };
    for (const auto& [header, record] : cuts) {
        SCOPED_TRACE(record);
        const std::size_t at = text.find(header);
        ASSERT_NE(at, std::string::npos);
        const std::size_t next = text.find("\n#", at + header.size());
        const std::size_t end = next == std::string::npos ? text.size() : next;
        // Keep the header and the first counts of the body, then stop halfway through it.
        const std::string cut = text.substr(0, at + header.size() + (end - at - header.size()) / 2);
        const std::vector<std::string> found = parseWeightFileSummary(cut).shortRecords;
        EXPECT_EQ(found, std::vector<std::string>{record});
    }
}

TEST_F(ToolsWeightFile, TrainableNetworkTakesARecallFileWithItsNormalization) {
    auto trained = trainedNetwork();
    ASSERT_EQ(trained->saveWeights(path("trained.txt").c_str()), 0);
    // A recall network writes the forward records and the normalization, no training records.
    auto recall = seeded(makeRecallNetwork(), 5);
    loadWeightsInto(*recall, path("trained.txt"), false);
    ASSERT_EQ(recall->saveWeights(path("recall.txt").c_str()), 0);

    auto reference = seeded(makeRecallNetwork(), 6);
    loadWeightsInto(*reference, path("recall.txt"), false);
    auto trainable = seeded(makeTrainingNetwork(), 7);
    loadWeightsInto(*trainable, path("recall.txt"), true);
    ASSERT_TRUE(trainable->inputNormalized);
    ASSERT_TRUE(trainable->outputNormalized);

    std::vector<double> rows(4 * 36);
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = static_cast<double>(k % 11);
    std::vector<double> expected(8), actual(8);
    reference->getResponse(4, rows.data(), expected.data());
    trainable->getResponse(4, rows.data(), actual.data());
    EXPECT_EQ(actual, expected);

    // A recall network must not accept a file without every forward record.
    std::string text = read(path("recall.txt"));
    std::size_t at = text.find("#outputSynapse FullSynapse");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "#outputSynapsX");
    std::ofstream(path("missing.txt")) << text;
    try {
        loadWeightsInto(*reference, path("missing.txt"), false);
        ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("missing record(s): outputSynapse"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace rnnkit::tools
