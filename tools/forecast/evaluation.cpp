#include "forecast/evaluation.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace rnnkit::forecast {

namespace {

ErrorFigures errorsOf(const std::vector<double>& actual, const std::vector<double>& forecast, int begin, int end,
                      int output, int& rows) {
    ErrorFigures figures;
    double squares = 0.0, absolutes = 0.0;
    rows = 0;
    for (int r = begin; r < end; ++r) {
        const std::size_t k = static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(output);
        if (std::isnan(forecast[k])) continue;
        const double error = forecast[k] - actual[k];
        squares += error * error;
        absolutes += std::fabs(error);
        ++rows;
    }
    if (rows > 0) {
        figures.rmse = std::sqrt(squares / rows);
        figures.mae = absolutes / rows;
    }
    return figures;
}

nlohmann::ordered_json figuresJson(const ErrorFigures& f) { return {{"rmse", f.rmse}, {"mae", f.mae}}; }

nlohmann::ordered_json outputsJson(const std::array<OutputFigures, kOutputs>& outputs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int j = 0; j < kOutputs; ++j) {
        const OutputFigures& o = outputs[static_cast<std::size_t>(j)];
        list.push_back({{"output", j + 1},
                        {"rows", o.rows},
                        {"network", figuresJson(o.network)},
                        {"naive", figuresJson(o.naive)},
                        {"seasonal-naive", figuresJson(o.seasonal)},
                        {"linear-ar", figuresJson(o.ar)}});
    }
    return list;
}

nlohmann::ordered_json layerJson(const LayerState& state) {
    return {{"alive", state.alive()}, {"weights", state.weights}, {"non-zero", state.nonZero}, {"non-finite", state.nonFinite}};
}

}  // namespace

OutputFigures figuresOver(const std::vector<double>& actual, const std::vector<double>& network, const Baselines& baselines,
                          int begin, int end, int output) {
    OutputFigures figures;
    int rows = 0, ignored = 0;
    figures.network = errorsOf(actual, network, begin, end, output, rows);
    figures.rows = rows;
    figures.naive = errorsOf(actual, baselines.naive, begin, end, output, ignored);
    figures.seasonal = errorsOf(actual, baselines.seasonal, begin, end, output, ignored);
    figures.ar = errorsOf(actual, baselines.ar, begin, end, output, ignored);
    return figures;
}

std::string metricsToJson(const Metrics& metrics) {
    nlohmann::ordered_json j;
    j["stopped"] = metrics.stopped;
    j["season"] = metrics.seasonalPeriod;
    j["test"] = outputsJson(metrics.test);
    j["validation"] = outputsJson(metrics.validation);
    nlohmann::ordered_json members = nlohmann::ordered_json::array();
    for (const MemberOutcome& m : metrics.members) {
        nlohmann::ordered_json member = {{"member", m.number},
                                         {"seed", m.seed},
                                         {"epochs-trained", m.epochsTrained},
                                         {"best-epoch", m.bestEpoch},
                                         {"best-cost", m.bestCost},
                                         {"hidden1Synapse", layerJson(m.hidden1)},
                                         {"recurrentSynapse", layerJson(m.recurrent)}};
        std::string note;
        if (!m.hidden1.alive() || !m.recurrent.alive())
            note = std::string(!m.hidden1.alive() ? "hidden1Synapse" : "") +
                   (!m.hidden1.alive() && !m.recurrent.alive() ? " and " : "") +
                   (!m.recurrent.alive() ? "recurrentSynapse" : "") +
                   " died in training (weights zero or not finite): the network's memory is gone";
        member["dead-layers"] = note.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(note);
        members.push_back(member);
    }
    j["members"] = members;
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string metricsSummary(const Metrics& metrics) {
    std::string text;
    char line[200];
    const OutputFigures& first = metrics.test[0];
    std::snprintf(line, sizeof line, "Test part (%d windows, newest; used for nothing else), seasonal period %d:\n", first.rows,
                  metrics.seasonalPeriod);
    text += line;
    text += "  output  forecaster        RMSE          MAE\n";
    for (int j = 0; j < kOutputs; ++j) {
        const OutputFigures& o = metrics.test[static_cast<std::size_t>(j)];
        const std::pair<const char*, const ErrorFigures*> rows[] = {
            {"network", &o.network}, {"linear AR(36)", &o.ar}, {"naive", &o.naive}, {"seasonal naive", &o.seasonal}};
        for (const auto& [name, figures] : rows) {
            std::snprintf(line, sizeof line, "  %-6d  %-14s %12.6g %12.6g\n", j + 1, name, figures->rmse, figures->mae);
            text += line;
        }
    }
    for (const MemberOutcome& m : metrics.members) {
        if (m.hidden1.alive() && m.recurrent.alive()) continue;
        std::snprintf(line, sizeof line, "Warning: member %d (seed %u): ", m.number, m.seed);
        text += line;
        text += std::string(!m.hidden1.alive() ? "hidden1Synapse (the first layer)" : "") +
                (!m.hidden1.alive() && !m.recurrent.alive() ? " and " : "") +
                (!m.recurrent.alive() ? "recurrentSynapse (the recurrent loop)" : "") +
                " died in training: its weights are zero or not finite, so the network's memory is gone and it "
                "forecasts from the newest window alone.\n";
    }
    if (metrics.stopped) text += "Training was stopped before the last epoch; the model holds what was trained.\n";
    return text;
}

}  // namespace rnnkit::forecast
