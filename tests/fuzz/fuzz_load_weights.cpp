// Feeds arbitrary bytes as a weight file to both network kinds, then uses the network.
// Properties: no crash, leak or undefined behaviour; a readable file answers 0, 2 or 3;
// whatever was loaded can be recalled, analysed and, when complete, trained. (Saving what
// was loaded is the round-trip target's work.)
#include <vector>

#include "fuzz_support.h"

using namespace rnnkit;
using namespace rnnkit::fuzz;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratchPath("input.wts");
    writeFile(path, data, size);
    for (int networkType : {0, 1}) {
        auto network = makeNetwork(networkType);
        const int code = network->loadWeights(path.c_str());
        if (code != 0 && code != 2 && code != 3) fail("loadWeights answered a code no readable file may get");
        exercise(*network, networkType, code);
    }
    return 0;
}
