/*
 * Builds networks with repeatable weights, compares doubles by their bits and makes the seed
 * inputs for weight files. generateSeeds() saves fresh and trained networks through the library,
 * then edits the saved text into older layouts, other control records, short skeletons, and odd
 * records placed ahead of a skeleton. Its order matters: the trained file is loaded into a recall
 * network, whose own file is the base of further seeds. Failures end the process through fail().
 */
#include "fuzz_support.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "api/training_network.h"
#include "engine/random_generator.h"

namespace rnnkit::fuzz {

namespace {

constexpr std::uint32_t fixedSeed = 20240607u;

// Each call overwrites the same scratch file, so the text is read back and returned before the
// next save.
std::string savedFile(RecallNetwork& network) {
    const std::string path = scratchPath("seed.wts");
    if (network.saveWeights(path.c_str()) != 0) failedSave("cannot write a seed file");
    return readFile(path);
}

// Splits at newlines and drops them. Empty lines are kept because they separate records, but a
// final newline adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Rewrites a version-243 file the way a writer of an older version laid it out: no active
// flag below 224, no delay-line or learning-rule values below 124, no key at all for 100.
std::string asVersion(const std::string& file, int version) {
    std::string result;
    std::string className;
    int bodyLine = 0;
    for (const std::string& line : splitLines(file)) {
        if (line.rfind("#VXWeightFileVersion", 0) == 0) {
            if (version != 100) result += "#VXWeightFileVersion " + std::to_string(version) + ";\n";
            continue;
        }
        if (!line.empty() && line[0] == '#') {
            // The class is what follows the first space: "#hidden1Axon TanhAxon" gives "TanhAxon".
            // Without a space, npos + 1 wraps to 0 and the whole line is taken, which matches no
            // class below.
            className = line.substr(line.find(' ') + 1);
            bodyLine = 0;
            result += line + "\n";
            continue;
        }
        const bool isAxon = className == "Axon" || className == "TanhAxon" || className == "L2Criterion";
        const bool isSynapse = className == "FullSynapse" || className == "BackFullSynapse";
        bool drop = (isAxon && bodyLine == 1 && version < 224) ||
                    (isSynapse && bodyLine == 1 && !line.empty() && version < 124) ||
                    (className == "Momentum" && bodyLine == 0 && version < 124);
        // Dropped lines count as well, so the positions are those of the file being read, not of
        // the result.
        ++bodyLine;
        if (!drop) result += line + "\n";
    }
    return result;
}

// Replaces everything from behind the control header through the first blank line. The new body
// must therefore bring its own closing blank line, as the two builders below do.
std::string replaceControlBody(const std::string& file, const std::string& body) {
    const std::string controlHeader = "#control DynamicControl\n";
    std::size_t start = file.find(controlHeader);
    if (start == std::string::npos) fail("a seed file has no control record");
    start += controlHeader.size();
    std::size_t end = file.find("\n\n", start);
    return file.substr(0, start) + body + file.substr(end + 2);
}

// Holds no header, because it is used both as a replacement body and behind a header written out
// in probeRecords().
std::string conjugateGradientBody() {
    return "3\n2.5000000000000000e-001\n1\n1\n"
           "1.0000000000000000e-004\n1.0000000000000000e-002\n5.0000000000000000e-001\n"
           "2.5000000000000000e-003\n1.2500000000000000e+000\n-3.5000000000000000e+000\n"
           "1.0000000000000000e+010\n"
           "1\n0\n1\n7\n0\n1\n36\n"
           "0\n\n";
}

// The two sizes are written into the record and also set how many values follow, so the record
// agrees with itself. Each of the order rows has 4 values per column, 3 per block row and 4 more:
// for order 2 and 1 block row that is 2 * (8 + 3 + 4) = 30.
std::string levenbergMarquardtBody(int order, int blockRows) {
    std::ostringstream body;
    body << "0\n1.0000000000000000e+009\n2\n1\n";
    body << "1\n0\n1\n";
    body << "1.0000000000000000e-002\n1.0000000000000000e-001\n7.5000000000000000e-001\n";
    body << order << "\n" << blockRows << "\n0\n1\n1\n";
    int value = 0;
    // Makes each value distinct, so that one read into the wrong place can be told apart. The
    // first is 1.5000000000000000e-001, the tenth 10.5000000000000000e-001, which is 1.05. The
    // chained output below relies on C++17 evaluating it from left to right to number the values
    // in file order.
    auto next = [&value] { return std::to_string(++value) + ".5000000000000000e-001"; };
    for (int i = 0; i < order; ++i) {
        for (int j = 0; j < order; ++j) body << next() << " " << next() << " " << next() << " " << next() << "\n";
        for (int j = 0; j < blockRows; ++j) body << next() << " " << next() << " " << next() << "\n";
        body << next() << " " << next() << " " << next() << " " << next() << "\n";
    }
    body << "0\n\n";
    return body.str();
}

// Keeps every line of a file except the long value lines (weights, biases, delay lines,
// rule state). What remains still names every record with its geometry, the control and
// the normalization records, so it loads completely while staying a few kilobytes long: the
// reader leaves values it cannot find at their current numbers.
std::string skeleton(const std::string& file) {
    std::string result;
    for (const std::string& line : splitLines(file)) {
        std::istringstream tokens(line);
        int count = 0;
        for (std::string token; tokens >> token;) ++count;
        // A value line starts with its count, so one with up to three values survives: "2 0.25
        // -0.25" has 3 tokens and stays, while a line of 36 weights goes. Blank lines have no
        // tokens and stay, which keeps the records apart.
        if (count <= 4) result += line + "\n";
    }
    return result;
}

// Records aimed at the reader's limits. Each is placed in front of a complete skeleton
// file, so it is the one the reader finds, and everything after it is still read.
std::vector<std::pair<std::string, std::string>> probeRecords() {
    // Only the geometry varies; the active flag, a value line with count 0 and the closing blank
    // line are the same in each probe.
    auto inputAxon = [](const std::string& geometry) { return "#inputAxon Axon\n" + geometry + "\n1\n0 \n\n"; };
    // The leading fields of a body like that of levenbergMarquardtBody(), ending just before the
    // order and block rows. Each probe appends its own sizes with no matrix values behind them.
    const std::string lm = "#control DynamicControl\n0\n1e9\n2\n1\n1\n0\n0\n0.01\n0.1\n0\n";
    // Sizes are wrong in different ways on purpose. A transposed axon, 1 by 36 for 36 by 1, keeps
    // the element count, so a check of the count alone cannot notice it, while 36 by 2 makes 72.
    // An order of 50000 fits an int, but its square, 2.5e9, does not fit 32 bits.
    return {
        {"version-not-a-number", "#VXWeightFileVersion abc;\n"},
        {"version-overflow", "#VXWeightFileVersion 70000;\n"},
        {"version-negative", "#VXWeightFileVersion -5;\n"},
        {"version-long-key", "#VXWeightFileVersion" + std::string(200, 'x') + " 243;\n"},
        {"axon-rows-zero", inputAxon("0 1")},
        {"axon-rows-too-many", inputAxon("1000001 1")},
        {"axon-cols-zero", inputAxon("36 0")},
        {"axon-cols-too-many", inputAxon("36 1000001")},
        {"axon-rows-int-min", inputAxon("-2147483648 1")},
        {"axon-rows-beyond-int", inputAxon("99999999999999999999 1")},
        {"axon-transposed", inputAxon("1 36")},
        {"axon-wrong-count", inputAxon("36 2")},
        {"axon-inactive", "#hidden3Axon TanhAxon\n36 1\n0\n36 0.5\n\n"},
        {"axon-no-geometry", "#inputAxon Axon\n"},
        {"axon-wrong-class", "#hidden1Axon Axon\n72 1\n1\n0 \n\n"},
        {"output-axon-transposed", "#outputAxon TanhAxon\n1 2\n1\n2 0.25 -0.25\n\n"},
        {"criterion-inactive", "#criterion L2Criterion\n2 1\n0\n0 \n\n"},
        {"criterion-transposed", "#criterion L2Criterion\n1 2\n1\n0 \n\n"},
        {"long-record-name", "#" + std::string(200, 'a') + " Axon\n36 1\n1\n0 \n\n"},
        {"long-class-name", "#inputAxon " + std::string(200, 'A') + "\n36 1\n1\n0 \n\n"},
        {"non-finite-tokens",
         "#hidden5Axon TanhAxon\n18 1\n1\n18 inf infinity 1e999 -1e-999 0x1.8p1 nan(123) -nan 4.9e-324 - + . e5 1e "
         "0x 1,5 -inf nan 10\n\n"},
        {"delay-line-huge-count", "#hidden2Synapse FullSynapse\n3888 \n2147483647 1 2 3\n\n"},
        {"delay-line-negative-count", "#recurrentSynapse FullSynapse\n5184 \n-7 1 2 3\n\n"},
        {"momentum-huge-count", "#hidden1SynapseBackpropGradient Momentum\n2147483647 1.5 nan inf -inf 0x1p3\n\n"},
        {"control-conjugate-gradient", "#VXWeightFileVersion 242;\n#control DynamicControl\n" + conjugateGradientBody()},
        {"control-levenberg-marquardt", "#control DynamicControl\n" + levenbergMarquardtBody(2, 1)},
        {"control-lm-order-huge", lm + "2000000000\n2000000000\n0\n0\n0\n"},
        {"control-lm-order-negative", lm + "-1\n3\n0\n0\n0\n"},
        {"control-lm-order-unbacked", lm + "50000\n0\n0\n0\n0\n"},
        {"control-unknown-method", "#control DynamicControl\n4\n2.5e-1\n7\n1\n1\n\n"},
        {"normalization-wrong-count", "#inputFile File\n35\n1 0\n0\n"},
        {"normalization-huge-count", "#inputFile File\n2147483647\n1 0\n0\n"},
        {"normalization-output-wrong-count", "#desiredFile File\n3\n1 0\n0\n"},
        {"normalization-short", "#inputFile File\n36\n2 -1\n0.5 0.25\n#desiredFile File\n2\n1.0e+000 0.0e+000\n0\n"},
        {"normalization-non-finite", "#desiredFile File\n2\n2.0 1.0\nnan inf\n0\n"},
        {"normalization-largest", "#desiredFile File\n2\n1.7976931348623157e+308 -1.7976931348623157e+308\n"
                                  "1.0000000000000002 4.9406564584124654e-324\n0\n"},
    };
}

}  // namespace

// Type 0 gives a recall network, any other number a training network. The generator is shared, so
// each call resets it for the whole process: two calls with the same type start from the same
// weights, and a further randomizeWeights() by the caller continues with the next draws.
std::unique_ptr<RecallNetwork> makeNetwork(int networkType) {
    std::unique_ptr<RecallNetwork> network;
    if (networkType == 0) network = std::make_unique<RecallNetwork>();
    else network = std::make_unique<TrainingNetwork>();
    network->initializeNetwork();
    // Construction seeds from the clock; a fixed seed keeps every run reproducible.
    seedRandomGenerator(fixedSeed);
    network->randomizeWeights();
    return network;
}

std::vector<double> patternRows(int rows, int width, double phase) {
    std::vector<double> values(static_cast<std::size_t>(rows) * static_cast<std::size_t>(width));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
            values[static_cast<std::size_t>(r) * width + c] = 0.8 * std::sin(0.37 * r + 0.91 * c + phase);
    return values;
}

// Compares bits, so 0.0 and -0.0 differ although == calls them equal. Any NaN matches any other,
// whatever its sign or payload.
bool sameValue(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A count of 0 answers true without reading either pointer.
bool sameValues(const double* a, const double* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!sameValue(a[i], b[i])) return false;
    return true;
}

std::vector<std::pair<std::string, std::string>> generateSeeds() {
    std::vector<std::pair<std::string, std::string>> seeds;

    auto recall = makeNetwork(0);
    seeds.emplace_back("recall", savedFile(*recall));

    auto training = makeNetwork(1);
    // Kept from before the training below, because the Levenberg-Marquardt seed is built on the
    // untrained file.
    const std::string freshTraining = savedFile(*training);
    seeds.emplace_back("training", freshTraining);

    // A trained network carries both normalization records and momentum state.
    const std::vector<double> inputs = patternRows(50, 36, 0.0);
    const std::vector<double> desired = patternRows(50, 2, 1.5);
    if (training->train(1, 50, inputs.data(), desired.data(), 0, nullptr, nullptr) != 0) fail("seed training failed");
    const std::string trained = savedFile(*training);
    seeds.emplace_back("training-normalized", trained);

    auto normalizedRecall = makeNetwork(0);
    const std::string trainedPath = scratchPath("trained.wts");
    writeFile(trainedPath, trained.data(), trained.size());
    // This gives a recall file with normalization records: the network takes them from the trained
    // file and writes them in its own save.
    if (normalizedRecall->loadWeights(trainedPath.c_str()) != 0) fail("a recall network cannot read a training file");
    const std::string recallNormalized = savedFile(*normalizedRecall);
    seeds.emplace_back("recall-normalized", recallNormalized);

    // The versions lie on both sides of each limit in asVersion(), 123 and 124, then 223 and 224.
    // From 224 on only the version key changes.
    for (int version : {100, 123, 124, 223, 224, 241, 242})
        seeds.emplace_back("recall-normalized-v" + std::to_string(version), asVersion(recallNormalized, version));
    for (int version : {100, 123, 242})
        seeds.emplace_back("training-normalized-v" + std::to_string(version), asVersion(trained, version));

    seeds.emplace_back("recall-conjugate-gradient", replaceControlBody(recallNormalized, conjugateGradientBody()));
    seeds.emplace_back("training-levenberg-marquardt", replaceControlBody(freshTraining, levenbergMarquardtBody(2, 1)));

    // Every probe is put in front of this skeleton rather than the full trained file, which keeps
    // the many probe seeds small.
    const std::string trainedSkeleton = skeleton(trained);
    seeds.emplace_back("skeleton-recall", skeleton(savedFile(*recall)));
    seeds.emplace_back("skeleton-training-normalized", trainedSkeleton);
    for (const auto& [name, record] : probeRecords()) seeds.emplace_back("probe-" + name, record + trainedSkeleton);
    // The last three end before any complete record: no bytes at all, a lone hash, and a version
    // key without its number.
    seeds.emplace_back("empty", "");
    seeds.emplace_back("hash-only", "#");
    seeds.emplace_back("version-key-at-end", "#VXWeightFileVersion");
    return seeds;
}

// Call it directly after the save that failed, since another library call in between may overwrite
// errno. The text is built before fail() runs, whose own output and folder removal could change
// errno too. It does not return.
void failedSave(const char* what) {
    // The library leaves errno set by the write that failed (a full disk, a removed folder).
    std::string message = std::string(what) + ": " + std::strerror(errno);
    fail(message.c_str());
}

}  // namespace rnnkit::fuzz
