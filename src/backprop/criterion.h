/*
 * Defines the stage that compares network output with desired values, built on Axon so that it
 * fires like any other layer. The base class keeps the sums, the best-cost bookkeeping and the
 * desired and error arrays; a subclass supplies the formula through accumulateCost and emitError.
 * activate runs these two in that order, because emitError overwrites the output that the cost is
 * taken from.
 */
#pragma once
#include "engine/axon.h"

namespace rnnkit {

class SpatialDataBase;

// Turns the network's output into an error and a cost: compares every step's output with the
// desired row, sums the squared error, and leaves desired minus output in its own sample for
// the backward pass. Keeps separate sums while a cross-validation pass runs.
class Criterion : public Axon {
public:
    // The class deletes desired and errors itself, so a copy would free the same arrays twice.
    Criterion(const Criterion&) = delete;
    Criterion& operator=(const Criterion&) = delete;
    Criterion() = default;
    ~Criterion() override;

    void release() override;
    bool isKindOf(const char* name) const override {
        return Axon::isKindOf(name) || std::strcmp(name, "Criterion") == 0;
    }
    void attachToControl() override;
    // Drops the training sums set aside for a validation pass, so leaving that pass resumes from
    // zero.
    void stateChanged() override {
        savedCostSum = 0.0;
        savedSampleCount = 0;
    }
    const char* performName() const override { return "performCriterion"; }
    void resetState() override;
    void advance() override;
    void randomizeWeights() override;
    void activate() override;
    void allocate() override;

    virtual void accumulateCost();
    virtual void emitError() = 0;
    virtual void checkFreeWeightCount();
    virtual double setCrossValidationMode(int on);

    void setTrackBestCost(int flag) { trackBestCost = flag; }
    void setBestCheckInterval(int n) { bestCheckInterval = n; }
    void setTakeBestOnRise(int flag) { takeBestOnRise = flag; }
    void setRecordedBestCost(double cost) { recordedBestCost = cost; }
    double getRecordedBestCost() const { return recordedBestCost; }
    double getPendingBestCost() const { return pendingBestCost; }
    void setFreeWeightCount(int n) { freeWeightCount = n; }
    void setReportBest() { reportBest = 1; }
    void setDesiredSource(SpatialDataBase* source);
    double computeEpochCost(int report, int reset);
    int considerBestCost(double cost, int final);

    int savedSampleCount = 0;
    int bestCheckInterval = 1;
    int freeWeightCount = 0;
    int lastFreeWeightCount = 0;
    int sampleCount = 0;
    int reportBest = 0;
    int crossValidationMode = 0;
    // Also switches on cost summing: at 0, activate counts no samples and leaves errors unfilled.
    int trackBestCost = 0;
    int takeBestOnRise = 0;
    int trainingImproved = 0;
    double costSum = 0.0;
    double sampleCost = 0.0;
    double* errors = nullptr;
    double bestTrainingCost = 1.0e9;
    double crossValidationCostAtBest = 1.0e9;
    double crossValidationCost = 0.0;
    double trainingCost = 0.0;
    double pendingBestCost = 1.0e9;
    double recordedBestCost = 1.0e9;
    double previousCost = 1.0e9;
    double savedCostSum = 0.0;
    double* desired = nullptr;
    // Not owned: it is handed the desired buffer on each allocation and is not deleted here.
    SpatialDataBase* desiredSource = nullptr;
};

// Half the squared difference.
class L2Criterion : public Criterion {
public:
    void accumulateCost() override;
    void emitError() override;
};

}  // namespace rnnkit
