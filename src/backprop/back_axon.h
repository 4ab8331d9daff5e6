#pragma once
#include "engine/axon.h"

namespace rnnkit {

// Backward twin of a forward axon: multiplies the error arriving from above by the
// derivative of the twin's transfer function, passes it down, and steps the twin one
// sample into the past after every backward step.
class BackAxon : public Axon {
public:
    void fire() override { Axon::fire(); }
    void advance() override;
    void randomizeWeights() override;
    const char* performName() const override { return "performBackAxon"; }
    void feedDirect() override;
    void geometryChanged() override;

    virtual void endBackwardSweep() { twin->restoreCursor(); }
    virtual void setTwin(Axon* forward) {
        twin = forward;
        geometryChanged();
    }
    virtual void setDerivativeOffset(double) {}

    // Moves the twin onto its newest computed sample, remembering where it stood.
    void beginBackwardSweep() {
        twin->saveCursor();
        twin->stepBack();
    }

    int stepTwin = 1;
    Axon* twin = nullptr;
    // Fed directly by the criterion's errors (used by the per-output gradient layout).
    bool criterionFed = false;
    // Per-output columns for the Levenberg-Marquardt search: the sample and the accumulators
    // hold `columns` blocks of elementCount values, block c growing by output c's error alone.
    int columns = 1;
    // Re-derives the geometry when the count changes.
    void setColumns(int count);
};

// Accumulates the bias gradient: G[i] += e[i].
class BackBiasAxon : public BackAxon {
public:
    const char* performName() const override { return "performBackBiasAxon"; }
    void activate() override;
    void allocate() override;
};

// e[i] = beta * e[i]; G[i] += e[i].
class BackLinearAxon : public BackBiasAxon {
public:
    const char* performName() const override { return "performBackLinearAxon"; }
    void activate() override;
    void setDerivativeOffset(double offset) override { derivativeOffset = offset; }

    double derivativeOffset = 0.0;
};

// e[i] = beta * (1 - y[i]^2 + offset) * e[i]; G[i] += e[i], with y the twin's output.
class BackTanhAxon : public BackLinearAxon {
public:
    void activate() override;
};

}  // namespace rnnkit
