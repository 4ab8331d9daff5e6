#include "forecast/member_training.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/control.h"
#include "forecast/forecast_error.h"
#include "forecast/member_network.h"

namespace rnnkit::forecast {

namespace fs = std::filesystem;

namespace {

// Rows [first, first + rows) of the training block.
struct Batch {
    int first = 0;
    int rows = 0;
};

// The block's whole exemplars in batches of at least batchWindows rows (as many as fit), oldest
// first; one batch of every row when batchWindows is 0 or fewer than kLeastBatches fit: a short
// series then trains as it was measured to train well, and would save little.
constexpr int kLeastBatches = 4;

std::vector<Batch> batchesOf(int rows, int batchWindows) {
    const int exemplars = rows / kExemplarRows;
    const int perBatch = std::max(1, batchWindows / kExemplarRows);
    const int count = batchWindows > 0 ? exemplars / perBatch : 1;
    if (count < kLeastBatches) return {{0, rows}};
    std::vector<Batch> batches;
    for (int k = 0; k < count; ++k) {
        const int from = k * exemplars / count, to = (k + 1) * exemplars / count;
        batches.push_back({from * kExemplarRows, (to - from) * kExemplarRows});
    }
    return batches;
}

}  // namespace

int trainingBatches(int trainRows, int batchWindows) {
    return static_cast<int>(batchesOf(trainingBlockRows(trainRows), batchWindows).size());
}

namespace {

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

MemberResult trainMember(int index, const Manifest& manifest, const LagWindows& windows, const LagWindows& block, const fs::path& staging,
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
    const int epochs = settings.epochs;
    int epochOffset = 0;  // epochs trained by earlier train calls

    // Early stopping: a member whose validation cost found no new best for `patience` epochs
    // stops; its best weights are what it keeps anyway.
    double bestValidation = std::numeric_limits<double>::infinity();
    int bestEpoch = 0;
    bool patienceRanOut = false;
    TrainingNetwork* observed = network.get();
    network->epochObserver = [&, observed, index](const EpochProgress& progress) {
        const int epoch = epochOffset + progress.epoch;
        if (progress.crossValidated) {
            if (progress.crossValidationCost < bestValidation) {
                bestValidation = progress.crossValidationCost;
                bestEpoch = epoch;
            } else if (manifest.patience > 0 && epoch - std::max(bestEpoch, warmUp) >= manifest.patience) {
                patienceRanOut = true;
                observed->control->setStopRequested(true);
            }
        }
        TrainProgress report;
        report.member = index + 1;
        report.members = static_cast<int>(manifest.members.size());
        report.epoch = epoch;
        report.epochs = epochs;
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
    const std::size_t validationAt = static_cast<std::size_t>(split.validationBegin);
    MemberResult result;
    // One train call: `count` epochs on rows [first, first + rows) of the block, validated or not;
    // its costs join the history (a NaN validation cost where it was not validated).
    auto trainCall = [&](int count, int first, int rows, bool validated) {
        network->setCrossValidationEnabled(validated ? 1 : 0);
        const std::size_t at = static_cast<std::size_t>(first);
        const int answer = network->train(count, rows, block.inputs.data() + at * kInputs, block.desired.data() + at * kOutputs,
                                          validated ? split.validationRows() : 0,
                                          validated ? windows.inputs.data() + validationAt * kInputs : nullptr,
                                          validated ? windows.desired.data() + validationAt * kOutputs : nullptr);
        unsigned char saving = 0;
        network->getSaveBestWeightsEnabled(&saving);
        if (answer == 2 && saving) throw ForecastError(ErrorKind::Io, bestPath + ": the best weights could not be written");
        if (answer != 0) throw ForecastError(ErrorKind::Internal, "training failed (answer " + std::to_string(answer) + ")");
        int trained = 0;
        network->getNumberOfEpochsTrained(&trained);
        std::vector<double> costs(static_cast<std::size_t>(trained)),
            validationCosts(costs.size(), std::numeric_limits<double>::quiet_NaN());
        if (trained > 0) {
            network->getCostData(costs.data());
            if (validated) network->getCrossValidationCostData(validationCosts.data());
        }
        result.costs.insert(result.costs.end(), costs.begin(), costs.end());
        result.validationCosts.insert(result.validationCosts.end(), validationCosts.begin(), validationCosts.end());
        epochOffset += trained;
    };
    // Entering the validated epochs: what the warm-up saw is no best.
    auto beginValidation = [&] {
        network->setSaveBestWeightsForTraining(validate ? 0 : 1);
        network->setSaveBestWeightsEnabled(1);
        network->setBestCost(1.0e9);
    };
    network->setSaveBestWeightsForTraining(1);
    network->setSaveBestWeightsEnabled(0);
    const std::vector<Batch> batches = validate ? batchesOf(block.rows, settings.batchWindows) : std::vector<Batch>{{0, block.rows}};
    if (batches.size() == 1) {
        // Every window in every epoch: one call for the warm-up, one for the rest.
        if (warmUp > 0) trainCall(warmUp, 0, block.rows, false);
        const int warmUpTrained = epochOffset;
        if (!stop.load() && epochs > warmUp) {
            beginValidation();
            trainCall(epochs - warmUp, 0, block.rows, validate);
            // Without validation the library keeps the epoch of least training cost.
            network->getEpochOfBestCost(&bestEpoch);
            bestEpoch += warmUpTrained;
        }
    } else {
        // Each epoch trains on the next batch of windows, oldest first, and updates the weights
        // once, so an update costs a batch instead of the whole part. The first epoch sees
        // every window so that the library derives the scaling from all of them; it is kept.
        trainCall(1, 0, block.rows, false);
        network->setAutoComputeInputNormCoeff(0);
        network->setAutoComputeOutputNormCoeff(0);
        if (warmUp == 0) beginValidation();
        for (int epoch = 2; epoch <= epochs && !stop.load() && !patienceRanOut; ++epoch) {
            const Batch& batch = batches[static_cast<std::size_t>(epoch - 2) % batches.size()];
            // Validated once a round of the batches, and at the last epoch.
            const bool validated = epoch > warmUp && ((epoch - 1) % static_cast<int>(batches.size()) == 0 || epoch == epochs);
            if (epoch == warmUp + 1) beginValidation();
            if (validated || epoch <= warmUp) {
                trainCall(1, batch.first, batch.rows, validated);
            } else {
                // Without validation the library would judge the batch's training cost as a
                // new best and write it as the best weights: only validated epochs may.
                double best = 0.0;
                network->getBestCost(&best);
                network->setSaveBestWeightsEnabled(0);
                trainCall(1, batch.first, batch.rows, false);
                network->setBestCost(best);
                network->setSaveBestWeightsEnabled(1);
            }
        }
    }
    network->epochObserver = nullptr;
    if (network->saveWeights(lastPath.c_str()) != 0) throw ForecastError(ErrorKind::Io, lastPath + ": cannot write");

    MemberOutcome& outcome = result.outcome;
    outcome.number = record.number;
    outcome.seed = record.seed;
    if (!validate) result.validationCosts.clear();
    outcome.epochsTrained = static_cast<int>(result.costs.size());
    outcome.stoppedBy = patienceRanOut ? "patience" : outcome.epochsTrained < epochs ? "request" : "epochs";
    const bool bestWritten = fs::exists(bestPath) && fs::file_size(bestPath) > 0;
    const bool useBest = settings.bestBy == BestBy::Validation && bestWritten;
    if (useBest) {
        outcome.bestEpoch = bestEpoch;
        network->getBestCost(&outcome.bestCost);
    }
    result.weightFile = useBest ? bestPath : lastPath;
    RecallNetworkPtr kept = makeRecallNetwork();
    loadWeightFile(*kept, result.weightFile);
    outcome.hidden1 = layerState(*kept, "hidden1Synapse");
    outcome.recurrent = layerState(*kept, "recurrentSynapse");
    return result;
}

}  // namespace

EnsembleResult trainEnsemble(Manifest& manifest, const LagWindows& windows, const std::string& staging, const Settings& settings,
                             const ProgressFunction& progress) {
    const fs::path stagingPath(staging);
    const LagWindows block = trainingBlock(windows, manifest.split);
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
                            trainMember(k, manifest, windows, block, stagingPath, settings, stop, mailbox);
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

    EnsembleResult ensemble;
    ensemble.members = std::move(results);
    ensemble.stoppedByCaller = stoppedByCaller;
    return ensemble;
}

}  // namespace rnnkit::forecast
