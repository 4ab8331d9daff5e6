#include "forecast/model_evaluation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "forecast/backtest.h"
#include "forecast/baselines.h"
#include "forecast/forecast_combination.h"
#include "forecast/forecast_error.h"
#include "forecast/forecaster.h"

namespace rnnkit::forecast {

namespace {

constexpr int kPathBudget = 20000;  // origins x steps per backtest, which bounds the network's cost
constexpr int kRefits = 10;         // fits of the classical forecasters over each of the validation and test parts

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

// The classical forecasters over one part, fitted again at up to kRefits origins spread over it,
// each fit forecasting from its origin until the next, its parameters kept in between: as
// `rnnkit forecast` fits them on every value it is given, a forecast from an origin is made by
// forecasters that have seen the values before it (a level that shifted is followed), at a
// bounded cost. Origins before the part use its first fit.
class PartFits {
public:
    PartFits(const std::vector<double>& values, int firstTarget, int endTarget, int period) {
        const int length = std::max(endTarget - firstTarget, 1);
        const int count = std::min(kRefits, length);
        for (int j = 0; j < count; ++j) {
            const int origin = firstTarget + static_cast<int>(static_cast<long long>(j) * length / count);
            fits.push_back({origin, fitAll(values, origin, period)});
        }
    }

    bool has(const std::string& key) const {
        return std::any_of(fits.begin(), fits.end(), [&](const auto& fit) { return fit.second.count(key) > 0; });
    }

    // Steps 1 and 2 of windows [begin, end) into forecasts (NaN left where the fit in force failed).
    void windowSteps(const std::string& key, const std::vector<double>& values, int begin, int end,
                     std::vector<double>& forecasts) const {
        for (std::size_t j = 0; j < fits.size(); ++j) {
            // Window r forecasts from origin r + 36.
            const int from = j == 0 ? begin : std::max(begin, fits[j].first - kInputs);
            const int to = j + 1 < fits.size() ? std::min(end, fits[j + 1].first - kInputs) : end;
            const auto found = fits[j].second.find(key);
            if (from < to && found != fits[j].second.end())
                forecast::windowSteps(*found->second, values, from, to, forecasts);
        }
    }

    // Paths from the origins (rising), each by the fit in force at it.
    OriginPaths paths(const std::string& key, const std::vector<double>& values, const std::vector<int>& origins, int horizon) const {
        OriginPaths all{origins, horizon, std::vector<double>(origins.size() * static_cast<std::size_t>(horizon),
                                                              std::numeric_limits<double>::quiet_NaN())};
        std::size_t k = 0;
        for (std::size_t j = 0; j < fits.size(); ++j) {
            std::vector<int> mine;
            const std::size_t first = k;
            while (k < origins.size() && (j + 1 == fits.size() || origins[k] < fits[j + 1].first)) mine.push_back(origins[k++]);
            const auto found = fits[j].second.find(key);
            if (mine.empty() || found == fits[j].second.end()) continue;
            const OriginPaths part = pathsFromOrigins(*found->second, values, mine, horizon);
            std::copy(part.values.begin(), part.values.end(),
                      all.values.begin() + static_cast<std::ptrdiff_t>(first * static_cast<std::size_t>(horizon)));
        }
        return all;
    }

private:
    std::vector<std::pair<int, Fitted>> fits;  // (origin, the forecasters fitted on the values before it)
};

// The network sees the spikes before the part (its first target, knownEnd) replaced, as the
// classical forecasters fitted for the part do.
Backtest backtestOver(const Model& model, const std::vector<double>& values, const std::vector<int>& origins, int knownEnd,
                      int targetEnd, const PartFits& classical, int horizon) {
    Backtest backtest;
    backtest.targetEnd = targetEnd;
    if (origins.empty()) return backtest;
    if (!model.weightFiles.empty())
        backtest.paths[kNetworkKey] = OriginPaths{origins, horizon, networkPaths(model, values, origins, horizon, knownEnd)};
    for (const std::string& key : kClassicalKeys)
        if (classical.has(key)) backtest.paths[key] = classical.paths(key, values, origins, horizon);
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
    metrics.hybrid = manifest.hybrid;
    metrics.constant = prepared.constant;

    evaluation.actual.resize(static_cast<std::size_t>(rows) * kOutputs);
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < kOutputs; ++j)
            evaluation.actual[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)] =
                values[static_cast<std::size_t>(r + kInputs + j)];

