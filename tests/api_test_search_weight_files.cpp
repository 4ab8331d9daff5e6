// Weight files whose control record carries a conjugate-gradient search state, through the
// C interface: the search's preparation before every recall reseeds the shared generator with
// 1, and saving writes the state back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rnnkit.h"
#include "scratch_folder.h"

namespace {

struct Handle {
    void* network = nullptr;
    explicit Handle(int kind) { EXPECT_EQ(createNetwork(&network, kind), 0); }
    ~Handle() {
        if (network != nullptr) destroyNetwork(network);
    }
};

// One fresh folder per test process, removed at its end: tests side by side never meet.
std::string pathFor(const char* name) {
    static rnnkit::testing::ScratchFolder folder("rnnkit-search");
    return (folder / (std::string(name) + ".txt")).string();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const char* const controlHeader = "#control DynamicControl\n";

// The conjugate-gradient items of a control record: seven reals, then seven integers.
const double searchReals[] = {2.5e-4, 0.125, 0.5, 3.0e-3, 4.25, -1.5, 7.75};
const int searchIntegers[] = {0, 1, 1, 6, 0, 0, 13};

// Replaces the "no search" items (method 0, presence 0) of the control record with a
// conjugate-gradient state.
std::string withConjugateGradientState(const std::string& file) {
    std::size_t body = file.find(controlHeader);
    if (body == std::string::npos) return {};
    body += std::strlen(controlHeader);
    std::size_t method = file.find('\n', file.find('\n', body) + 1) + 1;  // after best epoch and cost
    std::size_t afterPresence = file.find('\n', file.find('\n', method) + 1) + 1;
    std::string state = "1\n1\n";
    char line[64];
    for (double value : searchReals) {
        std::snprintf(line, sizeof line, "%22.16e\n", value);
        state += line;
    }
    for (int value : searchIntegers) state += std::to_string(value) + "\n";
    return file.substr(0, method) + state + file.substr(afterPresence);
}

// The tokens of the control record body, up to its empty line.
std::vector<std::string> controlRecordTokens(const std::string& file) {
    std::vector<std::string> tokens;
    std::size_t body = file.find(controlHeader);
    if (body == std::string::npos) return tokens;
    body += std::strlen(controlHeader);
    std::istringstream lines(file.substr(body, file.find("\n\n", body) - body));
    for (std::string token; lines >> token;) tokens.push_back(token);
    return tokens;
}

class SearchWeightFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(saveWeights(recall.network, pathFor("plain").c_str()), 0);
        std::string changed = withConjugateGradientState(readFile(pathFor("plain")));
        ASSERT_FALSE(changed.empty());
        writeFile(pathFor("conjugate"), changed);
        ASSERT_EQ(loadWeights(recall.network, pathFor("conjugate").c_str()), 0);
    }

    void recallOneRow(void* network) {
        std::vector<double> inputs(36, 0.1), outputs(2);
        ASSERT_EQ(getResponse(network, 1, inputs.data(), outputs.data()), 0);
    }

    // The training network's weights drawn now, as its saved file.
    std::string drawnWeights() {
        EXPECT_EQ(randomizeWeights(training.network), 0);
        EXPECT_EQ(saveWeights(training.network, pathFor("drawn").c_str()), 0);
        return readFile(pathFor("drawn"));
    }

    Handle recall{RNNKIT_RECALL_NETWORK};
    Handle training{RNNKIT_TRAINING_NETWORK};
};

TEST_F(SearchWeightFiles, EveryRecallReseedsTheSharedGeneratorWithOne) {
    ASSERT_EQ(seedRandom(training.network, 1), 0);
    const std::string seededWithOne = drawnWeights();

    recallOneRow(recall.network);
    EXPECT_EQ(drawnWeights(), seededWithOne);
    EXPECT_NE(drawnWeights(), seededWithOne);  // the draws go on without a reseed
    recallOneRow(recall.network);
    EXPECT_EQ(drawnWeights(), seededWithOne);

    // A recall network whose file carries no search leaves the generator alone.
    Handle plain(RNNKIT_RECALL_NETWORK);
    ASSERT_EQ(loadWeights(plain.network, pathFor("plain").c_str()), 0);
    recallOneRow(recall.network);
    drawnWeights();
    recallOneRow(plain.network);
    EXPECT_NE(drawnWeights(), seededWithOne);
}

TEST_F(SearchWeightFiles, SavingWritesTheSearchStateBack) {
    recallOneRow(recall.network);
    ASSERT_EQ(saveWeights(recall.network, pathFor("saved").c_str()), 0);
    const std::vector<std::string> tokens = controlRecordTokens(readFile(pathFor("saved")));
    ASSERT_EQ(tokens.size(), 2u + 2u + 7u + 7u + 1u);
    EXPECT_EQ(tokens[2], "1");  // method
    EXPECT_EQ(tokens[3], "1");  // presence
    for (int i = 0; i < 7; ++i) EXPECT_EQ(std::strtod(tokens[4 + i].c_str(), nullptr), searchReals[i]) << "real " << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(std::stoi(tokens[11 + i]), searchIntegers[i]) << "integer " << i;
}

}  // namespace
