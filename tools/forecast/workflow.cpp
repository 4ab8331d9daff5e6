#include "forecast/workflow.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "engine/control.h"
#include "forecast/baselines.h"
#include "forecast/forecast_error.h"
#include "forecast/member_network.h"
#include "forecast/seasonal_period.h"

#ifndef RNNKIT_PROGRAM_VERSION
#define RNNKIT_PROGRAM_VERSION "unknown"
#endif

namespace rnnkit::forecast {

namespace fs = std::filesystem;

namespace {

// Members' seeds: the first is the given seed itself, the others spread from it.
std::uint32_t memberSeed(std::uint32_t seed, int member) {
    return seed + static_cast<std::uint32_t>(member) * 100u;
}

struct MemberResult {
    MemberOutcome outcome;
    std::vector<double> costs, validationCosts;
    std::string weightFile;  // the file the member forecasts with
};

// Progress from the member threads, handed to the calling thread.
struct Mailbox {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<TrainProgress> pending;
    long long posted = 0;    // reports handed in
    long long handled = 0;   // reports the calling thread has relayed
    bool abandoned = false;  // the calling thread stopped relaying
    int finished = 0;
};

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw ForecastError(ErrorKind::Io, path.string() + ": cannot write");
}

// Flushes every file and folder of a staged model to the disk before it replaces an earlier
// one, so that a crash just after the swap cannot leave empty files in its place.
void syncToDisk(const fs::path& folder) {
    auto sync = [](const fs::path& path, int flags) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
        if (descriptor < 0) throw ForecastError(ErrorKind::Io, path.string() + ": " + std::strerror(errno));
        const int failed = ::fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
        ::close(descriptor);
        if (failed != 0) throw ForecastError(ErrorKind::Io, path.string() + ": cannot write to the disk: " + std::strerror(failed));
    };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) sync(entry.path(), 0);
        else if (entry.is_directory()) sync(entry.path(), O_DIRECTORY);
    }
    sync(folder, O_DIRECTORY);
}

