#pragma once
#include <vector>

#include "learning/second_order_search.h"

namespace rnnkit {

class Criterion;

// Scaled conjugate gradient: estimates the curvature along the search direction from the
// gradient at a nearby point, measured by the first of two passes per epoch, and adapts a
// trust scale from the ratio of actual to predicted cost reduction.
class ConjugateGradientSearch : public SecondOrderSearch {
public:
    int kind() const override { return 1; }
    // The mean gradient is read at the end of a pass and of an epoch, after the rules ran.
    bool holdsLearningRules() const override { return true; }
    void epochEnded() override;
    void restoreSaved() override;
    void attach(StaticControl* owner) override;
    void afterUpdate() override;
    void passEnded(int pass) override;
    void prepare(bool learning) override;
    void requestReset() override;
    void update() override { paused = 0; }

    void writeState(WeightFileWriter& out, int method) const override;
    void readState(WeightFileReader& in) override;

    double damping = 0.0;
    double raisedDamping = 0.0;
    double totalCost = 0.0;
    double iterateCost = 0.0;
    double sigma = 0.0;
    double sigmaK = 0.0;
    double stepLength = 0.0;
    double mu = 0.0;
    double delta = 0.0;
    int success = 0;
    int trialMoved = 0;
    int bestKept = 0;
    int restartPeriod = 0;
    int epochAtStep = 0;

    // One entry per weight of the control's weight index, sized by prepare.
    std::vector<double> bestWeights, stepOrigin, meanGradient, direction, previousGradient, curvature;

private:
    // Where weight i and its gradient entries live: the weight, the entry of block 0 and the
    // stride between blocks. Pointers are null when the index points outside the arrays.
    struct WeightSlot {
        double* weight = nullptr;
        double* gradient = nullptr;
        int blocks = 0;
        int stride = 0;
    };
    // Number of weights the vectors and the control's index both serve.
    int servedWeights() const;
    WeightSlot slotAt(int i) const;
    Criterion* criterion() const;
    // Lets every weight target renew what it derives from its weights.
    void weightsWritten() const;
    // The criterion's current training cost times the exemplar count, without recomputing.
    double currentTotalCost() const;
    void measureGradient();
    void clearGradients();
    // Every weight i = origin(i) + t * direction(i).
    void moveTo(const std::vector<double>& origin, double t);
    void copyWeightsInto(std::vector<double>& to);
    void copyWeightsFrom(const std::vector<double>& from);

    // bestWeights holds a copy taken by restoreSaved in this process, not fresh zeros.
    bool bestWeightsTaken = false;
};

}  // namespace rnnkit
