#include "forecast/model_evaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "forecast/backtest.h"
#include "forecast/baselines.h"
#include "forecast/forecast_combination.h"
#include "forecast/forecast_error.h"
#include "forecast/forecaster.h"

namespace rnnkit::forecast {

namespace {

constexpr int kPathBudget = 20000;  // origins x steps per backtest, which bounds the network's cost

const std::vector<std::string> kClassicalKeys = {"ets", "theta", "arima", "linear-ar", "naive", "seasonal-naive"};

// The forecaster fitted on values [0, fitEnd), or none when it cannot be fitted there.
std::unique_ptr<ClassicalForecaster> fitted(const std::string& key, const std::vector<double>& values, int fitEnd, int period) {
    std::unique_ptr<ClassicalForecaster> forecaster = makeForecaster(key);
    try {
        forecaster->fit(values, fitEnd, period);
    } catch (const ForecastError&) {
        return nullptr;
    }
    return forecaster;
}

// Steps 1 and 2 of windows [begin, end) (rows x 2 layout, into forecasts).
void windowSteps(const ClassicalForecaster& forecaster, const std::vector<double>& values, int begin, int end,
                 std::vector<double>& forecasts) {
    if (end <= begin) return;
    const std::vector<double> steps = forecaster.forecastFromOrigins(values, begin + kInputs, end + kInputs, kOutputs);
    std::copy(steps.begin(), steps.end(), forecasts.begin() + static_cast<std::ptrdiff_t>(begin) * kOutputs);
}

using Fitted = std::map<std::string, std::unique_ptr<ClassicalForecaster>>;

// Every classical forecaster that can be fitted on values [0, fitEnd).
Fitted fitAll(const std::vector<double>& values, int fitEnd, int period) {
    Fitted all;
    for (const std::string& key : kClassicalKeys)
        if (std::unique_ptr<ClassicalForecaster> forecaster = fitted(key, values, fitEnd, period)) all[key] = std::move(forecaster);
    return all;
}

Backtest backtestOver(const Model& model, const std::vector<double>& values, const std::vector<int>& origins, int targetEnd,
                      const Fitted& classical, int horizon) {
    Backtest backtest;
    backtest.targetEnd = targetEnd;
    if (origins.empty()) return backtest;
    if (!model.weightFiles.empty())
        backtest.paths[kNetworkKey] = OriginPaths{origins, horizon, networkPaths(model, values, origins, horizon)};
    for (const auto& [key, forecaster] : classical) backtest.paths[key] = pathsFromOrigins(*forecaster, values, origins, horizon);
    return backtest;
}

BacktestFigures figuresOf(const Backtest& backtest, const OriginPaths& combined, const std::vector<double>& values, int horizon) {
    BacktestFigures figures;
    figures.origins = static_cast<int>(combined.origins.size());
    if (combined.origins.empty()) return figures;
    figures.forecasters.push_back({"default", errorsByStep(combined, values, backtest.targetEnd, &figures.counts)});
    for (const std::string& key : reportedForecasters())
        if (backtest.paths.count(key))
            figures.forecasters.push_back({key, errorsByStep(backtest.paths.at(key), values, backtest.targetEnd)});
    figures.counts.resize(static_cast<std::size_t>(horizon));
    return figures;
}

}  // namespace

ModelEvaluation evaluateModel(Model& model, const PreparedSeries& prepared) {
    Manifest& manifest = model.manifest;
    const DataSplit& split = manifest.split;
    const std::vector<double>& values = prepared.values;
    const int n = static_cast<int>(values.size());
    const int rows = prepared.windows.rows;
    const int period = manifest.seasonalPeriod;
    ModelEvaluation evaluation;
    Metrics& metrics = evaluation.metrics;
    metrics.seasonalPeriod = period;
    metrics.adjustment = manifest.adjustment;
    metrics.constant = prepared.constant;

    evaluation.actual.resize(static_cast<std::size_t>(rows) * kOutputs);
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < kOutputs; ++j)
            evaluation.actual[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)] =
                values[static_cast<std::size_t>(r + kInputs + j)];

    // Steps 1 and 2 of every window by every forecaster.
    // Each classical forecaster fitted twice: before the validation part and before the test part.
    const Fitted early = fitAll(values, prepared.firstValidationTarget, period);
    const Fitted late = fitAll(values, prepared.firstTestTarget, period);
    std::map<std::string, std::vector<double>> windows;
    if (!model.weightFiles.empty()) windows[kNetworkKey] = recallWindows(model, prepared.windows);
    for (const std::string& key : kClassicalKeys) {
        if (!early.count(key) && !late.count(key)) continue;  // it cannot be fitted on this series
        std::vector<double> forecasts(static_cast<std::size_t>(rows) * kOutputs, std::numeric_limits<double>::quiet_NaN());
        if (early.count(key)) windowSteps(*early.at(key), values, 0, split.testBegin, forecasts);
        if (late.count(key)) windowSteps(*late.at(key), values, split.testBegin, rows, forecasts);
        windows[key] = std::move(forecasts);
    }
    // The baselines as reported: no seasonal forecast where no value lies a season back.
    const Baselines baselines = computeBaselines(values, rows, period, split.trainBegin, split.trainEnd);
    windows["naive"] = baselines.naive;
    windows["seasonal-naive"] = baselines.seasonal;

    // The backtests: as many origins as the budget allows, at least 10 (30 in the test part).
    const int horizon = manifest.plan.horizon;
    const int most = std::clamp(kPathBudget / horizon, 10, 100);
    const Backtest validation = backtestOver(model, values, spreadOrigins(prepared.firstValidationTarget, prepared.firstTestTarget - 1, most),
                                             prepared.firstTestTarget, early, horizon);
    const Backtest test = backtestOver(model, values, spreadOrigins(prepared.firstTestTarget, n - 1, std::max(most, 30)), n, late,
                                       horizon);

    ForecastPlan plan;
    if (prepared.constant) {
        // A constant series is its value: no forecaster may drift from it.
        plan.horizon = horizon;
        plan.constant = prepared.constant;
        plan.combination.assign(static_cast<std::size_t>(horizon), {"naive"});
        plan.width80.assign(static_cast<std::size_t>(horizon), 0.0);
        plan.width95.assign(static_cast<std::size_t>(horizon), 0.0);
    } else {
        plan = choosePlan(validation, values, horizon, manifest.adjustment.multiplicative, manifest.split.validationRows());
    }
    manifest.plan = plan;
    metrics.plan = plan;

    // The plan's forecast of every window.
    std::vector<double> chosen(static_cast<std::size_t>(rows) * kOutputs, 0.0);
    const bool intervals = !plan.width80.empty();
    for (int j = 0; j < kOutputs; ++j) {
        const std::vector<std::string>& keys = plan.forecastersOf(j + 1);
        for (int r = 0; r < rows; ++r) {
            const std::size_t k = static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j);
            std::vector<double> forecasts;
            for (const std::string& key : keys)
                forecasts.push_back(windows.count(key) ? windows[key][k] : std::numeric_limits<double>::quiet_NaN());
            chosen[k] = combineForecasts(plan.rule, forecasts);
        }
    }
    if (intervals) {
        for (auto* band : {&evaluation.lower80, &evaluation.upper80, &evaluation.lower95, &evaluation.upper95}) band->resize(chosen.size());
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            const auto [w80, w95] = plan.widthsAt(static_cast<int>(k % kOutputs) + 1, chosen[k]);
            evaluation.lower80[k] = chosen[k] - w80;
            evaluation.upper80[k] = chosen[k] + w80;
            evaluation.lower95[k] = chosen[k] - w95;
            evaluation.upper95[k] = chosen[k] + w95;
        }
    }
    evaluation.windowForecasts.push_back({"default", chosen});
    for (const std::string& key : reportedForecasters())
        if (windows.count(key)) evaluation.windowForecasts.push_back({key, windows[key]});

    for (int j = 0; j < kOutputs; ++j) {
        const std::size_t o = static_cast<std::size_t>(j);
        metrics.test[o] = figuresOver(evaluation.actual, evaluation.windowForecasts, split.testBegin, split.testEnd, j);
        metrics.validation[o] =
            figuresOver(evaluation.actual, evaluation.windowForecasts, split.validationBegin, split.validationEnd, j);
        if (intervals) {
            int inside80 = 0, inside95 = 0, total = 0;
            for (int r = split.testBegin; r < split.testEnd; ++r) {
                const std::size_t k = static_cast<std::size_t>(r) * kOutputs + o;
                if (!std::isfinite(chosen[k])) continue;
                ++total;
                inside80 += evaluation.actual[k] >= evaluation.lower80[k] && evaluation.actual[k] <= evaluation.upper80[k];
                inside95 += evaluation.actual[k] >= evaluation.lower95[k] && evaluation.actual[k] <= evaluation.upper95[k];
            }
            if (total > 0) metrics.testCoverage[o] = Coverage{static_cast<double>(inside80) / total, static_cast<double>(inside95) / total};
        }
    }
    if (!test.paths.empty()) {
        const OriginPaths combined = combinedPaths(plan, test);
        metrics.testBacktest = figuresOf(test, combined, values, horizon);
        if (intervals) {
            metrics.backtestCoverage.within80 = coverage(combined, values, n, plan.width80, plan.relativeIntervals);
            metrics.backtestCoverage.within95 = coverage(combined, values, n, plan.width95, plan.relativeIntervals);
        }
    }
    if (!validation.paths.empty()) metrics.validationBacktest = figuresOf(validation, combinedPaths(plan, validation), values, horizon);
    return evaluation;
}

}  // namespace rnnkit::forecast
