// The training driver: epochs of truncated backpropagation through time with one weight
// update per epoch, cost history, cross validation and the best-weights file.
#include <string>

#include "api/training_network.h"
#include "backprop/back_criteria_control.h"
#include "backprop/back_synapse.h"
#include "backprop/criterion.h"
#include "engine/axon.h"
#include "engine/control.h"
#include "learning/learning_rule.h"

namespace rnnkit {

void TrainingNetwork::computeCoefficients(const double* block, int rows, int channels, double lo, double hi,
                                          bool byChannel, std::vector<double>& scale, std::vector<double>& offset) {
    auto pair = [lo, hi](double min, double max, double& s, double& o) {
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
            for (int r = 1; r < rows; ++r) {
                double x = block[static_cast<long>(r) * channels + c];
                if (x < min) min = x;
                else if (x > max) max = x;
            }
            pair(min, max, scale[static_cast<std::size_t>(c)], offset[static_cast<std::size_t>(c)]);
        }
        return;
    }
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

int TrainingNetwork::writeBestWeights(const char* prefix) {
    std::string comment = std::string(prefix) + std::to_string(epochsTrained);
    return writeWeightFile(bestWeightsPathName.c_str(), comment.c_str());
}

int TrainingNetwork::train(int numEpochs, int numExemplars, const double* inputs, const double* desiredOutputs,
                           int numCrossValidationExemplars, const double* crossValidationInputs,
                           const double* crossValidationDesiredOutputs) {
    static const char* const trainingComment = "// Saved During Training, Epoch ";
    static const char* const crossValidationComment = "// Saved During Cross Validation, Epoch ";
    int lastWriteResult = 0;

    // An empty block has no first value to start from; its coefficients stay as they were.
    if (autoComputeInputNormCoeff && numExemplars > 0) {
        std::vector<double> scale(static_cast<std::size_t>(numInputs)), offset(static_cast<std::size_t>(numInputs));
        computeCoefficients(inputs, numExemplars, numInputs, inputNormMin, inputNormMax, normalizeInputByChannel != 0,
                            scale, offset);
        inputScale = std::move(scale);
        inputOffset = std::move(offset);
        inputNormalized = true;
    }
    if (autoComputeOutputNormCoeff && numExemplars > 0) {
        std::vector<double> scale(static_cast<std::size_t>(numOutputs)), offset(static_cast<std::size_t>(numOutputs));
        computeCoefficients(desiredOutputs, numExemplars, numOutputs, outputNormMin, outputNormMax,
                            normalizeOutputByChannel != 0, scale, offset);
        outputScale = std::move(scale);
        outputOffset = std::move(offset);
        outputNormalized = true;
    }
    if (numExemplars % exemplarLength != 0) return 3;
    const int exemplars = numExemplars / exemplarLength;
    const int backwardSteps = backpropLength;

    criterion->setBestCheckInterval(numEpochs);
    for (const auto& [rule, target] : ruleTargets()) rule->setBatchSize(exemplars * backwardSteps);

    // A negative epoch count allocates nothing and leaves an empty history.
    std::size_t historySize = numEpochs > 0 ? static_cast<std::size_t>(numEpochs) : 0;
    costData.reset(new double[historySize]);
    haveCostData = true;
    crossValidationCostData.reset();
    haveCrossValidationCostData = crossValidationEnabled != 0;
    if (haveCrossValidationCostData) crossValidationCostData.reset(new double[historySize]);
    epochsTrained = 0;

    prepareControl();
    criterion->checkFreeWeightCount();
    int pendingExemplars = 0;
    control->setLearning(true);
    control->setExemplarCount(exemplars);
    control->prepareRun();
    control->setTrackingStartEpoch(1);
    control->setEpochs(numEpochs);
    control->setExemplarsPerEpoch(exemplars);
    control->setEpoch(0);

    const std::vector<std::pair<Gradient*, Soma*>> rules = ruleTargets();
    auto offerBest = [&](double cost, int final, const char* comment) {
        if (criterion->considerBestCost(cost, final) == 0) return;
        epochOfBestCost = epochsTrained;
        if (saveBestWeightsEnabled) lastWriteResult = writeBestWeights(comment);
    };

    bool stopped = false;
    while (!stopped) {
        if (control->getEpoch() >= control->getEpochs()) {
            if (numEpochs > 0) break;
            return 4;
        }
        int passes = control->isLearning() ? control->getPassesPerEpoch() : 1;
        for (control->setPass(0); control->getPass() < passes && !stopped;) {
            currentDesiredRow = desiredOutputs;
            for (control->setExemplar(0); control->getExemplar() < exemplars; control->nextExemplar()) {
                int e = control->getExemplar();
                for (control->setSample(0); control->getSample() < exemplarLength; control->nextSample()) {
                    loadInputs(e * exemplarLength + control->getSample(), inputs);
                    control->step();
                    currentDesiredRow += numOutputs;
                }
                if (control->isLearning()) {
                    beginBackwardSweep();
                    for (int b = 0; b < backwardSteps; ++b) backwardStep();
                    endBackwardSweep();
                    control->backwardDone();
                    if (++pendingExemplars >= exemplars) {
                        control->updateWeights();
                        for (const auto& [rule, target] : rules) rule->applyUpdate(target);
                        control->weightsUpdated();
                        pendingExemplars = 0;
                    }
                }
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
        if (currentCost != 0.0) costData[epochsTrained++] = currentCost;
        if (saveBestWeightsForTraining || !crossValidationEnabled) offerBest(currentCost, 0, trainingComment);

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
            if (epochsTrained > 0)
                crossValidationCostData[epochsTrained - 1] = currentCrossValidationCost;
            criterion->setCrossValidationMode(0);
            control->setCrossValidating(false);
            if (!saveBestWeightsForTraining) offerBest(currentCrossValidationCost, 0, crossValidationComment);
        }
        criterion->stateChanged();
        control->epochEnded();
        if (epochObserver) {
            EpochProgress progress;
            progress.epoch = control->getEpoch();
            progress.epochs = numEpochs;
            progress.cost = currentCost;
            progress.crossValidationCost = currentCrossValidationCost;
            progress.crossValidated = crossValidationEnabled != 0;
            epochObserver(progress);
        }
        if (control->isStopRequested()) break;
    }

    control->setStopRequested(false);
    offerBest(criterion->getPendingBestCost(), 1, crossValidationEnabled ? crossValidationComment : trainingComment);
    return lastWriteResult != 0 ? 2 : 0;
}

}  // namespace rnnkit
