// A weight file damaged inside a record is refused whole (answer 2) and the network stays
// exactly as it was; a record that is simply missing keeps its old meaning. And a control
// record that names another search method drops the search the control held.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_test_support.h"
#include "rnnkit.h"
#include "scratch_folder.h"

namespace {

using namespace rnnkit::testing;

// The body of record "#<name> <class>": from after its header line up to the next record.
struct Body {
    // Byte offsets, end exclusive: in "#a X\n1\n#b Y\n" the body of a is 5 to 7, the text "1\n",
    // and end is the next record's #.
    std::size_t begin, end;
};

// The space after the name keeps hidden2Synapse from matching hidden2SynapseBackprop. A missing
// record throws, so a misspelt name fails the test instead of damaging some other place.
Body bodyOf(const std::string& text, const std::string& name) {
    std::size_t header = text.find("#" + name + " ");
    if (header == std::string::npos) throw std::runtime_error("no record " + name);
    std::size_t begin = text.find('\n', header) + 1;
    std::size_t end = text.find("\n#", begin);
    return {begin, end == std::string::npos ? text.size() : end + 1};
}

// Everything after the middle of the body goes, later records included: a 100-byte body starting
// at 500 leaves the first 550 bytes of the file.
std::string cutInside(const std::string& text, const std::string& name) {
    Body body = bodyOf(text, name);
    return text.substr(0, body.begin + (body.end - body.begin) / 2);
}

// Keeps the first keep numbers after the count token of a record body (and the rest of the file).
std::string shortenBody(const std::string& text, const std::string& name, int skipTokens, int keep) {
    Body body = bodyOf(text, name);
    std::istringstream in(text.substr(body.begin, body.end - body.begin));
    std::string token, kept;
    // The skipped tokens are kept too, so a leading count still promises the full number of
    // values. With skipTokens 1 and keep 99, the count and 99 numbers remain, followed directly by
    // the next record.
    for (int i = 0; i < skipTokens + keep && in >> token; ++i) kept += token + " ";
    return text.substr(0, body.begin) + kept + "\n" + text.substr(body.end);
}

// index counts from 0 at the first token after the header line, which is the count in the records
// that have one. The body must hold more than index tokens, or the scan runs on into the next
// record.
std::string replaceToken(const std::string& text, const std::string& name, int index, const std::string& to) {
    Body body = bodyOf(text, name);
    std::size_t at = body.begin;
    // Each turn skips to the start of token i and, unless it is the wanted one, on to its end. For
    // index 2 in "5 10 20", at moves 0, 1, 2, 4, 5 and stops on the 20.
    for (int i = 0; i <= index; ++i) {
        at = text.find_first_not_of(" \n\t", at);
        if (i == index) break;
        at = text.find_first_of(" \n\t", at);
    }
    std::size_t end = text.find_first_of(" \n\t", at);
    return text.substr(0, at) + to + text.substr(end);
}

// SetUp runs before each test, so each one trains and saves its own good file. Tests edit the
// in-memory goodText and write the result under another name, which leaves the file at good intact
// for loadedNetwork.
class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        void* trained = seededNetwork(RNNKIT_TRAINING_NETWORK, 17);
        ASSERT_NE(trained, nullptr);
        std::vector<double> inputs = waveRows(100, 36, 0.0), desired = waveRows(100, 2, 1.0);
        ASSERT_EQ(train(trained, 2, 100, inputs.data(), desired.data(), 0, nullptr, nullptr), 0);
        good = (scratch / "good.txt").string();
        ASSERT_EQ(saveWeights(trained, good.c_str()), 0);
        destroyNetwork(trained);
        goodText = readBytes(good);
    }

    // A fresh trainable network holding the good file.
    void* loadedNetwork() {
        // Handles made here share one seed and one file, so the saved text and outputs of two of
        // them can be compared directly. The caller destroys the handle.
        void* handle = seededNetwork(RNNKIT_TRAINING_NETWORK, 3);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(loadWeights(handle, good.c_str()), 0);
        return handle;
    }

    std::vector<double> recall(void* handle) {
        // 20 rows of 36 inputs give 20 * 2 = 40 outputs.
        std::vector<double> inputs = waveRows(20, 36, 2.0), outputs(40);
        EXPECT_EQ(getResponse(handle, 20, inputs.data(), outputs.data()), 0);
        return outputs;
    }

    // The saved text serves as a comparable picture of the network's state. Using a name again
    // overwrites the earlier file, so the text is returned rather than the path.
    std::string saved(void* handle, const char* name) {
        std::string path = (scratch / name).string();
        EXPECT_EQ(saveWeights(handle, path.c_str()), 0);
        return readBytes(path);
    }

    ScratchFolder scratch{"rnnkit-damaged"};
    std::string good, goodText;
};

