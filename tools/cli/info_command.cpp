// rnnkit info: what a weight file holds, read from its text alone.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/weight_file_summary.h"

namespace rnnkit::tools {

namespace {

std::string real(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

void describeNormalization(std::ostream& out, const char* title, const WeightFileSummary::Normalization& record,
                           bool channels) {
    out << title;
    if (!record.present) {
        out << "none (values pass unscaled)\n";
        return;
    }
    if (record.scale.size() != static_cast<std::size_t>(record.channels) || record.channels == 0) {
        out << record.channels << " channel(s), record incomplete (" << record.scale.size() << " pairs readable)\n";
        return;
    }
    bool shared = std::all_of(record.scale.begin(), record.scale.end(), [&](double s) { return s == record.scale[0]; }) &&
                  std::all_of(record.offset.begin(), record.offset.end(), [&](double o) { return o == record.offset[0]; });
    out << record.channels << " channel(s), ";
    if (shared) {
        out << "one pair for all: network value = " << real(record.scale[0]) << " * x + " << real(record.offset[0]) << "\n";
    } else {
        auto [minScale, maxScale] = std::minmax_element(record.scale.begin(), record.scale.end());
        auto [minOffset, maxOffset] = std::minmax_element(record.offset.begin(), record.offset.end());
        out << "one pair per channel: scale " << real(*minScale) << " .. " << real(*maxScale) << ", offset "
            << real(*minOffset) << " .. " << real(*maxOffset) << "\n";
    }
    if (channels)
        for (std::size_t c = 0; c < record.scale.size(); ++c)
            out << "    channel " << c + 1 << ": scale " << real(record.scale[c]) << ", offset " << real(record.offset[c])
                << "\n";
}

}  // namespace

int runInfo(const InfoOptions& options) {
    WeightFileSummary summary = readWeightFileSummary(options.weights);
    std::ostream& out = std::cout;
    std::vector<std::string> missingForward = summary.missingForwardRecords();
    std::vector<std::string> missingTraining = summary.missingTrainingRecords();
    const std::size_t forward = forwardRecordNames().size();
    const std::size_t training = trainingRecordNames().size();

    out << "File:           " << options.weights << "\n";
    out << "Version:        " << (summary.version ? std::to_string(*summary.version) : "none (read as 100)") << "\n";
    if (!summary.comment.empty()) out << "Comment:        " << summary.comment << "\n";
    out << "Records:        " << summary.records.size() << " found; forward " << forward - missingForward.size() << " of "
        << forward << ", training " << training - missingTraining.size() << " of " << training << "\n";
    const char* kind = !missingForward.empty()          ? "incomplete: a network loading it answers 2"
                       : missingTraining.empty()        ? "a trainable network (weights and training state)"
                       : missingTraining.size() == training ? "a recall network (weights only)"
                                                            : "a trainable network with training records missing";
    out << "Holds:          " << kind << "\n";
    for (const std::string& name : missingForward) out << "  missing:      " << name << "\n";
    if (missingTraining.size() != training)
        for (const std::string& name : missingTraining) out << "  missing:      " << name << "\n";
    describeNormalization(out, "Inputs:         ", summary.input, options.channels);
    describeNormalization(out, "Outputs:        ", summary.output, options.channels);
    if (!summary.nonFinite.empty()) {
        out << "Not finite:     ";
        for (std::size_t k = 0; k < summary.nonFinite.size(); ++k)
            out << (k ? ", " : "") << summary.nonFinite[k].first << " (" << summary.nonFinite[k].second << ")";
        out << "\n";
    }
    // Best-weights files name their epoch in the comment; the cost lives in the control record.
    const std::string marker = "Epoch ";
    std::size_t at = summary.comment.rfind(marker);
    if (at != std::string::npos) {
        bool byCrossValidation = summary.comment.find("Cross Validation") != std::string::npos;
        out << "Best epoch:     " << summary.comment.substr(at + marker.size()) << " (best weights judged by the "
            << (byCrossValidation ? "cross-validation" : "training") << " cost)\n";
    }
    if (summary.hasControl) {
        if (summary.bestCost >= 1e9) out << "Best cost:      none in the control record (1e9)\n";
        else out << "Best cost:      " << real(summary.bestCost) << " at epoch " << summary.bestEpoch << "\n";
    }
    return 0;
}

}  // namespace rnnkit::tools