    // Steps 1 and 2 of every window by every forecaster.
    // Each classical forecaster fitted twice: before the validation part and before the test part.
    const PartFits early(values, prepared.firstValidationTarget, prepared.firstTestTarget, period);
    const PartFits late(values, prepared.firstTestTarget, n, period);
    std::map<std::string, std::vector<double>> windows;
    if (!model.weightFiles.empty()) {
        std::vector<double> network = recallWindows(model, prepared.windows);
        // The test part's windows with the spikes before it replaced, as the late fits see them.
        const LagWindows testWindows = networkWindowsWithTargets(manifest, values, prepared.firstTestTarget);
        if (testWindows.inputs != prepared.windows.inputs || testWindows.base != prepared.windows.base) {
            const std::vector<double> test = recallWindows(model, testWindows);
            std::copy(test.begin() + static_cast<std::ptrdiff_t>(split.testBegin) * kOutputs, test.end(),
                      network.begin() + static_cast<std::ptrdiff_t>(split.testBegin) * kOutputs);
        }
        windows[kNetworkKey] = std::move(network);
    }
    for (const std::string& key : kClassicalKeys) {
        if (!early.has(key) && !late.has(key)) continue;  // it cannot be fitted on this series
        std::vector<double> forecasts(static_cast<std::size_t>(rows) * kOutputs, std::numeric_limits<double>::quiet_NaN());
        early.windowSteps(key, values, 0, split.testBegin, forecasts);
        late.windowSteps(key, values, split.testBegin, rows, forecasts);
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
                                             prepared.firstValidationTarget, prepared.firstTestTarget, early, horizon);
    const Backtest test = backtestOver(model, values, spreadOrigins(prepared.firstTestTarget, n - 1, std::max(most, 30)),
                                       prepared.firstTestTarget, n, late, horizon);

    ForecastPlan plan;
    if (prepared.constant) {
        // A constant series is its value: no forecaster may drift from it.
        plan.horizon = horizon;
        plan.constant = prepared.constant;
        plan.combination.assign(static_cast<std::size_t>(horizon), {"naive"});
        plan.width80.assign(static_cast<std::size_t>(horizon), 0.0);
        plan.width95.assign(static_cast<std::size_t>(horizon), 0.0);
    } else {
        // Intervals in proportion to the forecast where the series varies in proportion to its
        // level: absolute widths from a calmer, lower stretch would be too narrow after it grew.
        const bool relative = manifest.adjustment.multiplicative || changesGrowWithLevel(values, prepared.firstTestTarget);
        plan = choosePlan(validation, values, horizon, relative, manifest.split.validationRows());
    }
    manifest.plan = plan;
    metrics.plan = plan;

    // The plan's forecast of every window.
    std::vector<double> chosen(static_cast<std::size_t>(rows) * kOutputs, 0.0);
    const bool intervals = !plan.width80.empty();
    // What the series was known to stay above before the test part.
    const double floor = floorOf(values, prepared.firstTestTarget);
    for (int j = 0; j < kOutputs; ++j)
        for (int r = 0; r < rows; ++r) {
            const std::size_t k = static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j);
            chosen[k] = plan.forecastAt(
                j + 1,
                [&](const std::string& key) {
                    return windows.count(key) ? windows[key][k] : std::numeric_limits<double>::quiet_NaN();
                },
                floor);
        }
    if (intervals) {
        for (auto* band : {&evaluation.lower80, &evaluation.upper80, &evaluation.lower95, &evaluation.upper95}) band->resize(chosen.size());
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            const ForecastInterval interval = plan.intervalAt(static_cast<int>(k % kOutputs) + 1, chosen[k], floor);
            evaluation.lower80[k] = interval.lower80;
            evaluation.upper80[k] = interval.upper80;
            evaluation.lower95[k] = interval.lower95;
            evaluation.upper95[k] = interval.upper95;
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
        const OriginPaths combined = combinedPaths(plan, test, floor);
        metrics.testBacktest = figuresOf(test, combined, values, horizon);
        if (intervals) {
            metrics.backtestCoverage.within80 = coverage(combined, values, n, plan.width80, plan.relativeIntervals);
            metrics.backtestCoverage.within95 = coverage(combined, values, n, plan.width95, plan.relativeIntervals);
        }
    }
    if (!validation.paths.empty()) metrics.validationBacktest = figuresOf(validation, combinedPaths(plan, validation, floor), values, horizon);
    return evaluation;
}

}  // namespace rnnkit::forecast