std::string number(double value) {
    if (std::isnan(value)) return std::string();
    char text[40];
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

MemberResult trainMember(int index, const Manifest& manifest, const LagWindows& windows, const fs::path& staging,
                         const Settings& settings, std::atomic<bool>& stop, Mailbox& mailbox) {
    const MemberRecord& record = manifest.members[static_cast<std::size_t>(index)];
    const fs::path folder = staging / record.folder;
    std::error_code made;
    fs::create_directory(folder, made);
    if (made) throw ForecastError(ErrorKind::Io, folder.string() + ": cannot create the member's folder: " + made.message());
    const std::string bestPath = (folder / "best-weights.txt").string();
    const std::string lastPath = (folder / "weights.txt").string();
    if (bestPath.size() + 32 > 254)
        throw ForecastError(ErrorKind::Io, "the model folder's path is too long for the library's best-weights file "
                                           "(254 characters at most)");
    const DataSplit& split = manifest.split;

    TrainingNetworkPtr network = makeTrainingNetwork();
    initialiseMemberWeights(*network, record.seed,
                            InitialScaling{settings.initScale, settings.initScaleAll, settings.initOutputScale,
                                           settings.initOutputBias});
    network->setInputNormMin(-settings.normRange);
    network->setInputNormMax(settings.normRange);
    network->setOutputNormMin(-settings.normRange);
    network->setOutputNormMax(settings.normRange);
    if (manifest.symmetricOutputs) {
        // The library maps the targets' minimum and maximum onto the two ends it is given;
        // ends in proportion to them put zero change at zero, the largest change at ±range.
        const std::size_t from = static_cast<std::size_t>(split.trainBegin) * kOutputs;
        const std::size_t to = static_cast<std::size_t>(split.trainEnd) * kOutputs;
        double low = windows.desired[from], high = windows.desired[from];
        for (std::size_t i = from; i < to; ++i) {
            low = std::min(low, windows.desired[i]);
            high = std::max(high, windows.desired[i]);
        }
        const double largest = std::max(-low, high);
        if (largest > 0.0 && low < high) {
            network->setOutputNormMin(settings.normRange * (low / largest));
            network->setOutputNormMax(settings.normRange * (high / largest));
        }
    }
    const int perChannel = settings.scaling == Scaling::PerChannel ? 1 : 0;
    network->setNormalizeInputByChannel(perChannel);
    network->setNormalizeOutputByChannel(perChannel);
    const bool validate = split.validationRows() > 0;
    network->setBestWeightsPathName(bestPath.c_str());
    const int warmUp = manifest.warmUp;
    int epochOffset = 0;  // epochs trained by earlier train calls

    TrainingNetwork* observed = network.get();
    network->epochObserver = [&, observed, index](const EpochProgress& progress) {
        TrainProgress report;
        report.member = index + 1;
        report.members = static_cast<int>(manifest.members.size());
        report.epoch = epochOffset + progress.epoch;
        report.epochs = settings.epochs;
        report.trainingCost = progress.cost;
        report.validationCost = progress.crossValidated ? progress.crossValidationCost : 0.0;
        report.validated = progress.crossValidated;
        // The member waits until its report was relayed, so a stop asked for in answer to
        // epoch N ends training after epoch N, however the threads are scheduled.
        std::unique_lock<std::mutex> guard(mailbox.lock);
        mailbox.pending.push_back(report);
        const long long ticket = ++mailbox.posted;
        mailbox.changed.notify_all();
        mailbox.changed.wait(guard, [&] { return mailbox.handled >= ticket || mailbox.abandoned; });
        guard.unlock();
        if (stop.load()) observed->control->setStopRequested(true);
    };
    const std::size_t trainAt = static_cast<std::size_t>(split.trainBegin);
    const std::size_t validationAt = static_cast<std::size_t>(split.validationBegin);
    const double* trainInputs = windows.inputs.data() + trainAt * kInputs;
    const double* trainDesired = windows.desired.data() + trainAt * kOutputs;
    std::vector<double> warmUpCosts;
    if (warmUp > 0) {
        network->setCrossValidationEnabled(0);
        network->setSaveBestWeightsForTraining(1);
        network->setSaveBestWeightsEnabled(0);
        const int answer = network->train(warmUp, split.trainRows(), trainInputs, trainDesired, 0, nullptr, nullptr);
        if (answer != 0) throw ForecastError(ErrorKind::Internal, "training failed (answer " + std::to_string(answer) + ")");
        network->getNumberOfEpochsTrained(&epochOffset);
        warmUpCosts.resize(static_cast<std::size_t>(epochOffset));
        if (epochOffset > 0) network->getCostData(warmUpCosts.data());
        // What the warm-up saw is no best: the validation part judges from here on.
        network->setBestCost(1.0e9);
    }
    int answer = 0;
    const bool secondCall = !stop.load();
    if (secondCall) {
        network->setCrossValidationEnabled(validate ? 1 : 0);
        network->setSaveBestWeightsForTraining(validate ? 0 : 1);
        network->setSaveBestWeightsEnabled(1);
        answer = network->train(settings.epochs - warmUp, split.trainRows(), trainInputs, trainDesired, split.validationRows(),
                                windows.inputs.data() + validationAt * kInputs,
                                windows.desired.data() + validationAt * kOutputs);
    }
    network->epochObserver = nullptr;
    if (answer == 2) throw ForecastError(ErrorKind::Io, bestPath + ": the best weights could not be written");
    if (answer != 0) throw ForecastError(ErrorKind::Internal, "training failed (answer " + std::to_string(answer) + ")");
    if (network->saveWeights(lastPath.c_str()) != 0) throw ForecastError(ErrorKind::Io, lastPath + ": cannot write");

    MemberResult result;
    MemberOutcome& outcome = result.outcome;
    outcome.number = record.number;
    outcome.seed = record.seed;
    // The cost history of both calls: the warm-up has no validation costs (NaN).
    int laterEpochs = 0;
    if (secondCall) network->getNumberOfEpochsTrained(&laterEpochs);
    std::vector<double> later(static_cast<std::size_t>(laterEpochs)), laterValidation(later.size());
    if (laterEpochs > 0) {
        network->getCostData(later.data());
        if (validate) network->getCrossValidationCostData(laterValidation.data());
    }
    result.costs = warmUpCosts;
    result.costs.insert(result.costs.end(), later.begin(), later.end());
    if (validate) {
        result.validationCosts.assign(warmUpCosts.size(), std::numeric_limits<double>::quiet_NaN());
        result.validationCosts.insert(result.validationCosts.end(), laterValidation.begin(), laterValidation.end());
    }
    outcome.epochsTrained = static_cast<int>(result.costs.size());
    const bool bestWritten = fs::exists(bestPath) && fs::file_size(bestPath) > 0;
    const bool useBest = settings.bestBy == BestBy::Validation && bestWritten;
    if (useBest) {
        network->getEpochOfBestCost(&outcome.bestEpoch);
        outcome.bestEpoch += epochOffset;
        network->getBestCost(&outcome.bestCost);
    }
    result.weightFile = useBest ? bestPath : lastPath;
    RecallNetworkPtr kept = makeRecallNetwork();
    loadWeightFile(*kept, result.weightFile);
    outcome.hidden1 = layerState(*kept, "hidden1Synapse");
    outcome.recurrent = layerState(*kept, "recurrentSynapse");
    return result;
}

// Removes the staging folder unless it was swapped into place.
struct StagingGuard {
    std::string path;
    bool keep = false;
    ~StagingGuard() {
        std::error_code error;
        if (!keep && !path.empty()) fs::remove_all(path, error);
    }
};

}  // namespace

