/*
 * Scores forecasts against actual values and turns the figures of a finished run into a JSON
 * document and a plain text summary. figuresOver sends each forecaster's values through errorsOf,
 * and Metrics carries the resulting OutputFigures to metricsToJson and metricsSummary, which only
 * read them. The wording of the plan is built up from describeChoice for one set of forecasters,
 * through describeStep, to describePlan, so both reports phrase it alike. A figure that could not
 * be scored stays NaN all the way, becoming null in the JSON and losing every comparison in the
 * summary's verdicts. Nothing is kept between calls.
 */
#include "forecast/evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <nlohmann/json.hpp>

#include "forecast/series_reader.h"

namespace rnnkit::forecast {

namespace {

using nlohmann::ordered_json;

// Sums squared and absolute errors of one output over rows [begin, end) and divides by the rows
// scored, not by end - begin. Errors of 3 and -4 give an RMSE of sqrt(25 / 2) = 3.54 and an MAE of
// 3.5. The count comes back through rows, which is reset here, so the caller's old value does not
// matter.
ErrorFigures errorsOf(const std::vector<double>& actual, const std::vector<double>& forecast, int begin, int end, int output,
                      int& rows) {
    ErrorFigures figures;
    double squares = 0.0, absolutes = 0.0;
    rows = 0;
    for (int r = begin; r < end; ++r) {
        // Both vectors are stored row by row with kOutputs values to a row, so with two outputs,
        // row 3 of output 1 (0-based) sits at index 7. output is 0-based here, although the
        // reports number outputs from 1.
        const std::size_t k = static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(output);
        if (std::isnan(forecast[k])) continue;
        const double error = forecast[k] - actual[k];
        squares += error * error;
        absolutes += std::fabs(error);
        ++rows;
    }
    // Without a scored row the division would be 0 / 0, so the figures keep their NaN defaults
    // instead.
    if (rows > 0) {
        figures.rmse = std::sqrt(squares / rows);
        figures.mae = absolutes / rows;
    }
    return figures;
}

// JSON can express neither NaN nor infinity, so figures that are not finite are written as an
// explicit null.
ordered_json number(double value) { return std::isfinite(value) ? ordered_json(value) : ordered_json(nullptr); }
ordered_json figuresJson(const ErrorFigures& f) { return {{"rmse", number(f.rmse)}, {"mae", number(f.mae)}}; }

// Each forecaster's key becomes a property beside "output" and "rows", so a forecaster must not
// use either of those as its key. ordered_json keeps the order of insertion, which makes the file
// list forecasters in the order they were scored.
ordered_json outputsJson(const std::array<OutputFigures, kOutputs>& outputs) {
    ordered_json list = ordered_json::array();
    for (int j = 0; j < kOutputs; ++j) {
        const OutputFigures& o = outputs[static_cast<std::size_t>(j)];
        ordered_json entry = {{"output", j + 1}, {"rows", o.rows}};
        for (const auto& [key, figures] : o.forecasters) entry[key] = figuresJson(figures);
        list.push_back(entry);
    }
    return list;
}

// counts sets the number of steps written, and every forecaster's vector is indexed by the same h,
// so each must hold at least counts.size() entries. "origins" inside a step is the number that
// reached that step; the outer one is the total for the part.
ordered_json backtestJson(const BacktestFigures& b) {
    ordered_json steps = ordered_json::array();
    for (std::size_t h = 0; h < b.counts.size(); ++h) {
        ordered_json step = {{"step", h + 1}, {"origins", b.counts[h]}};
        for (const auto& [key, figures] : b.forecasters) step[key] = figuresJson(figures[h]);
        steps.push_back(step);
    }
    return {{"origins", b.origins}, {"steps", steps}};
}

// The keys name the nominal level in percent, while the values are shares from 0 to 1;
// metricsSummary multiplies by 100 for its text.
ordered_json coverageJson(const Coverage& c) { return {{"80", number(c.within80)}, {"95", number(c.within95)}}; }

ordered_json layerJson(const LayerState& state) {
    return {{"alive", state.alive()}, {"weights", state.weights}, {"non-zero", state.nonZero}, {"non-finite", state.nonFinite}};
}

// Keys without a wording of their own, such as "network" or "theta", are shown as they are. For
// those the pointer refers into key itself, so it must be used while that string is alive and
// unchanged; the callers here copy or print it at once.
const char* displayName(const std::string& key) {
    if (key == "default") return "forecast";
    if (key == "linear-ar") return "linear AR(36)";
    if (key == "seasonal-naive") return "seasonal naive";
    if (key == "ets") return "exp. smoothing";
    if (key == "arima") return "ARIMA";
    return key.c_str();
}

// What step h (0-based) is made of: its forecasters, and those its forecast is blended with.
std::pair<std::vector<std::string>, std::vector<std::string>> choiceAt(const ForecastPlan& plan, std::size_t h) {
    // blend may be shorter than combination, and steps past its end simply have nothing blended
    // in. combination is indexed without a check, so h must be below its size.
    return {plan.combination[h], h < plan.blend.size() ? plan.blend[h] : std::vector<std::string>()};
}

std::string describeStep(const ForecastPlan& plan, const std::pair<std::vector<std::string>, std::vector<std::string>>& choice) {
    std::string text = describeChoice(choice.first, plan.rule);
    if (!choice.second.empty()) text += ", half and half with the " + describeChoice(choice.second, plan.rule);
    return text;
}

// Steps with the same choice, as "steps 1-2: network; steps 3-24: median of ets and theta".
std::string describePlan(const ForecastPlan& plan) {
    if (plan.combination.empty()) return "the network alone";
    std::string text;
    std::size_t begin = 0;
    // h runs one past the last step so that the final stretch is written by the same code as the
    // others. The size test comes first in the condition below, which keeps choiceAt from being
    // called with that extra h.
    for (std::size_t h = 1; h <= plan.combination.size(); ++h) {
        if (h < plan.combination.size() && choiceAt(plan, h) == choiceAt(plan, begin)) continue;
        if (!text.empty()) text += "; ";
        // begin is 0-based and h is the exclusive end, so begin + 1 and h are the first and last
        // steps counted from 1. With five steps whose choice changes after the second, h = 2
        // writes "steps 1-2" and h = 5 writes "steps 3-5"; a stretch of one step drops the range.
        text += begin + 1 == h ? "step " + std::to_string(h) : "steps " + std::to_string(begin + 1) + "-" + std::to_string(h);
        text += ": " + describeStep(plan, choiceAt(plan, begin));
        begin = h;
    }
    return text;
}

// Names the layers that are not alive, in the words the caller passes in, joined by "and" when
// both are dead. The result is empty when both are alive, and metricsToJson relies on that to
// write null.
std::string deadLayers(const MemberOutcome& m, const char* first, const char* recurrent) {
    return std::string(!m.hidden1.alive() ? first : "") + (!m.hidden1.alive() && !m.recurrent.alive() ? " and " : "") +
           (!m.recurrent.alive() ? recurrent : "");
}

}  // namespace

// A long horizon chosen step by step on a long validation part can change its choice a hundred
// times; a line names them only while there are few (metrics.json keeps them all).
std::string summarisePlan(const ForecastPlan& plan) {
    constexpr int kMostStretches = 6;
    // Counts steps per distinct choice, even where its stretches are not adjacent, while stretches
    // counts the runs. Choices A, A, B, A make three stretches, with three steps for A and one for
    // B.
    std::map<std::pair<std::vector<std::string>, std::vector<std::string>>, int> steps;
    int stretches = 0;
    for (std::size_t h = 0; h < plan.combination.size(); ++h) {
        ++steps[choiceAt(plan, h)];
        if (h == 0 || choiceAt(plan, h) != choiceAt(plan, h - 1)) ++stretches;
    }
    if (stretches <= kMostStretches) return describePlan(plan);
    // steps cannot be empty here, since more than kMostStretches stretches were counted. On a tie
    // max_element returns the first entry in the map's sorted order, so the wording is the same
    // from run to run.
    const auto most = std::max_element(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return "chosen step by step, " + std::to_string(stretches) + " stretches over " + std::to_string(plan.combination.size()) +
           " steps, most often " + describeStep(plan, most->first) + " (" + std::to_string(most->second) +
           " steps), every stretch in metrics.json's forecast made-of";
}

// A key that is not listed gives NaN figures rather than an error, so callers can ask for a
// forecaster that was not reported and test the result with isfinite.
ErrorFigures OutputFigures::of(const std::string& key) const {
    for (const auto& [name, figures] : forecasters)
        if (name == key) return figures;
    return ErrorFigures{};
}

OutputFigures figuresOver(const std::vector<double>& actual, const std::vector<std::pair<std::string, std::vector<double>>>& forecasts,
                          int begin, int end, int output) {
    OutputFigures figures;
    for (const auto& [key, forecast] : forecasts) {
        int rows = 0;
        // Each forecaster is scored on the rows it has a forecast for, so the figures of two
        // forecasters may rest on different numbers of rows. Only the default forecast's count is
        // kept, and it stays 0 when "default" is not among the forecasts.
        figures.forecasters.push_back({key, errorsOf(actual, forecast, begin, end, output, rows)});
        if (key == "default") figures.rows = rows;
    }
    return figures;
}

std::string describeChoice(const std::vector<std::string>& keys, CombinationRule rule) {
    if (keys.size() == 1) return displayName(keys.front());
    // The five-key limit for the trimmed wording follows the rule itself: dropping the highest and
    // lowest of three or four values leaves the middle one or the mean of the middle two, which is
    // the median.
    std::string text = rule == CombinationRule::Mean ? "mean of "
                       : rule == CombinationRule::TrimmedMean && keys.size() >= 5 ? "trimmed mean of "
                                                                                 : "median of ";
    // Puts nothing before the first name, "and" before the last and a comma before the others, so
    // three keys read as "ets, theta and ARIMA".
    for (std::size_t i = 0; i < keys.size(); ++i)
        text += std::string(i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + displayName(keys[i]);
    return text;
}

std::string metricsToJson(const Metrics& metrics) {
    ordered_json j;
    j["stopped"] = metrics.stopped;
    j["season"] = metrics.seasonalPeriod;
    j["adjustment"] = metrics.adjustment.active() ? ordered_json(metrics.adjustment.multiplicative ? "multiplicative" : "additive")
                                                  : ordered_json(nullptr);
    j["constant"] = metrics.constant ? ordered_json(*metrics.constant) : ordered_json(nullptr);
    j["missing"] = {{"filled", metrics.missing.filled},
                    {"dropped", metrics.missing.dropped},
                    {"skipped-dates", metrics.missing.skippedDates},
                    {"rule", metrics.missing.rule}};
    j["left-out-lines"] = metrics.leftOutLines;
    ordered_json spikes = ordered_json::array();
    for (const SpikeFigure& spike : metrics.spikes)
        spikes.push_back({{"line", spike.line}, {"value", spike.value}, {"replaced-by", spike.replacement}});
    j["spikes"] = spikes;
    // Uses describePlan rather than summarisePlan, because the shortened summary sends readers
    // here for the full list of stretches.
    j["forecast"] = {{"made-of", describePlan(metrics.plan)}, {"combination", metrics.plan.combination}, {"blend", metrics.plan.blend}};
    j["test"] = outputsJson(metrics.test);
    j["validation"] = outputsJson(metrics.validation);
    j["backtest"] = {{"horizon", metrics.plan.horizon},
                     {"test", backtestJson(metrics.testBacktest)},
                     {"validation", backtestJson(metrics.validationBacktest)}};
    // "test-coverage" comes out as an array in output order: the JSON library reads a braced list
    // as an object only when each element is a pair starting with a string, and these elements are
    // objects.
    j["intervals"] = {{"relative", metrics.plan.relativeIntervals},
                      {"width80", metrics.plan.width80},
                      {"width95", metrics.plan.width95},
                      {"test-coverage", {coverageJson(metrics.testCoverage[0]), coverageJson(metrics.testCoverage[1])}},
                      {"backtest-coverage", coverageJson(metrics.backtestCoverage)}};
    ordered_json members = ordered_json::array();
    for (const MemberOutcome& m : metrics.members) {
        ordered_json member = {{"member", m.number},
                               {"seed", m.seed},
                               {"epochs-trained", m.epochsTrained},
                               {"stopped-by", m.stoppedBy},
                               {"best-epoch", m.bestEpoch},
                               {"best-cost", m.bestCost},
                               {"hidden1Synapse", layerJson(m.hidden1)},
                               {"recurrentSynapse", layerJson(m.recurrent)}};
        const std::string note = deadLayers(m, "hidden1Synapse", "recurrentSynapse");
        member["dead-layers"] = note.empty() ? ordered_json(nullptr)
                                             : ordered_json(note + " died in training (weights zero or not finite): the network's memory is gone");
        members.push_back(member);
    }
    j["members"] = members;
    // The replace handler substitutes invalid UTF-8 in strings with the replacement character; the
    // library's default would throw and lose the whole document.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string metricsSummary(const Metrics& metrics) {
    std::string text;
    // Shared by all the formatted lines below. snprintf cuts a line at 299 characters, which would
    // also lose its newline, so text of open length, such as the plan or the left-out lines, is
    // appended as std::string instead.
    char line[300];
    const OutputFigures& first = metrics.test[0];
    std::string season = metrics.seasonalPeriod > 1 ? std::to_string(metrics.seasonalPeriod) : "none";
    // Looks only at output 1's forecasters, and so decides for the whole summary which of them its
    // sentences may mention.
    const auto reported = [&first](const char* key) {
        return std::any_of(first.forecasters.begin(), first.forecasters.end(), [key](const auto& entry) { return entry.first == key; });
    };
    const bool network = reported(kNetworkKey);
    if (metrics.adjustment.active() && network)
        season += std::string(", taken out ") + (metrics.adjustment.multiplicative ? "multiplicatively" : "additively") +
                  " before the network";
    if (metrics.missing.filled > 0 || metrics.missing.dropped > 0) {
        // Skipped dates are already counted among the filled and dropped values, hence "of them";
        // adding the three numbers would count them twice.
        std::snprintf(line, sizeof line,
                      "Missing values: %d filled by linear interpolation, %d dropped (at the ends%s); %d of them dates the "
                      "file skips.\n",
                      metrics.missing.filled, metrics.missing.dropped,
                      metrics.missing.rule == "drop" ? " and inside" : "", metrics.missing.skippedDates);
        text += line;
    }
    if (!metrics.leftOutLines.empty())
        text += "Left out: " + leftOutText(metrics.leftOutLines) + ".\n";
    if (!metrics.spikes.empty()) {
        // Worth a look in the file: a spike is often a typing or recording error.
        const SpikeFigure& spike = metrics.spikes.front();
        // Only the first spike is described and the rest are counted, which also settles singular
        // or plural further on: three spikes give "and 2 others stand", a single one "stands".
        const std::size_t more = metrics.spikes.size() - 1;
        const std::string others = more == 0 ? "" : " and " + std::to_string(more) + (more == 1 ? " other" : " others");
        std::snprintf(line, sizeof line,
                      "Spikes: line %d (%.6g, where its neighbours give %.6g)%s %s far off the values around %s; "
                      "%s%sexp. smoothing, theta and ARIMA fit past %s (metrics.json's spikes).\n",
                      spike.line, spike.value, spike.replacement, others.c_str(), more == 0 ? "stands" : "stand",
                      more == 0 ? "it" : "them", network ? "the network, " : "", reported("linear-ar") ? "the linear AR(36), " : "",
                      more == 0 ? "it" : "them");
        text += line;
    }
    if (metrics.hybrid && network)
        text += "The network learns what the linear AR(36) misses (the hybrid setting); its forecast is the two added.\n";
    std::snprintf(line, sizeof line, "Test part (%d windows, newest; used for nothing else), season %s:\n", first.rows, season.c_str());
    text += line;
    text += "  output  forecaster          RMSE          MAE\n";
    for (int j = 0; j < kOutputs; ++j)
        for (const auto& [key, figures] : metrics.test[static_cast<std::size_t>(j)].forecasters) {
            // The name column is 15 wide and the longest wordings from displayName take 14, so the
            // figures stay aligned. Figures without a scored row are printed as NaN.
            std::snprintf(line, sizeof line, "  %-6d  %-15s %12.6g %12.6g\n", j + 1, displayName(key), figures.rmse, figures.mae);
            text += line;
        }
    if (metrics.constant) {
        std::snprintf(line, sizeof line, "The series is constant (%.12g): it is forecast as that value, not by the network.\n",
                      *metrics.constant);
        text += line;
    } else {
        text += "The forecast: " + summarisePlan(metrics.plan) +
                (metrics.plan.combination.empty() ? ""
                 : metrics.plan.rule == CombinationRule::Median
                     ? " (at each step the median of the model-based forecasters unlike a beaten naive one, unless fewer did clearly better on validation)"
                 : metrics.plan.rule == CombinationRule::TrimmedMean
                     ? " (at each step the model-based forecasters that beat the naive forecast at steps 1 and 2 on validation and do not repeat it: "
                       "their median, or of five or more the mean of all but the highest and the lowest; where fewer did clearly better there, "
                       "theirs, at steps 1 and 2 half and half with that)"
                     : " (at each step the mean of the forecasters chosen on the validation part)") + ".\n";
    }
    // The verdict: the model's forecast against the best of the baselines, output by output.
    for (int j = 0; j < kOutputs; ++j) {
        const OutputFigures& o = metrics.test[static_cast<std::size_t>(j)];
        const double model = o.of("default").rmse, network = o.of("network").rmse;
        std::string bestKey;
        // Starting from infinity lets the first finite RMSE win, while a NaN one never compares as
        // smaller. Everything except "default" and "network" competes, including forecasters the
        // plan itself may combine, and on a tie the one listed first stays.
        double best = INFINITY;
        for (const auto& [key, figures] : o.forecasters)
            if (key != "default" && key != "network" && figures.rmse < best) {
                best = figures.rmse;
                bestKey = key;
            }
        // There is no verdict without a scored baseline or without a finite RMSE for the model's
        // forecast.
        if (bestKey.empty() || !std::isfinite(model)) continue;
        if (best < model) {
            std::snprintf(line, sizeof line, "Verdict, output %d: %s beat the model's forecast on the test part (RMSE %.6g against %.6g).\n",
                          j + 1, displayName(bestKey), best, model);
            text += line;
        }
        // This is reported for output 1 only. A network that was not reported has a NaN RMSE from
        // of() and is skipped by the finite test.
        if (std::isfinite(network) && best < network && j == 0) {
            std::snprintf(line, sizeof line, "The network alone lost to %s on the test part (RMSE %.6g against %.6g).\n",
                          displayName(bestKey), network, best);
            text += line;
        }
    }
    const BacktestFigures& b = metrics.testBacktest;
    if (b.origins > 0 && !b.counts.empty()) {
        std::snprintf(line, sizeof line, "Backtest from %d origins in the test part, RMSE by step:\n  step  ", b.origins);
        text += line;
        for (const auto& [key, figures] : b.forecasters) {
            std::snprintf(line, sizeof line, " %14s", displayName(key));
            text += line;
        }
        text += "\n";
        // Steps no origin reached (a test part shorter than the horizon) have no figures to show,
        // and those fewer than five reach an RMSE of one or two errors (backtest.png leaves them
        // out too), unless no step has five.
        int reached = 0, anyReached = 0;
        // Both end up as the highest qualifying step, counted from 1, and 0 means none. With a
        // minimum of five origins, counts of 9, 6, 4, 2, 0 give reached = 2 and anyReached = 4, so
        // the table stops at step 2 and the closing note names steps 3-4.
        for (std::size_t k = 0; k < b.counts.size(); ++k) {
            if (b.counts[k] >= kLeastStepOrigins) reached = static_cast<int>(k) + 1;
            if (b.counts[k] > 0) anyReached = static_cast<int>(k) + 1;
        }
        if (reached == 0) reached = anyReached;
        std::vector<int> shown;
        for (int step : {1, 2, 3, 6, 12, 24})
            if (step <= reached) shown.push_back(step);
        // The last step reached is always shown: 18 gives 1, 2, 3, 6, 12, 18. Testing reached
        // first matters, because back() on an empty vector is undefined; once reached is at least
        // 1, step 1 is in the list.
        if (reached > 0 && shown.back() != reached) shown.push_back(reached);
        for (int step : shown) {
            std::snprintf(line, sizeof line, "  %4d  ", step);
            text += line;
            for (const auto& [key, figures] : b.forecasters) {
                std::snprintf(line, sizeof line, " %14.6g", figures[static_cast<std::size_t>(step - 1)].rmse);
                text += line;
            }
            text += "\n";
        }
        // After the fallback to anyReached the two are equal, so the note appears only when steps
        // were really held back from the table.
        if (anyReached > reached) {
            std::snprintf(line, sizeof line, "  (steps %d-%d, which fewer than %d origins reach: in metrics.json)\n", reached + 1,
                          anyReached, kLeastStepOrigins);
            text += line;
        }
    }
    // Output 1's 80% share decides for the whole sentence whether coverage was measured.
    if (std::isfinite(metrics.testCoverage[0].within80)) {
        std::snprintf(line, sizeof line,
                      "Intervals on the test part%s: the 80%% interval held %.0f%% / %.0f%% of the values (outputs 1 / 2), "
                      "the 95%% interval %.0f%% / %.0f%%.\n",
                      metrics.plan.relativeIntervals ? " (widths in proportion to the forecast: the series varies with its level)" : "",
                      100.0 * metrics.testCoverage[0].within80, 100.0 * metrics.testCoverage[1].within80,
                      100.0 * metrics.testCoverage[0].within95, 100.0 * metrics.testCoverage[1].within95);
        text += line;
    } else if (!metrics.constant && !metrics.plan.empty() && metrics.plan.width80.empty()) {
        // Said only when a series that is not constant has a plan without interval widths. If the
        // widths exist but no test value could be scored, the summary stays silent about
        // intervals.
        text += "No intervals: the validation part is too short to measure the forecast's errors (give more values or a "
                "larger --validation-fraction).\n";
    }
    for (const MemberOutcome& m : metrics.members) {
        if (m.hidden1.alive() && m.recurrent.alive()) continue;
        std::snprintf(line, sizeof line, "Warning: member %d (seed %u): ", m.number, m.seed);
        text += line;
        text += deadLayers(m, "hidden1Synapse (the first layer)", "recurrentSynapse (the recurrent loop)") +
                " died in training: its weights are zero or not finite, so the network's memory is gone and it "
                "forecasts from the newest window alone.\n";
    }
    if (metrics.stopped) text += "Training was stopped before the last epoch; the model holds what was trained.\n";
    return text;
}

}  // namespace rnnkit::forecast
