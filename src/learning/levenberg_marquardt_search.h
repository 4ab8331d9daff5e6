#pragma once
#include "learning/second_order_search.h"

namespace rnnkit {

// Damped Gauss-Newton search over all weights: accumulates J^T J exemplar by exemplar and
// at each update solves (J^T J + damping I) step = g, accepting or rejecting the previous
// step by its training cost and adapting the damping by factors of 10.
class LevenbergMarquardtSearch : public SecondOrderSearch {
public:
    int kind() const override { return 2; }
    void afterBackward() override;
    void restoreSaved() override;
    void releaseBuffers() override;
    void attach(StaticControl* owner) override;
    void prepare(bool learning) override;
    void requestReset() override { state.resetRequested = 1; }
    void update() override;

    void setDamping(double value) override { state.damping = value; }
    void writeState(WeightFileWriter& out, int method) const override;
    void adoptState(const LevenbergMarquardtState& staged) override;

    // Exchanges the current weights with savedWeights while the control is learning.
    void swapWeights();
    // Allocates every buffer, zero-filled, for the current matrixOrder and blockRows.
    void allocateBuffers();

    // Scalars, flags and buffers, in the layout the weight file uses (the base class's
    // started, paused and trialPending are mirrored into it when written).
    LevenbergMarquardtState state;

private:
    bool buffersAllocated = false;
};

}  // namespace rnnkit
