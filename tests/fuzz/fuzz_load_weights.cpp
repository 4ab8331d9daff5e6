// Feeds arbitrary bytes as a weight file to both network kinds, then uses the network.
// Properties: no crash, leak or undefined behaviour; a readable file answers 0, 2 or 3; a
// load that answers 2 or 3 leaves each record of the network either as it was or as the file
// makes it, and a file refused whole leaves the network exactly as it was; whatever was loaded
// can be recalled, analysed and, when complete, trained. (Saving what was loaded is the
// round-trip target's work.)
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "engine/random_generator.h"
#include "engine/weight_file.h"
#include "fuzz_support.h"

using namespace rnnkit;
using namespace rnnkit::fuzz;

namespace {

using Records = std::map<std::string, std::string>;

void exercise(RecallNetwork& network, int networkType, int loadCode) {
    const std::vector<double> inputs = patternRows(50, 36, 0.5);
    std::vector<double> outputs(3 * 2);
    if (network.getResponse(3, inputs.data(), outputs.data()) != 0) fail("getResponse failed after a load");
    std::vector<double> sensitivity(36 * 2);
    double* matrix = sensitivity.data();
    if (network.getSensitivity(1, inputs.data(), &matrix, 0.01) != 0) fail("getSensitivity failed after a load");
    if (networkType == 1 && loadCode == 0) {
        const std::vector<double> desired = patternRows(50, 2, 2.0);
        if (network.train(1, 50, inputs.data(), desired.data(), 0, nullptr, nullptr) != 0)
            fail("train failed after a complete load");
    }
}

// The network as saveWeights writes it, record by record: header line -> body.
Records savedRecords(RecallNetwork& network) {
    WeightFileWriter file;
    network.formatWeightFile(file, nullptr);
    Records records;
    std::istringstream text(file.contents());
    std::string* body = nullptr;
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] == '#') body = &records[line];
        else if (body != nullptr) *body += line + "\n";
    }
    return records;
}

std::string recordOf(const Records& records, const std::string& header) {
    const auto found = records.find(header);
    return found == records.end() ? "(no record)" : found->second;
}

// Loads path into network with the shared generator in a fixed state, so that weights a load
// draws afresh (a synapse whose axon the file reshapes) are the same whatever came before.
int loadFromFixedState(RecallNetwork& network, const std::string& path) {
    seedRandomGenerator(7919u);
    return network.loadWeights(path.c_str());
}

// One failed load into two networks of the same kind that started from different weights: a
// record either stays as it was in both, or is what the file makes it and so the same in both.
// A whole refusal (the body of a record cannot be read, an axon does not fit) does not depend
// on the weights it would replace: neither network changed, or both did.
void checkFailedLoad(const Records& firstBefore, const Records& firstAfter, const Records& secondBefore,
                     const Records& secondAfter) {
    std::set<std::string> headers;
    for (const Records* records : {&firstBefore, &firstAfter, &secondBefore, &secondAfter})
        for (const auto& record : *records) headers.insert(record.first);
    for (const std::string& header : headers) {
        const std::string after = recordOf(firstAfter, header);
        const bool kept =
            after == recordOf(firstBefore, header) && recordOf(secondAfter, header) == recordOf(secondBefore, header);
        if (!kept && after != recordOf(secondAfter, header))
            fail("a failed load left a record that is neither the old one nor the file's");
    }
    if ((firstBefore == firstAfter) != (secondBefore == secondAfter))
        fail("a failed load refused the file for one network and applied it to another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchPath("input.wts");
    writeFile(path, data, size);
    for (int networkType : {0, 1}) {
        // The seeds hold the weights makeNetwork draws first; starting from the next draws, a
        // record taken from such a file is told apart from one that was kept.
        auto network = makeNetwork(networkType);
        network->randomizeWeights();
        const Records before = savedRecords(*network);
        const int code = loadFromFixedState(*network, path);
        if (code != 0 && code != 2 && code != 3) fail("loadWeights answered a code no readable file may get");
        if (code != 0) {
            auto other = makeNetwork(networkType);
            other->randomizeWeights();
            other->randomizeWeights();
            const Records otherBefore = savedRecords(*other);
            if (loadFromFixedState(*other, path) != code) fail("the answer depends on the weights a file replaces");
            checkFailedLoad(before, savedRecords(*network), otherBefore, savedRecords(*other));
        }
        exercise(*network, networkType, code);
    }
    return 0;
}
