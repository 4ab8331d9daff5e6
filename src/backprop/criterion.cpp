/*
 * Scores each step of a network's output against a desired row and turns that output into the
 * error for the backward pass. activate adds the step's cost to running sums and then overwrites
 * the output with the error, so the cost has to come first. computeEpochCost averages the sums and
 * tracks the best training cost, while setCrossValidationMode swaps the sums so that a validation
 * pass leaves the training totals alone.
 */
#include "backprop/criterion.h"

#include <algorithm>
#include <cmath>

#include "engine/control.h"
#include "engine/spatial_data.h"

namespace rnnkit {

Criterion::~Criterion() {
    delete[] desired;
    delete[] errors;
}

void Criterion::release() {
    delete[] desired;
    delete[] errors;
    desired = errors = nullptr;
    if (control != nullptr) control->removeCriterion(this);
    Axon::release();
}

void Criterion::attachToControl() {
    Axon::attachToControl();
    control->criteria.push_back(this);
}

// One extra zeroed element keeps both arrays valid when elementCount is 0. The old desired array
// is freed here, so the source must be handed the new one.
void Criterion::allocate() {
    Axon::allocate();
    std::size_t n = static_cast<std::size_t>(std::max(elementCount, 0));
    double* freshDesired = new double[n + 1]();
    double* freshErrors = new double[n + 1]();
    delete[] desired;
    desired = freshDesired;
    if (desiredSource != nullptr) desiredSource->setBuffer(desired, rows, cols);
    delete[] errors;
    errors = freshErrors;
}

void Criterion::setDesiredSource(SpatialDataBase* source) {
    desiredSource = source;
    if (source != nullptr) source->setBuffer(desired, rows, cols);
}

void Criterion::activate() {
    if (desiredSource != nullptr) desiredSource->dataChanged();
    if (trackBestCost) {
        ++sampleCount;
        accumulateCost();
    }
    emitError();
}

// A subclass puts the step's cost in sampleCost before calling this; it is folded into costSum and
// cleared for the next step. errors has to be filled while cursor still holds the output.
void Criterion::accumulateCost() {
    costSum = costSum + sampleCost;
    sampleCost = 0.0;
    for (int i = 0; i < elementCount; ++i) errors[i] = desired[i] - cursor[i];
}

void L2Criterion::accumulateCost() {
    for (int i = 0; i < elementCount; ++i) {
        double difference = desired[i] - cursor[i];
        sampleCost = sampleCost + 0.5 * (difference * difference);
    }
    Criterion::accumulateCost();
}

void L2Criterion::emitError() {
    for (int i = 0; i < elementCount; ++i) cursor[i] = desired[i] - cursor[i];
}

void Criterion::advance() {
    std::fill(desired, desired + elementCount, 0.0);
    Axon::advance();
}

double Criterion::computeEpochCost(int report, int reset) {
    (void)report;
    if (sampleCount != 0) {
        // The mean is per element and sample: a costSum of 1.0 over 2 elements and 5 samples gives
        // 0.1. With no samples the earlier costs stand.
        double samples = static_cast<double>(elementCount) * static_cast<double>(sampleCount);
        if (crossValidationMode) {
            crossValidationCost = costSum / samples;
            // The first validation cost worked out after a new best training cost is kept as that
            // best's partner.
            if (trainingImproved) {
                trainingImproved = 0;
                crossValidationCostAtBest = crossValidationCost;
            }
        } else {
            trainingCost = costSum / samples;
            // A NaN or negative mean becomes 1.0e10, above the starting best of 1.0e9, so it can't
            // be taken as the best.
            if (trainingCost < 0.0 || std::isnan(trainingCost)) trainingCost = 1.0e10;
            if (trainingCost < bestTrainingCost) {
                trainingImproved = 1;
                bestTrainingCost = trainingCost;
            }
        }
    }
    if (reportBest) {
        crossValidationCost = crossValidationCostAtBest;
        trainingCost = bestTrainingCost;
        costSum = crossValidationMode ? crossValidationCost : trainingCost;
    }
    if (reset) {
        costSum = 0.0;
        sampleCount = 0;
    }
    return crossValidationMode ? crossValidationCost : trainingCost;
}

int Criterion::considerBestCost(double cost, int final) {
    if (!trackBestCost || crossValidationMode) return 0;
    // An interval of 0 is never due by interval.
    bool due = control != nullptr && bestCheckInterval != 0 && control->getEpoch() % bestCheckInterval == 0;
    // Written as a negation so that an equal or NaN cost also counts as a rise.
    if (!due && takeBestOnRise) due = !(cost < previousCost);
    due = due || final != 0;
    pendingBestCost = due ? 1.0e9 : cost;
    previousCost = cost;
    if (due && cost < recordedBestCost && cost > 1e-40) {
        recordedBestCost = cost;
        return 1;
    }
    return 0;
}

void Criterion::checkFreeWeightCount() {
    if (lastFreeWeightCount > 0 && lastFreeWeightCount != freeWeightCount) recordedBestCost = 1.0e9;
    lastFreeWeightCount = freeWeightCount;
}

double Criterion::setCrossValidationMode(int on) {
    double answer = 0.0;
    if (on != 0) {
        savedSampleCount = sampleCount;
        savedCostSum = costSum;
        costSum = 0.0;
        sampleCount = 0;
    } else {
        // crossValidationMode changes only after this call, so the mean still goes to
        // crossValidationCost before the training sums are put back.
        answer = computeEpochCost(1, 1);
        sampleCount = savedSampleCount;
        costSum = savedCostSum;
    }
    crossValidationMode = on;
    return answer;
}

void Criterion::resetState() {
    previousCost = 1.0e9;
    crossValidationCost = trainingCost = 0.0;
    crossValidationCostAtBest = bestTrainingCost = 1.0e9;
    costSum = savedCostSum = 0.0;
    sampleCount = savedSampleCount = 0;
    Axon::resetState();
}

void Criterion::randomizeWeights() {
    Axon::randomizeWeights();
    crossValidationCostAtBest = bestTrainingCost = 1.0e9;
}

}  // namespace rnnkit
