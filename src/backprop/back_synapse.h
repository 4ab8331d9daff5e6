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
