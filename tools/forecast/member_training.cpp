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
    int epochOffset = 0;  // epochs trained by earlier train calls

    // Early stopping: a member whose validation cost found no new best for `patience` epochs
    // stops; its best weights are what it keeps anyway.
    double bestValidation = std::numeric_limits<double>::infinity();
    int sinceBest = 0;
    bool patienceRanOut = false;
    TrainingNetwork* observed = network.get();
    network->epochObserver = [&, observed, index](const EpochProgress& progress) {
        if (progress.crossValidated) {
            if (progress.crossValidationCost < bestValidation) {
                bestValidation = progress.crossValidationCost;
                sinceBest = 0;
            } else if (++sinceBest >= settings.patience && settings.patience > 0) {
                patienceRanOut = true;
                observed->control->setStopRequested(true);
            }
        }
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
    const std::size_t validationAt = static_cast<std::size_t>(split.validationBegin);
    const double* trainInputs = block.inputs.data();
    const double* trainDesired = block.desired.data();
    std::vector<double> warmUpCosts;
    if (warmUp > 0) {
        network->setCrossValidationEnabled(0);
        network->setSaveBestWeightsForTraining(1);
        network->setSaveBestWeightsEnabled(0);
        const int answer = network->train(warmUp, block.rows, trainInputs, trainDesired, 0, nullptr, nullptr);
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
        answer = network->train(settings.epochs - warmUp, block.rows, trainInputs, trainDesired, split.validationRows(),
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
    outcome.stoppedBy = patienceRanOut ? "patience" : outcome.epochsTrained < settings.epochs ? "request" : "epochs";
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