TEST_F(DamagedFiles, ARecordThatCannotBeReadWholeIsRefusedAndChangesNothing) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Three kinds of damage: the file ends early, a record holds fewer values than its count, or a
    // token is malformed. For inputFile, skipping 1 and keeping 70 leaves the count and 35 pairs.
    // For recurrentSynapse, 1 + 5184 + 1 tokens are passed over before the 50 kept ones. Both
    // 12x.5 and 0.5.5 begin like valid numbers, so a reader that stops at the first odd character
    // would accept them.
    const std::vector<Case> cases = {
        {"40 bytes cut off the end", goodText.substr(0, goodText.size() - 40)},
        {"cut inside an axon", cutInside(goodText, "hidden1Axon")},
        {"cut inside a synapse", cutInside(goodText, "hidden3Synapse")},
        {"cut inside a delayed synapse", cutInside(goodText, "recurrentSynapse")},
        {"cut inside the control", cutInside(goodText, "control")},
        {"cut inside a backward synapse", cutInside(goodText, "hidden2SynapseBackprop")},
        {"cut inside a learning rule", cutInside(goodText, "hidden4SynapseBackpropGradient")},
        {"cut inside the criterion", cutInside(goodText, "criterion")},
        {"cut inside the input coefficients", cutInside(goodText, "inputFile")},
        {"cut inside the output coefficients", cutInside(goodText, "desiredFile")},
        {"99 of 2592 weights", shortenBody(goodText, "hidden1Synapse", 1, 99)},
        {"a short delayed sample", shortenBody(goodText, "recurrentSynapse", 1 + 72 * 72 + 1, 50)},
        {"a short rule state", shortenBody(goodText, "outputAxonBackpropGradient", 1, 1)},
        {"35 of 36 input pairs", shortenBody(goodText, "inputFile", 1, 70)},
        {"a weight 12x.5", replaceToken(goodText, "hidden2Synapse", 5, "12x.5")},
        {"a bias 0.5.5", replaceToken(goodText, "outputAxon", 4, "0.5.5")},
        {"a count that is no number", replaceToken(goodText, "forwardSynapse", 0, "lots")},
    };
    void* reference = loadedNetwork();
    // Saved before recall, the same order as in the loop below, so whatever a recall changes in a
    // handle cannot upset the comparison of the files.
    const std::string referenceFile = saved(reference, "reference.txt");
    const std::vector<double> referenceOutputs = recall(reference);
    destroyNetwork(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An edit that changed nothing would leave a good file, and the case would then say
        // nothing about damage.
        ASSERT_NE(c.text, goodText);
        const std::string damaged = (scratch / "damaged.txt").string();
        writeBytes(damaged, c.text);
        // A new network for each case, so that values left behind by one failed load cannot hide
        // or cause a failure in the next.
        void* network = loadedNetwork();
        EXPECT_EQ(loadWeights(network, damaged.c_str()), 2);
        EXPECT_EQ(saved(network, "after.txt"), referenceFile);
        std::vector<double> outputs = recall(network);
        // Compares bits, not values: 0.0 and -0.0 would count as different, while NaNs with equal
        // bits would count as the same.
        EXPECT_EQ(std::memcmp(outputs.data(), referenceOutputs.data(), outputs.size() * sizeof(double)), 0);
        destroyNetwork(network);
    }
}

