// The weight-file reader and writer, and loading files into the networks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/recall_network.h"
#include "api/training_network.h"
#include "engine/safe_file_writer.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/synapse.h"
#include "engine/weight_file.h"
#include "scratch_folder.h"

using namespace rnnkit;
namespace fs = std::filesystem;

namespace {

fs::path scratchFolder() {
    // One folder serves the tests here for the whole process. The atomic write test counts its
    // entries, so a test that writes files must not run before that one in the same process.
    static rnnkit::testing::ScratchFolder folder("rnnkit-weight-file");
    return folder.path();
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Works for both network kinds. The generator seeded here is global, not owned by the network, so
// nothing may draw from it between the seeding and randomizeWeights.
template <typename Network>
std::unique_ptr<Network> makeNetwork(int seed) {
    auto network = std::make_unique<Network>();
    network->initializeNetwork();
    seedRandomGenerator(static_cast<std::uint32_t>(seed));
    network->randomizeWeights();
    return network;
}

// Fills whole rows of 36 with a sine of amplitude 0.8, giving varied but repeatable input without
// touching the random generator.
std::vector<double> rampRows(int rows) {
    std::vector<double> block(static_cast<std::size_t>(rows) * 36);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = std::sin(0.37 * static_cast<double>(k)) * 0.8;
    return block;
}

// Returns two outputs per row. The call also advances the recurrent state, so passing the same
// rows twice may give different answers; tests save or load first when they need a known state. A
// TrainingNetwork can be passed too, through its base.
std::vector<double> recall(RecallNetwork& network, const std::vector<double>& rows) {
    std::vector<double> outputs(rows.size() / 36 * 2);
    network.getResponse(static_cast<int>(rows.size() / 36), rows.data(), outputs.data());
    return outputs;
}

// A hand-made recall-network file: every weight 0 except the output biases and the
// normalization records, so the response can be worked out by hand.
std::string biasOnlyFile(double bias0, double bias1, const std::string& version = "#VXWeightFileVersion 243;") {
    std::ostringstream file;
    // Writes a count and then that many zeros. A count of 0 still produces a line, as the reader
    // expects the number itself.
    auto zeros = [&file](int n) {
        file << n << " ";
        for (int i = 0; i < n; ++i) file << "0.0 ";
        file << "\n";
    };
    // An axon record holds rows and columns, then the active flag, then the counted weights. The
    // flag matters to the old-version test, where it is taken for the weight count.
    auto axon = [&](const char* name, const char* cls, int rows, int weights) {
        file << "#" << name << " " << cls << "\n" << rows << " 1\n1\n";
        zeros(weights);
        file << "\n";
    };
    // The weight counts passed in are source size times target size, for example 36 * 72 = 2592
    // for hidden1Synapse. State 0 leaves out the delay line block altogether instead of writing a
    // zero count.
    auto synapse = [&](const char* name, int weights, int state) {
        file << "#" << name << " FullSynapse\n";
        zeros(weights);
        if (state > 0) zeros(state);
        file << "\n";
    };
    file << version << "\n\n\n\n";
    axon("inputAxon", "Axon", 36, 0);
    synapse("hidden1Synapse", 2592, 0);
    axon("hidden1Axon", "TanhAxon", 72, 72);
    synapse("hidden2Synapse", 3888, 72);
    axon("hidden2Axon", "TanhAxon", 54, 54);
    synapse("hidden3Synapse", 1944, 0);
    axon("hidden3Axon", "TanhAxon", 36, 36);
    synapse("hidden4Synapse", 1296, 0);
    axon("hidden4Axon", "TanhAxon", 36, 36);
    synapse("hidden5Synapse", 648, 0);
    axon("hidden5Axon", "TanhAxon", 18, 18);
    synapse("outputSynapse", 36, 0);
    // Written by hand because the two biases are the values that must differ from zero.
    file << "#outputAxon TanhAxon\n2 1\n1\n2 " << bias0 << " " << bias1 << "\n\n";
    file << "#control DynamicControl\n0\n1.0e9\n0\n0\n0\n\n";
    synapse("recurrentSynapse", 5184, 72);
    synapse("forwardSynapse", 1944, 0);
    // Two channels, each with a scale and then an offset: 2.0 and 0.0, then 4.0 and -1.0. There is
    // no matching input record, so inputs are left unscaled after loading.
    file << "#desiredFile File\n2\n2.0 0.0\n4.0 -1.0\n0\n";
    return file.str();
}

}  // namespace

TEST(WeightFileText, RealsHaveThreeExponentDigitsAndKeepTheirWidth) {
    struct Case {
        double value;
        int width;
        int precision;
        const char* text;
    };
    // The width is a minimum, not a limit: 1.0e9 needs 23 characters and is not cut to 22, while
    // nan and inf are padded on the left. The last column is the exact expected text.
    const Case cases[] = {
        {1.0e9, 22, 16, "1.0000000000000000e+009"},
        {-0.5, 22, 16, "-5.0000000000000000e-001"},
        {0.0, 22, 16, "0.0000000000000000e+000"},
        {0x1p-1000, 22, 16, "9.3326361850321888e-302"},
        {0.9, 21, 15, "9.000000000000000e-001"},
        {std::nan(""), 22, 16, "                   nan"},
        {-INFINITY, 22, 16, "                  -inf"},
        {INFINITY, 21, 15, "                  inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatReal(c.value, c.width, c.precision), c.text);
}

TEST(WeightFileText, RealsMatchTheCLibraryDigitForDigit) {
    seedRandomGenerator(77);
    for (int k = 0; k < 2000; ++k) {
        // Draws from 0 to 32767 give mantissas from about -10 to 10. The second, tiny term fills
        // low-order bits, so the 17 printed digits are really exercised.
        double mantissa = (drawRandom() - 16384) / 1637.0 + drawRandom() / 32768.0 / 32768.0;
        // Binary exponents run from -1000 to 999, which reaches decimal exponents of two and three
        // digits while staying clear of overflow.
        double value = std::ldexp(mantissa, drawRandom() % 2000 - 1000);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.16e", value);
        std::string text = expected;
        // The C library may print two exponent digits. Position e + 2 skips the letter and the
        // sign, then zeros are inserted up to three digits, so e+09 becomes e+009. The padding to
        // 22 comes last because the insertion lengthens the text.
        std::size_t e = text.find('e');
        std::string digits = text.substr(e + 2);
        digits.insert(0, digits.size() < 3 ? 3 - digits.size() : 0, '0');
        text = text.substr(0, e + 2) + digits;
        text = std::string(text.size() < 22 ? 22 - text.size() : 0, ' ') + text;
        ASSERT_EQ(formatReal(value, 22, 16), text) << value;
    }
}

TEST(WeightFileText, ReaderFollowsTheScannerRules) {
    WeightFileReader in("  42 -7 3.5e+009 nan -inf x 1e3");
    int a = 0, b = 0;
    // The preset 5.0 in g shows below that a failed read leaves its target alone.
    double d = 0, e = 0, f = 0, g = 5.0, h = 0;
    ASSERT_TRUE(in.readInt(a));
    ASSERT_TRUE(in.readInt(b));
    ASSERT_TRUE(in.readDouble(d));
    ASSERT_TRUE(in.readDouble(e));
    ASSERT_TRUE(in.readDouble(f));
    EXPECT_FALSE(in.isDamaged());
    EXPECT_FALSE(in.readDouble(g));  // "x" is not a number and stays unread
    EXPECT_EQ(g, 5.0);
    EXPECT_TRUE(in.isDamaged());
    std::string word;
    // The failed read did not consume the word, so it has to be taken as text before the number
    // behind it can be reached.
    in.readWord(word);
    EXPECT_EQ(word, "x");
    ASSERT_TRUE(in.readDouble(h));
    EXPECT_EQ(a, 42);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(d, 3.5e9);
    EXPECT_TRUE(std::isnan(e));
    EXPECT_EQ(f, -INFINITY);
    EXPECT_EQ(h, 1000.0);
}

TEST(WeightFileText, ANumberMustRunToTheNextSpaceAndAnEndedTextIsDamage) {
    struct Case {
        const char* text;
        bool asInt;
        bool read;
    };
    // Each case gives the text, whether to read it as an integer, and whether that should succeed.
    // White space or the end of the text must follow a number, so the semicolon in "7;" makes it
    // fail, while a leading plus sign is accepted.
    const Case cases[] = {
        {"12abc", true, false}, {"12x.5", false, false}, {"1.5e", false, false}, {"7;", true, false},
        {"", true, false},      {"   ", false, false},   {"-inf\n", false, true}, {"nan", false, true},
        {"+12\t", true, true},
    };
    for (const Case& c : cases) {
        WeightFileReader in(c.text);
        int i = 99;
        double d = 99.0;
        // Just one of the two variables is passed to the reader; both start at 99, so checking the
        // pair on failure covers either kind.
        EXPECT_EQ(c.asInt ? in.readInt(i) : in.readDouble(d), c.read) << c.text;
        EXPECT_EQ(in.isDamaged(), !c.read) << c.text;
        if (!c.read) EXPECT_TRUE(i == 99 && d == 99.0) << c.text;
    }
    // A value left out at the end of a record, before the next one, is not damage.
    WeightFileReader trailing("  #next X");
    int value = 5;
    // The next token starts a new record, so the value counts as left out: the call answers false,
    // keeps 5 and reports no damage. In the text of blanks below nothing follows at all, and that
    // is damage.
    EXPECT_FALSE(trailing.readTrailingInt(value));
    EXPECT_FALSE(trailing.isDamaged());
    EXPECT_EQ(value, 5);
    WeightFileReader ended("  ");
    EXPECT_FALSE(ended.readTrailingInt(value));
    EXPECT_TRUE(ended.isDamaged());
}

TEST(WeightFileText, FindRecordAndVersion) {
    struct Case {
        const char* text;
        bool found;
        std::uint16_t version;
    };
    // A name this long can be stepped over while looking for another record, as longRecord shows,
    // but it cannot itself be looked up, as the last check shows.
    const std::string longName(200, 'a');
    const std::string longRecord = "#" + longName + " TanhAxon\n#hidden1Axon TanhAxon\n1";
    const Case cases[] = {
        {"#VXWeightFileVersion 243;\n#hidden1Axon TanhAxon\n1", true, 243},
        {"#hidden1Axon Axon\n#hidden1Axon TanhAxon\n1", false, 100},   // the first record decides
        {"#other TanhAxon #hidden1Axon   TanhAxon 1", true, 100},      // any '#' starts a name
        {"# hidden1Axon TanhAxon", true, 100},                         // words skip white space
        {"#VXWeightFileVersion x; #hidden1Axon TanhAxon", true, 100},
        {"#VXWeightFileVersion 65779;", false, 243},                   // low 16 bits, as the scanner keeps them
        {longRecord.c_str(), true, 100},
        {"", false, 100},
    };
    for (const Case& c : cases) {
        WeightFileReader in(c.text);
        // The class comes first and the name second. The lookup goes by name, and the class of the
        // first record with that name then decides the result.
        EXPECT_EQ(in.findRecord("TanhAxon", "hidden1Axon"), c.found) << c.text;
        // The version is asked for after the search has moved through the text, so it must not
        // depend on the reading position. Without a readable number it is 100; 65779 is 65536 +
        // 243 and gives 243.
        EXPECT_EQ(in.readVersion(), c.version) << c.text;
    }
    WeightFileReader tooLong("#" + longName + " X");
    EXPECT_FALSE(tooLong.findRecord("X", longName.c_str()));
}

TEST(WeightFileText, AtomicWriteKeepsTheOldFileOnFailure) {
    fs::path folder = scratchFolder();
    fs::path target = folder / "atomic.txt";
    ASSERT_TRUE(writeFileSafely(target.c_str(), "first"));
    EXPECT_EQ(readFile(target), "first");
    // The second write covers replacing an existing file, which the first one does not.
    ASSERT_TRUE(writeFileSafely(target.c_str(), "second"));
    EXPECT_EQ(readFile(target), "second");
    EXPECT_FALSE(writeFileSafely((folder / "missing" / "x.txt").c_str(), "x"));
    // A folder and an empty path cannot be replaced by a file, so both must be refused without
    // leaving a temporary file behind.
    EXPECT_FALSE(writeFileSafely(folder.c_str(), "x"));
    EXPECT_FALSE(writeFileSafely("", "x"));
    // A device has to be written directly, since renaming a finished file over it would replace
    // the device itself.
    EXPECT_TRUE(writeFileSafely("/dev/null", "written in place"));
    size_t leftovers = 0;
    // Adds 1 for each entry other than the target, so a temporary file left by one of the failed
    // writes would show up here.
    for (const auto& entry : fs::directory_iterator(folder)) leftovers += entry.path() != target;
    EXPECT_EQ(leftovers, 0u);
}

TEST(WeightFiles, HandMadeFileGivesTheWorkedOutResponse) {
    fs::path path = scratchFolder() / "bias_only.txt";
    writeFile(path, biasOnlyFile(0.5, -0.25));
    auto network = makeNetwork<RecallNetwork>(1);
    ASSERT_EQ(network->loadWeights(path.c_str()), 0);
    EXPECT_FALSE(network->inputNormalized);
    EXPECT_TRUE(network->outputNormalized);
    std::vector<double> outputs = recall(*network, rampRows(3));
    // With zero weights neither the input nor the state reaches the output, so the three rows give
    // equal answers. Undoing the normalization is (value - offset) / scale: tanh(0.5) / 2 is about
    // 0.2311 and (tanh(-0.25) + 1) / 4 about 0.1888.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(outputs[static_cast<std::size_t>(r) * 2], (std::tanh(0.5) - 0.0) / 2.0);
        EXPECT_EQ(outputs[static_cast<std::size_t>(r) * 2 + 1], (std::tanh(-0.25) - -1.0) / 4.0);
    }
}

TEST(WeightFiles, SavedFileHasTheDocumentedShape) {
    fs::path path = scratchFolder() / "shape.txt";
    auto network = makeNetwork<RecallNetwork>(2);
    ASSERT_EQ(network->saveWeights(path.c_str()), 0);
    std::istringstream lines(readFile(path));
    std::vector<std::string> line;
    for (std::string l; std::getline(lines, l);) line.push_back(l);
    // Stops here on a short file, as the fixed indices below would otherwise read past the end of
    // the vector.
    ASSERT_GT(line.size(), 60u);
    EXPECT_EQ(line[0], "#VXWeightFileVersion 243;");
    EXPECT_EQ(line[1], "");
    EXPECT_EQ(line[2], "");
    EXPECT_EQ(line[3], "");
    EXPECT_EQ(line[4], "#inputAxon Axon");
    EXPECT_EQ(line[5], "36 1");
    EXPECT_EQ(line[6], "1");
    // The input axon has no weights, but its count is still written, followed by the separating
    // space.
    EXPECT_EQ(line[7], "0 ");
    auto control = std::find(line.begin(), line.end(), "#control DynamicControl");
    ASSERT_NE(control, line.end());
    EXPECT_EQ(*(control + 1), "0");
    EXPECT_EQ(*(control + 2), "1.0000000000000000e+009");
    EXPECT_EQ(*(control + 3), "0");
    EXPECT_EQ(*(control + 4), "0");
    EXPECT_EQ(*(control + 5), "0");
    EXPECT_EQ(*(control + 6), "");
    // Reading line by line yields no extra entry after a final newline, so an empty last entry
    // means the file ends with a blank line.
    EXPECT_EQ(line.back(), "");
}

TEST(WeightFiles, RoundTripIsBitExactAndRecordOrderDoesNotMatter) {
    fs::path folder = scratchFolder();
    auto source = makeNetwork<RecallNetwork>(3);
    std::vector<double> rows = rampRows(20);
    recall(*source, rows);  // give the delay lines some state
    // Saving has to come before the expected answers are computed, because the recall moves the
    // delay lines on and the file must hold the state from which those answers start.
    ASSERT_EQ(source->saveWeights((folder / "a.txt").c_str()), 0);
    std::vector<double> expected = recall(*source, rows);

    // A different seed gives the copy other weights, so agreement can come only from the loaded
    // file.
    auto copy = makeNetwork<RecallNetwork>(4);
    ASSERT_EQ(copy->loadWeights((folder / "a.txt").c_str()), 0);
    ASSERT_EQ(copy->saveWeights((folder / "b.txt").c_str()), 0);
    EXPECT_EQ(readFile(folder / "a.txt"), readFile(folder / "b.txt"));
    EXPECT_EQ(recall(*copy, rows), expected);

    // Reverse the records: every record is looked up by name.
    std::string text = readFile(folder / "a.txt");
    std::vector<std::string> records;
    // The version line sits at the very start with no newline before it, so this search passes
    // over it and finds the first component record. The version line thus stays in the header and
    // keeps its place.
    std::size_t start = text.find("\n#") + 1;
    std::string header = text.substr(0, start);
    while (start < text.size()) {
        std::size_t next = text.find("\n#", start);
        // The newline before the next marker belongs to the current record; without it, reordered
        // records could run together. The last record takes the rest of the text.
        std::size_t end = next == std::string::npos ? text.size() : next + 1;
        records.push_back(text.substr(start, end - start));
        start = end;
    }
    std::string reversed = header;
    for (auto r = records.rbegin(); r != records.rend(); ++r) reversed += *r;
    writeFile(folder / "reversed.txt", reversed);
    auto third = makeNetwork<RecallNetwork>(5);
    ASSERT_EQ(third->loadWeights((folder / "reversed.txt").c_str()), 0);
    EXPECT_EQ(recall(*third, rows), expected);
}

TEST(WeightFiles, OldVersionsSkipWhatTheyDidNotHave) {
    fs::path folder = scratchFolder();
    // Passing an empty version leaves the header without a version record, which the reader treats
    // as version 100.
    std::string file = biasOnlyFile(0.5, -0.25, "");
    // Version 100: no active flag, so the "1" line is read as the weight count and the biases
    // shift by one token; the control record is skipped.
    writeFile(folder / "v100.txt", file);
    auto network = makeNetwork<RecallNetwork>(6);
    // A marker value: it survives only if the control record, which holds zeros, is not applied.
    network->control->bestEpoch = 17;
    ASSERT_EQ(network->loadWeights((folder / "v100.txt").c_str()), 0);
    EXPECT_EQ(network->weightFileVersion, 100);
    EXPECT_EQ(network->control->bestEpoch, 17);
    EXPECT_EQ(network->outputAxon->weights[0], 2.0);  // count token "2" read as the first bias
}

TEST(WeightFiles, MalformedFilesGiveADocumentedCodeAndNeverCrash) {
    fs::path folder = scratchFolder();
    const std::string good = biasOnlyFile(0.5, -0.25);
    // Changes the first match in a fresh copy of the good file. The searched text must occur, or
    // replace throws because the position is out of range.
    auto replace = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        int code;
        bool unchanged;  // the network must be exactly as before
    };
    std::string binary(4096, '\0');
    // The factor is odd, so the low byte passes through all 256 values in each run of 256
    // positions, including zero bytes and control characters.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7919) & 0xff);
    // Cases marked unchanged must be refused before anything is applied; for the others only the
    // code is checked, as part of the file may have been loaded. A shape of 36 by 2 is accepted
    // because it still holds 72 weights, while normalization for 35 channels answers 3.
    const std::vector<Case> cases = {
        {"empty", "", 2, false},
        {"binary", binary, 2, false},
        {"truncated", good.substr(0, good.size() / 2), 2, false},
        {"rows 0", replace("#hidden3Axon TanhAxon\n36 1", "#hidden3Axon TanhAxon\n0 1"), 2, true},
        {"rows 1000001", replace("#inputAxon Axon\n36 1", "#inputAxon Axon\n1000001 1"), 2, true},
        {"cols out of range", replace("#outputAxon TanhAxon\n2 1", "#outputAxon TanhAxon\n2 -5"), 2, true},
        {"other geometry", replace("#hidden1Axon TanhAxon\n72 1", "#hidden1Axon TanhAxon\n70 1"), 2, true},
        {"same count, other shape", replace("#hidden1Axon TanhAxon\n72 1", "#hidden1Axon TanhAxon\n36 2"), 0, false},
        {"garbage weights", replace("2 0.5 -0.25", "2 zz -0.25"), 2, true},
        {"huge delay line", [&good] {
             // The search starts at the recurrent record, so it finds that record's delay line
             // count and not an earlier one. The count of two billion must be refused.
             std::string text = good;
             std::size_t state = text.find("\n72 ", text.find("#recurrentSynapse"));
             text.replace(state, 4, "\n2000000000 ");
             return text;
         }(), 2, true},
        {"input normalization of 35", good + "#inputFile File\n35\n", 3, false},
        {"missing record", replace("#hidden4Synapse", "#hiddenXSynapse"), 2, false},
        {"huge search state", replace("0\n1.0e9\n0\n0\n0\n", "0\n1.0e9\n2\n1\n0\n0\n0\n0.01\n0.01\n9999.9\n2000000000\n1\n1\n0\n0\n"), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / "malformed.txt";
        writeFile(path, c.text);
        // A new network per case keeps a partly applied file from affecting the next one.
        auto network = makeNetwork<RecallNetwork>(7);
        ASSERT_EQ(network->saveWeights((folder / "before.txt").c_str()), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(network->loadWeights(path.c_str()), c.code);
        ::testing::internal::GetCapturedStderr();
        if (c.unchanged) {
            ASSERT_EQ(network->saveWeights((folder / "after.txt").c_str()), 0);
            EXPECT_EQ(readFile(folder / "before.txt"), readFile(folder / "after.txt"));
        }
        // After a refused or partial load the network must still be able to run; the size is fixed
        // by the helper, so getting through the call is the real check.
        std::vector<double> outputs = recall(*network, rampRows(2));
        EXPECT_EQ(outputs.size(), 4u);
    }
}

TEST(WeightFiles, OutOfRangeGeometryWritesTheMessage) {
    fs::path path = scratchFolder() / "rows.txt";
    std::string text = biasOnlyFile(0.0, 0.0);
    // The length 26 covers the record name, its class and the old "54 1", so just the column count
    // changes, from 1 to 0.
    text.replace(text.find("#hidden2Axon TanhAxon\n54 1"), 26, "#hidden2Axon TanhAxon\n54 0");
    writeFile(path, text);
    auto network = makeNetwork<RecallNetwork>(8);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(network->loadWeights(path.c_str()), 2);
    // The whole captured text is compared, so the message must appear once and without a trailing
    // newline.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Number of columns in axon out of range. Read 0, valid range is 1-1000000.");
}

TEST(WeightFiles, UnopenablePathsAnswerOne) {
    fs::path folder = scratchFolder();
    auto network = makeNetwork<RecallNetwork>(9);
    // Paths that cannot be opened answer 1, for reading and writing alike, which sets them apart
    // from the 2 given for an empty or malformed file that did open.
    EXPECT_EQ(network->loadWeights((folder / "does-not-exist.txt").c_str()), 1);
    EXPECT_EQ(network->loadWeights(folder.c_str()), 1);
    EXPECT_EQ(network->saveWeights((folder / "no" / "such" / "folder.txt").c_str()), 1);
    EXPECT_EQ(network->saveWeights(folder.c_str()), 1);
}

TEST(WeightFiles, NonFiniteWeightsRoundTrip) {
    fs::path folder = scratchFolder();
    auto network = makeNetwork<RecallNetwork>(10);
    network->hidden3Synapse->weights[5] = std::nan("");
    network->hidden3Synapse->weights[6] = -INFINITY;
    network->outputAxon->weights[1] = INFINITY;
    ASSERT_EQ(network->saveWeights((folder / "nonfinite.txt").c_str()), 0);
    auto copy = makeNetwork<RecallNetwork>(11);
    ASSERT_EQ(copy->loadWeights((folder / "nonfinite.txt").c_str()), 0);
    // NaN is unequal to itself, so it needs isnan where the infinities can be compared directly.
    EXPECT_TRUE(std::isnan(copy->hidden3Synapse->weights[5]));
    EXPECT_EQ(copy->hidden3Synapse->weights[6], -INFINITY);
    EXPECT_EQ(copy->outputAxon->weights[1], INFINITY);
    // The neighbouring weight shows that the reader stayed in step after the two non-finite words.
    EXPECT_EQ(copy->hidden3Synapse->weights[7], network->hidden3Synapse->weights[7]);
}

TEST(WeightFiles, NormalizationRecordsAreWrittenOnlyWhenTheyApply) {
    fs::path folder = scratchFolder();
    auto network = makeNetwork<RecallNetwork>(12);
    network->outputScale = {2.0, 3.0};
    network->outputOffset = {0.5, -0.5};
    network->outputNormalized = true;
    ASSERT_EQ(network->saveWeights((folder / "norm.txt").c_str()), 0);
    std::string text = readFile(folder / "norm.txt");
    EXPECT_EQ(text.find("#inputFile File"), std::string::npos);
    // Normalization values carry 15 decimals, one fewer than weights, with scale and offset side
    // by side for each channel.
    EXPECT_NE(text.find("#desiredFile File\n2\n2.000000000000000e+000 5.000000000000000e-001\n"), std::string::npos);
    auto copy = makeNetwork<RecallNetwork>(13);
    copy->inputScale.assign(36, 1.0);
    copy->inputOffset.assign(36, 0.0);
    // Switched on beforehand, so the load has to turn it off: a file without an input record means
    // no input normalization, not a setting to keep.
    copy->inputNormalized = true;
    ASSERT_EQ(copy->loadWeights((folder / "norm.txt").c_str()), 0);
    EXPECT_FALSE(copy->inputNormalized);
    EXPECT_TRUE(copy->outputNormalized);
    EXPECT_EQ(copy->outputOffset[1], -0.5);
}

TEST(WeightFiles, FilesMoveBetweenTheTwoNetworkKinds) {
    fs::path folder = scratchFolder();
    std::vector<double> rows = rampRows(10);
    auto recallNetwork = makeNetwork<RecallNetwork>(14);
    // Saved before the recall, so the expected answers start from the same state that the file
    // carries.
    ASSERT_EQ(recallNetwork->saveWeights((folder / "recall.txt").c_str()), 0);
    std::vector<double> expected = recall(*recallNetwork, rows);

    auto trainable = makeNetwork<TrainingNetwork>(15);
    // A recall file has no training records, so the trainable network answers 2 although the
    // forward part is in use. The code therefore does not mean that the network was left as it
    // was.
    EXPECT_EQ(trainable->loadWeights((folder / "recall.txt").c_str()), 2);
    EXPECT_EQ(recall(*trainable, rows), expected);  // every forward record was applied

    ASSERT_EQ(trainable->saveWeights((folder / "trainable.txt").c_str()), 0);
    auto back = makeNetwork<RecallNetwork>(16);
    // In the other direction the extra training records do no harm, and the load answers 0.
    EXPECT_EQ(back->loadWeights((folder / "trainable.txt").c_str()), 0);
    auto again = makeNetwork<TrainingNetwork>(17);
    EXPECT_EQ(again->loadWeights((folder / "trainable.txt").c_str()), 0);
    ASSERT_EQ(again->saveWeights((folder / "trainable2.txt").c_str()), 0);
    // Saving, loading and saving again must give the same bytes, which covers the training records
    // that the recall comparison above cannot see.
    EXPECT_EQ(readFile(folder / "trainable.txt"), readFile(folder / "trainable2.txt"));
}
