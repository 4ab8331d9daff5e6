#pragma once
#include <vector>

#include "learning/second_order_search.h"

namespace rnnkit {

// Scaled conjugate gradient: estimates the curvature along the search direction from the
// gradient at a nearby point, measured by the first of two passes per epoch, and adapts a
// trust scale from the ratio of actual to predicted cost reduction.
class ConjugateGradientSearch : public SecondOrderSearch {
public:
    int kind() const override { return 1; }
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

    // One entry per weight of the control's weight index.
    std::vector<double> bestWeights, stepOrigin, meanGradient, direction, previousGradient, curvature;
};

}  // namespace rnnkit
