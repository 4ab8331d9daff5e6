// The training driver: epochs of truncated backpropagation through time with one weight
// update per epoch, cost history, cross validation and the best-weights file.
#include <cstdio>
#include <memory>
#include <string>

#include "api/training_network.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "engine/safe_file_writer.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"

namespace rnnkit {

// Finds the linear map value * scale + offset that sends the smallest value of a row-major block
// to lo and the largest to hi. With lo -1, hi 1 and data from 2 to 6, the scale is 2 / 4 = 0.5 and
// the offset 1 - 0.5 * 6 = -2, so 2 becomes -1 and 6 becomes 1. The block needs at least one row,
// and both vectors must already hold one element per channel.
void TrainingNetwork::computeCoefficients(const double* block, int rows, int channels, double lo, double hi,
                                          bool byChannel, std::vector<double>& scale, std::vector<double>& offset) {
    auto pair = [lo, hi](double min, double max, double& s, double& o) {
        // Equal ends would divide by zero. A constant keeps scale 1 and is shifted onto hi: a
        // constant 5 with hi 1 gets offset -4.
        if (min - max != 0.0) {
            s = (hi - lo) / (max - min);
            o = hi - s * max;
        } else {
            s = 1.0;
            o = hi - max;
        }
    };
    if (byChannel) {
        for (int c = 0; c < channels; ++c) {
            double min = block[c];
            double max = block[c];
            // Row 0 has already seeded both ends, so the scan starts at row 1.
            for (int r = 1; r < rows; ++r) {
                double x = block[static_cast<long>(r) * channels + c];
                if (x < min) min = x;
                else if (x > max) max = x;
            }
            pair(min, max, scale[static_cast<std::size_t>(c)], offset[static_cast<std::size_t>(c)]);
        }
        return;
    }
    // Without the per-channel choice one pair covers the whole block. It is still copied to every
    // channel, so the code that applies coefficients can index by channel in both modes.
    double min = block[0];
    double max = block[0];
    long total = static_cast<long>(rows) * channels;
    for (long k = 0; k < total; ++k) {
        double x = block[k];
        if (x < min) min = x;
        else if (x > max) max = x;
    }
    double s = 0.0;
    double o = 0.0;
    pair(min, max, s, o);
    for (int c = 0; c < channels; ++c) {
        scale[static_cast<std::size_t>(c)] = s;
        offset[static_cast<std::size_t>(c)] = o;
    }
}

void TrainingNetwork::prepareBestWeightsText() {
    // A real takes 22 characters at least and 24 at most, so a tenth more room than the file
    // takes now holds every later version of it: the writes during training never allocate.
    bestWeightsText.clear();
    // This is the longer of the two comment prefixes with the largest int after it, so no comment
    // written during training takes more room.
    formatWeightFile(bestWeightsText, "// Saved During Cross Validation, Epoch 2147483647");
    bestWeightsText.reserve(bestWeightsText.contents().size() + bestWeightsText.contents().size() / 10 + 256);
}

// Rewrites the best-weights file from the present weights and returns 1 when the write fails. The
// longest comment is 40 characters of prefix and 10 digits, which with its terminator fits the 64
// bytes. The text is cleared first because formatWeightFile appends.
int TrainingNetwork::writeBestWeights(const char* prefix, char (&comment)[64]) {
    std::snprintf(comment, sizeof comment, "%s%d", prefix, epochsTrained);
    bestWeightsText.clear();
    formatWeightFile(bestWeightsText, comment);
    return writeFileSafely(bestWeightsPathName.c_str(), bestWeightsText.contents()) ? 0 : 1;
}

// Returns 0 on success, 2 when the latest best-weights write failed, 3 when the rows do not divide
// into whole exemplars and 4 when no epoch was asked for. Exceptions from the preparation are
// passed on after the coefficients and histories are put back.
int TrainingNetwork::train(int numEpochs, int numExemplars, const double* inputs, const double* desiredOutputs,
                           int numCrossValidationExemplars, const double* crossValidationInputs,
                           const double* crossValidationDesiredOutputs) {
    static const char* const trainingComment = "// Saved During Training, Epoch ";
    static const char* const crossValidationComment = "// Saved During Cross Validation, Epoch ";
    int lastWriteResult = 0;

    // Everything train allocates is obtained before anything of the network changes, so a
    // failed allocation leaves the weights, the coefficients and both histories as they were.
    std::vector<double> freshInputScale, freshInputOffset, freshOutputScale, freshOutputOffset;
    // An empty block has no first value to start from; its coefficients stay as they were.
    const bool deriveInputs = autoComputeInputNormCoeff && numExemplars > 0;
    const bool deriveOutputs = autoComputeOutputNormCoeff && numExemplars > 0;
    if (deriveInputs) {
        freshInputScale.resize(static_cast<std::size_t>(numInputs));
        freshInputOffset.resize(static_cast<std::size_t>(numInputs));
        computeCoefficients(inputs, numExemplars, numInputs, inputNormMin, inputNormMax, normalizeInputByChannel != 0,
                            freshInputScale, freshInputOffset);
    }
    if (deriveOutputs) {
        freshOutputScale.resize(static_cast<std::size_t>(numOutputs));
        freshOutputOffset.resize(static_cast<std::size_t>(numOutputs));
        computeCoefficients(desiredOutputs, numExemplars, numOutputs, outputNormMin, outputNormMax,
                            normalizeOutputByChannel != 0, freshOutputScale, freshOutputOffset);
    }
    auto commitCoefficients = [&] {
        if (deriveInputs) {
            inputScale = std::move(freshInputScale);
            inputOffset = std::move(freshInputOffset);
            inputNormalized = true;
        }
        if (deriveOutputs) {
            outputScale = std::move(freshOutputScale);
            outputOffset = std::move(freshOutputOffset);
            outputNormalized = true;
        }
    };
    // A refused row count still commits the derived coefficients, but the histories stay
    // untouched. If exemplarLength were 40, 100 rows would leave 20 over and be refused.
    if (numExemplars % exemplarLength != 0) {
        commitCoefficients();
        return 3;
    }
    const int exemplars = numExemplars / exemplarLength;
    const int backwardSteps = backpropLength;

    // A negative epoch count allocates nothing and leaves an empty history.
    std::size_t historySize = numEpochs > 0 ? static_cast<std::size_t>(numEpochs) : 0;
    std::unique_ptr<double[]> freshCostData(new double[historySize]);
    std::unique_ptr<double[]> freshCrossValidationCostData;
    if (crossValidationEnabled != 0) freshCrossValidationCostData.reset(new double[historySize]);
    const std::vector<std::pair<Gradient*, Soma*>> rules = ruleTargets();
    char bestWeightsComment[64] = "";
    if (saveBestWeightsEnabled) prepareBestWeightsText();

    // What a failure before the first epoch puts back (moves and swaps never allocate).
    std::vector<double> previousInputScale, previousInputOffset, previousOutputScale, previousOutputOffset;
    const bool previousInputNormalized = inputNormalized, previousOutputNormalized = outputNormalized;
    // The old vectors are moved aside first because the commit below assigns over the members, and
    // the catch block needs the old values.
    if (deriveInputs) {
        previousInputScale.swap(inputScale);
        previousInputOffset.swap(inputOffset);
    }
    if (deriveOutputs) {
        previousOutputScale.swap(outputScale);
        previousOutputOffset.swap(outputOffset);
    }
    std::unique_ptr<double[]> previousCostData = std::move(costData);
    std::unique_ptr<double[]> previousCrossValidationCostData = std::move(crossValidationCostData);
    const bool previousHaveCostData = haveCostData, previousHaveCrossValidationCostData = haveCrossValidationCostData;
    const int previousEpochsTrained = epochsTrained;

    commitCoefficients();
    criterion->setBestCheckInterval(numEpochs);
    // One update gathers the backward steps of all exemplars: 45 exemplars with 40 steps each make
    // a batch of 1800.
    for (const auto& [rule, target] : rules) rule->setBatchSize(exemplars * backwardSteps);
    costData = std::move(freshCostData);
    haveCostData = true;
    crossValidationCostData = std::move(freshCrossValidationCostData);
    haveCrossValidationCostData = crossValidationEnabled != 0;
    epochsTrained = 0;

    int pendingExemplars = 0;
    try {
        // Preparing the control and the run may allocate; no weight has moved yet.
        prepareControl();
        criterion->checkFreeWeightCount();
        control->setLearning(true);
        control->setExemplarCount(exemplars);
        control->prepareRun();
        control->setTrackingStartEpoch(1);
        control->setEpochs(numEpochs);
        control->setExemplarsPerEpoch(exemplars);
        control->setEpoch(0);
    } catch (...) {
        // A preparation cut short can leave components linked to buffers it replaced; finish
        // it, as the next call would, so the network saves and runs as before.
        try {
            // A second failure here is swallowed, so the caller receives the first exception
            // through the final throw.
            prepareControl();
            control->prepareRun();
        } catch (...) {
        }
        if (deriveInputs) {
            inputScale.swap(previousInputScale);
            inputOffset.swap(previousInputOffset);
            inputNormalized = previousInputNormalized;
        }
        if (deriveOutputs) {
            outputScale.swap(previousOutputScale);
            outputOffset.swap(previousOutputOffset);
            outputNormalized = previousOutputNormalized;
        }
        costData = std::move(previousCostData);
        crossValidationCostData = std::move(previousCrossValidationCostData);
        haveCostData = previousHaveCostData;
        haveCrossValidationCostData = previousHaveCrossValidationCostData;
        epochsTrained = previousEpochsTrained;
        throw;
    }

    // Offers a cost to the criterion and acts only when it is accepted as the new best. The epoch
    // is noted even when saving is off. A later successful write replaces an earlier failure in
    // lastWriteResult.
    auto offerBest = [&](double cost, int final, const char* comment) {
        if (criterion->considerBestCost(cost, final) == 0) return;
        epochOfBestCost = epochsTrained;
        if (saveBestWeightsEnabled) lastWriteResult = writeBestWeights(comment, bestWeightsComment);
    };

    bool stopped = false;
    while (!stopped) {
        // With zero or fewer epochs this holds on the first turn, so the call returns 4 with empty
        // histories and unchanged weights. Otherwise it ends the loop after the last epoch and
        // still reaches the final offer below.
        if (control->getEpoch() >= control->getEpochs()) {
            if (numEpochs > 0) break;
            return 4;
        }
        int passes = control->isLearning() ? control->getPassesPerEpoch() : 1;
        for (control->setPass(0); control->getPass() < passes && !stopped;) {
            // Every pass presents the same rows, so the target pointer goes back to the first one.
            currentDesiredRow = desiredOutputs;
            for (control->setExemplar(0); control->getExemplar() < exemplars; control->nextExemplar()) {
                int e = control->getExemplar();
                for (control->setSample(0); control->getSample() < exemplarLength; control->nextSample()) {
                    loadInputs(e * exemplarLength + control->getSample(), inputs);
                    control->step();
                    // supplyDesiredRow reads through this pointer, so it moves on only after the
                    // step for its row is done.
                    currentDesiredRow += numOutputs;
                }
                if (control->isLearning()) {
                    // The exemplar has run forward in full before its error is swept back. Only
                    // backwardSteps steps are taken, which is where the truncation happens when
                    // that is less than exemplarLength.
                    beginBackwardSweep();
                    for (int b = 0; b < backwardSteps; ++b) backwardStep();
                    endBackwardSweep();
                    control->backwardDone();
                    // Gradients gather until the last exemplar of the batch: with 45 exemplars the
                    // first 44 only add to them and the 45th triggers the update.
                    if (++pendingExemplars >= exemplars) {
                        control->updateWeights();
                        for (const auto& [rule, target] : rules) rule->applyUpdate(target);
                        control->weightsUpdated();
                        pendingExemplars = 0;
                    }
                }
                // A stop inside an epoch leaves both loops at once. The cost computed here is not
                // stored, so the unfinished epoch adds nothing to the history.
                if (control->isStopRequested()) {
                    criterion->computeEpochCost(1, 1);
                    stopped = true;
                    break;
                }
            }
            if (stopped) break;
            control->nextPass();
            if (control->getPass() < passes && control->getPassesPerEpoch() > 1) control->passEnded(control->getPass());
        }
        if (stopped) break;
        control->nextEpoch();

        currentCost = criterion->computeEpochCost(1, 1);
        criterion->reportBest = 0;
        // An epoch whose cost is exactly zero is not recorded, so epochsTrained can lag behind the
        // control's epoch. Costs of 0.5, 0.0 and 0.3 leave 0.5 and 0.3 in the history and a count
        // of 2.
        if (currentCost != 0.0) costData[epochsTrained++] = currentCost;
        // The training cost picks the best weights unless cross validation is on and
        // saveBestWeightsForTraining is off; then the cross validation cost below decides.
        if (saveBestWeightsForTraining || !crossValidationEnabled) offerBest(currentCost, 0, trainingComment);

        // Cross validation uses the weights just updated and runs forward only, with no backward
        // sweep. Its count is in single rows, not in groups of exemplarLength.
        if (crossValidationEnabled && control->isLearning()) {
            currentDesiredRow = crossValidationDesiredOutputs;
            control->setCrossValidating(true);
            criterion->setCrossValidationMode(1);
            for (int k = 0; k < numCrossValidationExemplars; ++k) {
                loadInputs(k, crossValidationInputs);
                control->step();
                currentDesiredRow += numOutputs;
            }
            currentCrossValidationCost = criterion->computeEpochCost(1, 1);
            // The value goes into the slot of the latest recorded epoch, so both histories share
            // one index. Before any epoch is recorded that index would be -1.
            if (epochsTrained > 0)
                crossValidationCostData[epochsTrained - 1] = currentCrossValidationCost;
            criterion->setCrossValidationMode(0);
            control->setCrossValidating(false);
            if (!saveBestWeightsForTraining) offerBest(currentCrossValidationCost, 0, crossValidationComment);
        }
        criterion->stateChanged();
        control->epochEnded();
        // The observer runs after the histories and the best-weights file are up to date for this
        // epoch.
        if (epochObserver) {
            EpochProgress progress;
            progress.epoch = control->getEpoch();
            progress.epochs = numEpochs;
            progress.cost = currentCost;
            progress.crossValidationCost = currentCrossValidationCost;
            progress.crossValidated = crossValidationEnabled != 0;
            epochObserver(progress);
        }
        // Unlike a stop inside the epoch, one seen here comes after the epoch's cost has been
        // handled.
        if (control->isStopRequested()) break;
    }

    // A request left standing would end the next training call at its first exemplar.
    control->setStopRequested(false);
    // The closing offer, marked as final, gives a best cost the criterion still holds back its
    // chance to be recorded and saved. It is made after a stop as well.
    offerBest(criterion->getPendingBestCost(), 1, crossValidationEnabled ? crossValidationComment : trainingComment);
    return lastWriteResult != 0 ? 2 : 0;
}

}  // namespace rnnkit
