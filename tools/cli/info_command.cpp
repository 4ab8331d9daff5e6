// rnnkit info: what a model folder or a weight file holds, read mostly from its text.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/commands.h"
#include "cli/model_support.h"
#include "cli/network_handle.h"
#include "cli/tool_error.h"
#include "cli/weight_file_summary.h"
#include "forecast/evaluation.h"
#include "forecast/model_folder.h"

namespace rnnkit::tools {

namespace {

// Ten significant digits without trailing zeros, for reading rather than for restoring the exact
// double: 0.5 stays "0.5" and one third becomes "0.3333333333".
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
    // Protects the code below, which reads element 0 and dereferences minimum and maximum
    // iterators. A record with no channels, or with a number of pairs other than it declares, is
    // reported as incomplete. Offsets are read at the same positions as scales, so both lists must
    // be equally long.
    if (record.scale.size() != static_cast<std::size_t>(record.channels) || record.channels == 0) {
        out << record.channels << " channel(s), record incomplete (" << record.scale.size() << " pairs readable)\n";
        return;
    }
    // Exact comparison is meant: a single channel that differs in its last bit makes the report
    // switch to ranges. One channel alone counts as shared.
    bool shared = std::all_of(record.scale.begin(), record.scale.end(), [&](double s) { return s == record.scale[0]; }) &&
                  std::all_of(record.offset.begin(), record.offset.end(), [&](double o) { return o == record.offset[0]; });
    out << record.channels << " channel(s), ";
    if (shared) {
        out << "one pair for all: network value = " << real(record.scale[0]) << " * x + " << real(record.offset[0]) << "\n";
    } else {
        // The extremes of scale and offset are found separately, so the smallest scale and the
        // smallest offset may belong to different channels.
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

// A member's best epoch and cost as training recorded them in metrics.json (the epoch counted
// from the first, warm-up included); absent for a loose weight file or an older folder.
struct RecordedBest {
    int epoch = 0;  // 0: the member keeps its final weights
    double cost = 0.0;
    int epochsTrained = 0;
};

std::optional<RecordedBest> recordedBest(const std::string& metricsJson, int member) {
    // With exceptions turned off, text that is not JSON, empty text included, gives a discarded
    // value. That is not an object, so the next check answers "nothing recorded" and the report
    // goes on.
    const nlohmann::json metrics = nlohmann::json::parse(metricsJson, nullptr, false);
    if (!metrics.is_object() || !metrics.contains("members") || !metrics["members"].is_array()) return std::nullopt;
    for (const nlohmann::json& entry : metrics["members"]) {
        // Entries are matched by the member's number, not by their place in the array. An entry
        // without a number counts as 0.
        if (!entry.is_object() || entry.value("member", 0) != member) continue;
        // Fetched as raw JSON so that an absent or null value can be tested for its type; asking
        // for a number directly would throw on null.
        const nlohmann::json epoch = entry.value("best-epoch", nlohmann::json());
        const nlohmann::json cost = entry.value("best-cost", nlohmann::json());
        // The first entry for the member settles the answer: if its epoch or cost is unusable,
        // later entries are not searched.
        if (!epoch.is_number_integer() || !cost.is_number()) return std::nullopt;
        return RecordedBest{epoch.get<int>(), cost.get<double>(), entry.value("epochs-trained", 0)};
    }
    return std::nullopt;
}

// The best epoch and cost of a weight file. Training's own record wins: the file's comment
// counts epochs after the warm-up, and its control record may hold the library's "none yet" (1e9).
void describeBest(std::ostream& out, const WeightFileSummary& summary, const std::optional<RecordedBest>& recorded) {
    if (recorded) {
        if (recorded->epoch == 0)
            out << "Best epoch:     none kept: the final weights are used (metrics.json)\n";
        else
            out << "Best epoch:     " << recorded->epoch << " of " << recorded->epochsTrained
                << " trained, lowest validation cost " << real(recorded->cost) << " (metrics.json)\n";
        // The file's comment and control record are not consulted once training's record is known,
        // so two differing epoch counts are never printed together.
        return;
    }
    const std::string marker = "Epoch ";
    // Searches from the end, so the last "Epoch " counts, and everything after it is printed: a
    // comment ending in "Epoch 12" reports 12.
    std::size_t at = summary.comment.rfind(marker);
    if (at != std::string::npos) {
        bool byCrossValidation = summary.comment.find("Cross Validation") != std::string::npos;
        out << "Best epoch:     " << summary.comment.substr(at + marker.size()) << " (the file's comment: best weights "
            << "judged by the " << (byCrossValidation ? "cross-validation" : "training") << " cost)\n";
    }
    // Independent of the comment above: a file with both gets a "Best epoch" and a "Best cost"
    // line.
    if (summary.hasControl) {
        if (summary.bestCost >= 1e9)
            out << "Best cost:      not recorded (the control record holds 1e9, the library's \"none yet\")\n";
        else
            out << "Best cost:      " << real(summary.bestCost) << " at epoch " << summary.bestEpoch
                << " (the control record)\n";
    }
}

// The report of one weight file; what makes it unusable goes into problems.
void describeWeightFile(std::ostream& out, const std::string& path, bool channels, std::vector<std::string>& problems,
                        const std::optional<RecordedBest>& recorded = std::nullopt) {
    WeightFileSummary summary = readWeightFileSummary(path);
    std::vector<std::string> missingForward = summary.missingForwardRecords();
    std::vector<std::string> missingTraining = summary.missingTrainingRecords();
    const std::size_t forward = forwardRecordNames().size();
    const std::size_t training = trainingRecordNames().size();

    out << "File:           " << path << "\n";
    out << "Version:        " << (summary.version ? std::to_string(*summary.version) : "none (read as 100)") << "\n";
    if (!summary.comment.empty()) out << "Comment:        " << summary.comment << "\n";
    out << "Records:        " << summary.records.size() << " found; forward " << forward - missingForward.size() << " of "
        << forward << ", training " << training - missingTraining.size() << " of " << training << "\n";
    // Having no training records at all is normal for a recall network. Only a mixture, some
    // present and some missing, shows a damaged file.
    const bool partlyTraining = !missingTraining.empty() && missingTraining.size() != training;
    // Three things make a file incomplete: a missing forward record, a partial set of training
    // records, or a record that is cut short. The same flag later decides whether the weights are
    // loaded.
    const bool complete = missingForward.empty() && !partlyTraining && summary.shortRecords.empty();
    const char* kind = !complete                 ? "incomplete: cut short or records missing"
                       : missingTraining.empty() ? "a trainable network (weights and training state)"
                                                 : "a recall network (weights only)";
    out << "Holds:          " << kind << "\n";
    for (const std::string& name : missingForward) out << "  missing:      " << name << "\n";
    // For a recall network the absent training records are not listed, since they are no defect
    // there.
    if (partlyTraining)
        for (const std::string& name : missingTraining) out << "  missing:      " << name << "\n";
    for (const std::string& name : summary.shortRecords) out << "  cut short:    " << name << "\n";
    describeNormalization(out, "Inputs:         ", summary.input, channels);
    describeNormalization(out, "Outputs:        ", summary.output, channels);
    if (!summary.nonFinite.empty()) {
        out << "Not finite:     ";
        for (std::size_t k = 0; k < summary.nonFinite.size(); ++k)
            out << (k ? ", " : "") << summary.nonFinite[k].first << " (" << summary.nonFinite[k].second << ")";
        out << "\n";
    }
    describeBest(out, summary, recorded);
    if (!complete) {
        // Names just the first defect, as the report above has listed them all. The order keeps
        // front() valid: when no forward record is missing and the training set is not partial, an
        // incomplete file must have a short record.
        std::string what = !missingForward.empty() ? "missing record(s): " + missingForward.front()
                           : partlyTraining        ? "missing training record(s): " + missingTraining.front()
                                                   : "cut short in record " + summary.shortRecords.front();
        problems.push_back(path + ": not a complete weight file (" + what + ")");
        // Returning here keeps an incomplete file away from the network loader. The problem is
        // noted rather than thrown, so the remaining members of a folder are still described.
        return;
    }
    // Up to this point the report rests on the summary; the memory description needs a real
    // network with the weights loaded.
    auto network = makeRecallNetwork();
    loadWeightsInto(*network, path, false);
    describeMemory(out, *network, "Memory");
}

}  // namespace

// Collects the whole report in memory while describeWeightFile adds defects to problems, and
// judges the outcome only at the end. A directory is taken as a model folder, and any other path
// as a single weight file, for which no metrics are looked up.
int runInfo(const InfoOptions& options) {
    std::ostringstream out;
    std::vector<std::string> problems;
    if (std::filesystem::is_directory(options.model)) {
        const forecast::Model model = forecast::loadModel(options.model);
        const forecast::Manifest& m = model.manifest;
        out << "Model folder:   " << options.model << "\n";
        out << "Program:        rnnkit " << m.programVersion << " (manifest format " << m.formatVersion << ")\n";
        out << "Series:         column '" << m.column << "' (number " << m.columnNumber << ")"
            << (m.dateColumn.empty() ? std::string() : ", dates from '" + m.dateColumn + "'") << ", " << m.values
            << " values, fingerprint " << m.fingerprint << "\n";
        out << "Settings:       transform " << forecast::transformName(m.transform) << ", normalization "
            << forecast::scalingName(m.scaling) << ", season " << m.seasonalPeriod << ", epochs " << m.epochs
            << ", best by " << forecast::bestByName(m.bestBy) << ", init scale " << real(m.initScale)
            << (m.hybrid ? ", hybrid (the network learns what the linear AR(36) misses)" : "") << "\n";
        out << "Split:          training " << m.split.trainRows() << ", validation " << m.split.validationRows()
            << ", test " << m.split.testRows() << " windows (" << m.split.dropped << " oldest dropped)\n";
        const forecast::ForecastPlan& plan = m.plan;
        // A constant forecast replaces the plan's summary, while the horizon and interval notes
        // are added independently of that choice.
        out << "Forecast:       "
            << (plan.constant ? "the constant " + real(*plan.constant) : forecast::summarisePlan(plan))
            << (plan.empty() ? std::string() : ", judged over " + std::to_string(plan.horizon) + " steps")
            << (plan.width80.empty() ? "" : ", with 80% and 95% intervals") << "\n";
        out << "Members:        " << m.members.size()
            << (m.members.empty() ? " (the series was too short for the network: the classical forecasters alone)" : "") << "\n";
        // Does nothing for a folder without members, whose report ends with the line above.
        for (std::size_t k = 0; k < m.members.size(); ++k) {
            out << "\nMember " << m.members[k].number << " (seed " << m.members[k].seed << "):\n";
            // Weight files are paired with members by position, whereas the metrics are looked up
            // by the member's number. at() throws if there are fewer files than members.
            describeWeightFile(out, model.weightFiles.at(k), options.channels, problems,
                               recordedBest(model.metricsJson, m.members[k].number));
        }
    } else {
        describeWeightFile(out, options.model, options.channels, problems);
    }
    writeOutput(options.output, out.str());
    // Thrown after the report is written, so the user gets the full description and the exit
    // status still tells a script that a weight file is unusable. With several defective files the
    // message names the first.
    if (!problems.empty()) throw ToolError(problems.front(), ExitCode::Model);
    return 0;
}

}  // namespace rnnkit::tools
