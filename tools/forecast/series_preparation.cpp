#include "forecast/series_preparation.h"

#include <random>

#include "forecast/baselines.h"
#include "forecast/classical_forecaster.h"
#include "forecast/forecast_error.h"
#include "forecast/forecaster.h"
#include "forecast/member_training.h"
#include "forecast/seasonal_decomposition.h"
#include "forecast/seasonal_period.h"
#include "forecast/workflow.h"

namespace rnnkit::forecast {

namespace {

// Members' seeds: the first is the given seed itself, the others spread from it.
std::uint32_t memberSeed(std::uint32_t seed, int member) { return seed + static_cast<std::uint32_t>(member) * 100u; }

}  // namespace

PreparedSeries prepareSeries(const Series& series, const Settings& settings) {
    validateSettings(settings);
    PreparedSeries prepared;
    prepared.values = series.values;
    const int n = static_cast<int>(series.values.size());
    const int windows = n - (kInputs + kOutputs) + 1;
    // A series too short for the network's exemplar is still forecast, by the classical
    // forecasters alone; they need a validation part to be combined and to give intervals.
    const bool network = n >= valuesNeeded(settings.validationFraction, settings.testFraction);
    if (!network && (n < kLeastValues || settings.validationFraction <= 0.0))
        throw ForecastError(ErrorKind::Data, series.source + ": " +
                                                 tooShortForAnyModelMessage(n, settings.validationFraction, settings.testFraction));
    Manifest& manifest = prepared.manifest;
    manifest.programVersion = programVersion();
    manifest.column = series.column;
    manifest.columnNumber = series.columnNumber;
    manifest.dateColumn = series.dateColumn;
    manifest.delimiter = series.delimiter;
    manifest.missing = series.missingRule;
    manifest.transform = settings.transform;
    manifest.scaling = settings.scaling;
    manifest.validationFraction = settings.validationFraction;
    manifest.testFraction = settings.testFraction;
    manifest.values = static_cast<int>(series.values.size());
    try {
        manifest.split = splitWindows(windows, settings.validationFraction, settings.testFraction, network ? kExemplarRows : 1);
    } catch (const ForecastError& error) {
        throw ForecastError(error.kind(), series.source + ": " + error.what());
    }
    const DataSplit& split = manifest.split;
    if (!network && split.validationRows() < 1)
        throw ForecastError(ErrorKind::Data, series.source + ": " +
                                                 tooShortForAnyModelMessage(n, settings.validationFraction, settings.testFraction));
    prepared.firstValidationTarget = split.validationBegin + kInputs;
    prepared.firstTestTarget = split.testBegin + kInputs;
    // Everything is fitted on the values before the test part: the test part judges only.
    const int usable = prepared.firstTestTarget;
    manifest.seasonalPeriod = settings.season ? *settings.season : detectSeasonalPeriod(series, usable);
    if (isNearlyConstant(series.values, 0, usable)) prepared.constant = series.values[static_cast<std::size_t>(usable) - 1];
    prepared.spikes = findOutliers(series.values, usable, manifest.seasonalPeriod);
    if (manifest.seasonalPeriod > 1 && !prepared.constant) {
        // A spike would shift its month's index by its size over the count of seasons.
        const SeasonalDecomposition decomposition = SeasonalDecomposition::fit(
            withReplacements(series.values, prepared.spikes), usable, manifest.seasonalPeriod);
        if (decomposition.seasonal()) {
            manifest.adjustment.multiplicative = decomposition.multiplicative;
            for (int t = 0; t < manifest.seasonalPeriod; ++t) manifest.adjustment.indices.push_back(decomposition.index(t));
        }
    }
    manifest.epochs = settings.epochs;
    manifest.warmUp = settings.epochs > settings.warmUp ? settings.warmUp : 0;
    manifest.patience = settings.patience.value_or(kDefaultPatience);
    manifest.batchWindows = settings.batchWindows;
    manifest.bestBy = settings.bestBy;
    manifest.initScale = settings.initScale;
    manifest.initScaleAll = settings.initScaleAll;
    manifest.initOutputScale = settings.initOutputScale;
    manifest.initOutputBias = settings.initOutputBias;
    manifest.normRange = settings.normRange;
    manifest.symmetricOutputs =
        settings.symmetricOutputs && settings.scaling == Scaling::Shared && settings.transform == Transform::Change;
    manifest.hybrid = settings.hybrid && network;
    manifest.seed = settings.seed ? *settings.seed : static_cast<std::uint32_t>(std::random_device()() & 0x7fffffffu);
    for (int k = 0; network && k < settings.ensemble; ++k)
        manifest.members.push_back(MemberRecord{k + 1, memberSeed(manifest.seed, k), "member-" + std::to_string(k + 1)});
    manifest.fingerprint = fingerprint(series.values);
    manifest.plan.horizon = horizonFor(settings, manifest.seasonalPeriod);

    manifest.replaceSpikes = true;
    // Trained and judged on the validation part as the forecasters fitted before it see it: the
    // spikes of the training part replaced.
    const std::vector<double> seen = networkSeries(manifest, series.values, prepared.firstValidationTarget);
    prepared.windows = windowsWithTargets(seen, manifest.transform);
    prepared.trainingWindows = prepared.windows;
    if (manifest.hybrid) {
        // The network's targets become what the autoregression (on the values it sees) misses.
        manifest.hybridAr = fitLinearAr(seen, split.trainBegin, split.trainEnd);
        for (int r = 0; r < windows; ++r)
            for (int j = 0; j < kOutputs; ++j)
                prepared.trainingWindows.desired[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)] -=
                    manifest.hybridAr.forecast(&seen[static_cast<std::size_t>(r)], j) - prepared.windows.base[static_cast<std::size_t>(r)];
    }
    return prepared;
}

}  // namespace rnnkit::forecast