TEST_F(DamagedFiles, NonFiniteWordsAreNumbersAndMissingRecordsKeepTheirMeaning) {
    void* network = loadedNetwork();
    const std::string path = (scratch / "edited.txt").string();
    // Token 0 is the count, so tokens 1 and 2 are the first two values after it. The inner edit
    // changes the text length, but the outer call searches the new text afresh.
    writeBytes(path, replaceToken(replaceToken(goodText, "hidden2Synapse", 1, "nan"), "hidden2Synapse", 2, "-inf"));
    EXPECT_EQ(loadWeights(network, path.c_str()), 0);
    // A recall file lacks the training records: the others are applied, answer 2.
    void* recallOnly = seededNetwork(RNNKIT_RECALL_NETWORK, 4);
    const std::string recallFile = (scratch / "recall.txt").string();
    // The good file also holds training records; a recall network has to accept it with answer 0
    // all the same.
    ASSERT_EQ(loadWeights(recallOnly, good.c_str()), 0);
    ASSERT_EQ(saveWeights(recallOnly, recallFile.c_str()), 0);
    void* fresh = seededNetwork(RNNKIT_TRAINING_NETWORK, 5);
    // The answer is 2 here as well, although the records present were applied, so the code alone
    // does not tell a caller whether the network changed.
    EXPECT_EQ(loadWeights(fresh, recallFile.c_str()), 2);
    const std::string applied = saved(fresh, "applied.txt"), recallText = readBytes(recallFile);
    // Offsets are looked up in each text separately because the two files hold different records.
    // The networks were seeded with 4 and 5, so equal weights point to the load and not to a
    // shared start.
    Body a = bodyOf(applied, "hidden1Synapse"), b = bodyOf(recallText, "hidden1Synapse");
    EXPECT_EQ(applied.substr(a.begin, a.end - a.begin), recallText.substr(b.begin, b.end - b.begin));
    for (void* handle : {network, recallOnly, fresh}) destroyNetwork(handle);
}

// Loading a record with one kind of search and then one naming the other method without a
// search must leave no search: what is saved reads back to the same state.
TEST_F(DamagedFiles, AControlRecordNamingAnotherMethodDropsTheHeldSearch) {
    // In these bodies the third token is the method and the fourth tells whether search items
    // follow, 1 for yes and 0 for no.
    const std::string conjugateGradient =
        "0\n1.0000000000000000e+009\n1\n1\n2.5e-4\n0.02\n0.0\n1.0e-3\n4.0\n0.5\n3.0\n0\n1\n1\n2\n0\n0\n5\n0\n\n";
    // The eleven values on one line follow the order of LevenbergMarquardtState::read, with
    // damping 0.01 and reference cost 1.0. Both sizes are 0, so no matrix rows come after them.
    const std::string levenbergMarquardt = "0\n1.0000000000000000e+009\n2\n1\n0 0 0 0.01 0.01 1.0 0 0 0 0 0\n0\n\n";
    struct Case {
        const char* name;
        std::string held, named;
    };
    const Case cases[] = {
        {"conjugate gradient, then Levenberg-Marquardt without a search", conjugateGradient, "0\n1.0000000000000000e+009\n2\n0\n0\n\n"},
        {"Levenberg-Marquardt, then conjugate gradient without a search", levenbergMarquardt, "0\n1.0000000000000000e+009\n1\n0\n0\n\n"},
        {"conjugate gradient, then plain descent", conjugateGradient, "0\n1.0000000000000000e+009\n0\n0\n0\n\n"},
    };
    // Replaces the whole body up to the next #, which is why the bodies above end with their own
    // blank line.
    auto withControl = [this](const std::string& body) {
        Body at = bodyOf(goodText, "control");
        return goodText.substr(0, at.begin) + body + goodText.substr(at.end);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string held = (scratch / "held.txt").string(), named = (scratch / "named.txt").string();
        writeBytes(held, withControl(c.held));
        writeBytes(named, withControl(c.named));
        void* network = loadedNetwork();
        ASSERT_EQ(loadWeights(network, held.c_str()), 0);
        // Must go into the same handle as the load before it: the search that load created is what
        // this record has to remove.
        ASSERT_EQ(loadWeights(network, named.c_str()), 0);
        const std::string first = saved(network, "first.txt");
        Body control = bodyOf(first, "control");
        // An exact text match, so the named bodies must be spelt as the library writes them,
        // three-digit exponent included. The held bodies are not compared and may use forms such
        // as 2.5e-4.
        EXPECT_EQ(first.substr(control.begin, control.end - control.begin), c.named.substr(0, c.named.size()));
        void* again = loadedNetwork();
        // Reads back the file just saved. If the first network had kept part of its old search,
        // the second save could differ from the first.
        ASSERT_EQ(loadWeights(again, (scratch / "first.txt").c_str()), 0);
        EXPECT_EQ(saved(again, "second.txt"), first);
        destroyNetwork(network);
        destroyNetwork(again);
    }
}

}  // namespace