const char* programVersion() { return RNNKIT_PROGRAM_VERSION; }

Series readSeriesWithSettings(const std::string& dataPath, const Settings& settings) {
    SeriesReadOptions options;
    options.column = settings.column;
    options.dateColumn = settings.dateColumn;
    options.delimiter = settings.delimiter;
    options.header = settings.header;
    return readSeries(dataPath, options);
}

TrainResult trainModel(const std::string& dataPath, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress) {
    validateSettings(settings);
    return trainModel(readSeriesWithSettings(dataPath, settings), outputFolder, settings, progress);
}

TrainResult trainModel(const Series& series, const std::string& outputFolder, const Settings& settings,
                       const ProgressFunction& progress) {
    validateSettings(settings);
    const LagWindows windows = windowsWithTargets(series.values, settings.transform);
    if (windows.rows <= 0)
        throw ForecastError(ErrorKind::Data, series.source + ": the series has " + std::to_string(series.values.size()) +
                                                 " values; a window needs 38");
    Manifest manifest;
    manifest.programVersion = programVersion();
    manifest.column = series.column;
    manifest.columnNumber = series.columnNumber;
    manifest.dateColumn = series.dateColumn;
    manifest.delimiter = series.delimiter;
    manifest.transform = settings.transform;
    manifest.scaling = settings.scaling;
    manifest.validationFraction = settings.validationFraction;
    manifest.testFraction = settings.testFraction;
    manifest.values = static_cast<int>(series.values.size());
    manifest.split = splitWindows(windows.rows, settings.validationFraction, settings.testFraction);
    // The season is found from the values training may see, never from the test part.
    manifest.seasonalPeriod =
        settings.season ? *settings.season : detectSeasonalPeriod(series, manifest.split.validationEnd + kInputs + kOutputs - 1);
    manifest.epochs = settings.epochs;
    manifest.warmUp = settings.epochs > settings.warmUp ? settings.warmUp : 0;
    manifest.bestBy = settings.bestBy;
    manifest.initScale = settings.initScale;
    manifest.initScaleAll = settings.initScaleAll;
    manifest.initOutputScale = settings.initOutputScale;
    manifest.initOutputBias = settings.initOutputBias;
    manifest.normRange = settings.normRange;
    manifest.symmetricOutputs =
        settings.symmetricOutputs && settings.scaling == Scaling::Shared && settings.transform == Transform::Change;
    manifest.hybrid = settings.hybrid;
    manifest.seed = settings.seed ? *settings.seed : static_cast<std::uint32_t>(std::random_device()() & 0x7fffffffu);
    for (int k = 0; k < settings.ensemble; ++k)
        manifest.members.push_back(MemberRecord{k + 1, memberSeed(manifest.seed, k), "member-" + std::to_string(k + 1)});
    manifest.fingerprint = fingerprint(series.values);
    LagWindows trainingWindows = windows;
    if (settings.hybrid) {
        // The network's targets become what the autoregression misses.
        manifest.hybridAr = fitLinearAr(series.values, manifest.split.trainBegin, manifest.split.trainEnd);
        for (int r = 0; r < windows.rows; ++r)
            for (int j = 0; j < kOutputs; ++j)
                trainingWindows.desired[static_cast<std::size_t>(r) * kOutputs + static_cast<std::size_t>(j)] -=
                    manifest.hybridAr.forecast(&series.values[static_cast<std::size_t>(r)], j) - windows.base[static_cast<std::size_t>(r)];
    }

    StagingGuard staging{makeStagingFolder(outputFolder)};
    const fs::path stagingPath(staging.path);

    // Members train on worker threads; this thread relays their progress, so a caller's
    // callback (and its signal handling) always runs here.
    const int members = settings.ensemble;
    unsigned cores = std::thread::hardware_concurrency();
    int threads = settings.threads > 0 ? settings.threads : static_cast<int>(cores == 0 ? 1 : cores);
    threads = std::min(threads, members);
    std::vector<MemberResult> results(static_cast<std::size_t>(members));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(members));
    std::atomic<int> nextMember{0};
    std::atomic<bool> stop{false};
    Mailbox mailbox;
    std::vector<std::thread> workers;
    // Whatever leaves this function early (a thread that cannot be started, a callback that
    // throws), the members are told to stop and joined first: a joinable thread destroyed
    // would end the process.
    struct JoinOnExit {
        std::vector<std::thread>& workers;
        Mailbox& mailbox;
        std::atomic<bool>& stop;
        ~JoinOnExit() {
            stop = true;
            {
                std::lock_guard<std::mutex> guard(mailbox.lock);
                mailbox.abandoned = true;
            }
            mailbox.changed.notify_all();
            for (std::thread& worker : workers)
                if (worker.joinable()) worker.join();
        }
    } joinOnExit{workers, mailbox, stop};
    std::vector<char> started(static_cast<std::size_t>(members), 0);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int k = nextMember++; k < members; k = nextMember++) {
                // After a stop no member begins: it would join the ensemble untrained.
                if (!stop.load()) {
                    started[static_cast<std::size_t>(k)] = 1;
                    try {
                        results[static_cast<std::size_t>(k)] =
                            trainMember(k, manifest, trainingWindows, stagingPath, settings, stop, mailbox);
                    } catch (...) {
                        failures[static_cast<std::size_t>(k)] = std::current_exception();
                        stop = true;
                    }
                }
                {
                    std::lock_guard<std::mutex> guard(mailbox.lock);
                    ++mailbox.finished;
                }
                mailbox.changed.notify_all();
            }
        });
    }
    bool stoppedByCaller = false;
    for (;;) {
        std::deque<TrainProgress> batch;
        int finished = 0;
        {
            std::unique_lock<std::mutex> guard(mailbox.lock);
            mailbox.changed.wait(guard, [&] { return !mailbox.pending.empty() || mailbox.finished == members; });
            batch.swap(mailbox.pending);
            finished = mailbox.finished;
        }
        for (TrainProgress& report : batch) {
            report.membersFinished = finished;
            // A callback that throws leaves through joinOnExit, which stops and joins the members.
            if (progress && !stop.load() && progress(report)) {
                stoppedByCaller = true;
                stop = true;
            }
        }
        {
            std::lock_guard<std::mutex> guard(mailbox.lock);
            mailbox.handled += static_cast<long long>(batch.size());
        }
        mailbox.changed.notify_all();
        if (finished == members && batch.empty()) break;
    }
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    // A stopped run keeps the members that trained; the others never began.
    for (int k = members - 1; k >= 0; --k)
        if (!started[static_cast<std::size_t>(k)]) {
            manifest.members.erase(manifest.members.begin() + k);
            results.erase(results.begin() + k);
        }

    // Evaluation on the windows, with the weights each member keeps.
    Model model;
    model.path = staging.path;
    model.isFolder = true;
    model.manifest = manifest;
    for (const MemberResult& result : results) model.weightFiles.push_back(result.weightFile);
    const std::vector<double> forecast = recallWindows(model, windows);
    const std::vector<double> actual = windows.toSeriesUnits(windows.desired);
    const DataSplit& split = manifest.split;
    const Baselines baselines =
        computeBaselines(series.values, windows.rows, manifest.seasonalPeriod, split.trainBegin, split.trainEnd);

    TrainResult result;
    Metrics& metrics = result.metrics;
    metrics.stopped = stoppedByCaller;
    metrics.seasonalPeriod = manifest.seasonalPeriod;
    for (int j = 0; j < kOutputs; ++j) {
        metrics.test[static_cast<std::size_t>(j)] = figuresOver(actual, forecast, baselines, split.testBegin, split.testEnd, j);
        metrics.validation[static_cast<std::size_t>(j)] =
            figuresOver(actual, forecast, baselines, split.validationBegin, split.validationEnd, j);
    }
    for (const MemberResult& member : results) metrics.members.push_back(member.outcome);

    // forecast.csv: one row per window, numbered from 1 in series order.
    const bool dated = !series.dates.empty();
    std::string table = dated ? "row,part,date,actual1,forecast1,actual2,forecast2,naive1,naive2,seasonal1,seasonal2,ar1,ar2\n"
                              : "row,part,actual1,forecast1,actual2,forecast2,naive1,naive2,seasonal1,seasonal2,ar1,ar2\n";
    for (int r = 0; r < windows.rows; ++r) {
        const std::size_t k = static_cast<std::size_t>(r) * kOutputs;
        table += std::to_string(r + 1) + "," + split.partOf(r);
        if (dated) table += "," + formatDateTime(series.dates[static_cast<std::size_t>(r) + kInputs]);
        table += "," + number(actual[k]) + "," + number(forecast[k]) + "," + number(actual[k + 1]) + "," +
                 number(forecast[k + 1]);
        table += "," + number(baselines.naive[k]) + "," + number(baselines.naive[k + 1]) + "," + number(baselines.seasonal[k]) +
                 "," + number(baselines.seasonal[k + 1]) + "," + number(baselines.ar[k]) + "," + number(baselines.ar[k + 1]) +
                 "\n";
    }
    std::string history = "member,epoch,training_cost,validation_cost\n";
    for (const MemberResult& member : results)
        for (std::size_t e = 0; e < member.costs.size(); ++e)
            history += std::to_string(member.outcome.number) + "," + std::to_string(e + 1) + "," + number(member.costs[e]) +
                       "," + (member.validationCosts.empty() ? std::string() : number(member.validationCosts[e])) + "\n";

    result.stopped = stoppedByCaller;
    result.manifest = manifest;
    result.manifestJson = manifestToJson(manifest);
    result.metricsJson = metricsToJson(metrics);
    writeFile(stagingPath / "forecast.csv", table);
    writeFile(stagingPath / "cost-history.csv", history);
    writeFile(stagingPath / "metrics.json", result.metricsJson);
    writeFile(stagingPath / "manifest.json", result.manifestJson);

    char line[240];
    std::snprintf(line, sizeof line,
                  "Series %s, column %s: %d values, %d windows; training %d (windows %d-%d, %d oldest dropped), "
                  "validation %d, test %d\n",
                  series.source.c_str(), series.column.c_str(), manifest.values, split.windows, split.trainRows(),
                  split.trainBegin + 1, split.trainEnd, split.dropped, split.validationRows(), split.testRows());
    result.summary = line;
    result.summary += metricsSummary(metrics);

    syncToDisk(staging.path);
    swapFolderIntoPlace(staging.path, outputFolder);
    staging.keep = true;
    result.summary += "Wrote the model folder " + outputFolder + "\n";
    return result;
}

}  // namespace rnnkit::forecast
