#pragma once
#include "engine/synapse.h"

namespace rnnkit {

// Backward twin of a forward synapse: carries the error down through the transpose of the
// twin's weights and accumulates the weight gradient in its own weight array.
class BackSynapse : public Synapse {
public:
    const char* className() const override { return "BackSynapse"; }
    const char* performName() const override { return "performBackSynapse"; }
    void fire() override { Synapse::fire(); }
    void advance() override;
    void randomizeWeights() override;

    virtual void setTwin(Synapse* forward) {
        twin = forward;
        if (forward != nullptr) setTaps(forward->taps);
    }

    void beginBackwardSweep() {
        twin->saveCursor();
        twin->stepBack();
    }
    void endBackwardSweep() { twin->restoreCursor(); }

    int stepTwin = 1;
    Synapse* twin = nullptr;
    // Per-output columns of the Levenberg-Marquardt layout, as in BackAxon: the errors read,
    // the errors fed and the accumulators hold one block per column.
    int columns = 1;
};

// Mirrors a FullSynapse: v += W^T u, G += u x^T.
class BackFullSynapse : public BackSynapse {
public:
    const char* className() const override { return "BackFullSynapse"; }
    const char* performName() const override { return "performBackFullSynapse"; }
    void allocateWeights() override;
    void propagate() override;
};

}  // namespace rnnkit
