/*
 * Builds network objects under an owning pointer and fills them from weight files, turning the
 * reader's numeric answers into messages. A load goes through the file twice: first as text, to
 * name missing or cut records, then through the network's own reader. When that reader stops early
 * on a trainable load because training records are missing, the normalization is copied over from
 * the text summary. The forward-only load strips the training records into a temporary file and
 * sends it down the same path.
 */
#include "cli/network_handle.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/tool_error.h"
#include "cli/weight_file_summary.h"

namespace rnnkit::tools {

namespace {

template <class Network>
NetworkPtr<Network> makeNetwork() {
    auto* network = new Network;
    try {
        if (network->initializeNetwork() != 0) throw ToolError("the network could not be built");
    } catch (...) {
        // A network that failed to initialize is deleted directly; the owning pointer, whose
        // deleter calls destroyNetwork first, takes over only once the network is built.
        delete network;
        throw;
    }
    return NetworkPtr<Network>(network);
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

NetworkPtr<RecallNetwork> makeRecallNetwork() { return makeNetwork<RecallNetwork>(); }
NetworkPtr<TrainingNetwork> makeTrainingNetwork() { return makeNetwork<TrainingNetwork>(); }

void loadWeightsInto(RecallNetwork& network, const std::string& path, bool trainable, const std::string& shownPath) {
    // Reading the text first gives precise messages and keeps non-weight files away from the reader.
    WeightFileSummary summary = readWeightFileSummary(path);
    const std::string& name = shownPath.empty() ? path : shownPath;
    std::vector<std::string> missingForward = summary.missingForwardRecords();
    if (!missingForward.empty())
        throw ToolError(name + ": not a complete weight file; missing record(s): " + joined(missingForward), ExitCode::Model);
    if (!summary.shortRecords.empty())
        throw ToolError(name + ": not a complete weight file; cut short in record " + summary.shortRecords.front(),
                        ExitCode::Model);

    int answer = network.loadWeights(path.c_str());
    if (answer == 1) throw ToolError(name + ": cannot open for reading");
    if (answer == 3) throw ToolError(name + ": a normalization record has the wrong channel count (36 inputs, 2 outputs)", ExitCode::Model);
    if (answer == 2) {
        // Answer 2 is forgiven only for a trainable load whose text lacks training records, and
        // only if the network then reports 36 inputs and 2 outputs.
        bool onlyTrainingRecordsMissing = trainable && !summary.missingTrainingRecords().empty();
        int inputs = 0, outputs = 0;
        network.getInputOutputInfo(&inputs, &outputs);
        if (!onlyTrainingRecordsMissing || inputs != 36 || outputs != 2)
            throw ToolError(name + ": the weight file does not fit this network", ExitCode::Model);
        // The forward records were applied but the reader stopped before the normalization
        // records; they are taken from the text, which holds the same values.
        auto apply = [](const WeightFileSummary::Normalization& record, int channels, std::vector<double>& scale,
                        std::vector<double>& offset, bool& normalized) {
            // An absent record is accepted and leaves normalization off with scale and offset
            // untouched; a record that is present must have the right channel count and as many
            // scale values.
            normalized = record.present && record.channels == channels &&
                         record.scale.size() == static_cast<std::size_t>(channels);
            if (record.present && !normalized) return false;
            if (normalized) {
                scale = record.scale;
                offset = record.offset;
            }
            return true;
        };
        if (!apply(summary.input, inputs, network.inputScale, network.inputOffset, network.inputNormalized) ||
            !apply(summary.output, outputs, network.outputScale, network.outputOffset, network.outputNormalized))
            throw ToolError(name + ": a normalization record has the wrong channel count (36 inputs, 2 outputs)", ExitCode::Model);
    } else if (answer != 0) {
        throw ToolError(name + ": cannot be loaded (answer " + std::to_string(answer) + ")", ExitCode::Model);
    }
}

void loadForwardWeightsInto(TrainingNetwork& network, const std::string& path) {
    readWeightFileSummary(path);  // a file that is no weight file is named as given
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path + ": cannot open for reading");
    std::ostringstream text;
    text << in.rdbuf();
    std::string pattern = (std::filesystem::temp_directory_path() / "rnnkit-forward-XXXXXX").string();
    // mkstemp replaces the X's in pattern itself, so pattern holds the real name from here on.
    int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0) throw ToolError("cannot create a temporary file: " + std::string(std::strerror(errno)));
    ::close(descriptor);
    // Removes the file on the way out of the function, including after a throw from the load
    // below.
    struct Remove {
        std::string path;
        ~Remove() { std::remove(path.c_str()); }
    } removeLater{pattern};
    // The stream is a temporary object, closed at the end of this statement, so the text is
    // flushed before the load opens the file.
    std::ofstream(pattern, std::ios::binary) << withoutTrainingRecords(text.str());
    loadWeightsInto(network, pattern, true, path);
}

}  // namespace rnnkit::tools
