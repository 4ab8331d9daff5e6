#pragma once
#include <vector>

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

    virtual void beginBackwardSweep() {
        twin->saveCursor();
        twin->stepBack();
    }
    virtual void endBackwardSweep() { twin->restoreCursor(); }

    int stepTwin = 1;
    Synapse* twin = nullptr;
    // Per-output columns of the Levenberg-Marquardt layout, as in BackAxon: the errors read,
    // the errors fed and the accumulators hold one block per column.
    int columns = 1;
};

// Mirrors a FullSynapse: v += W^T u, G += u x^T.
// During a sweep the outer products are not added at once: the errors and inputs of every
// step are kept, and the sweep's end adds them to each accumulator in step order, so every
// accumulator is read and written once per sweep and ends with the same bits.
class BackFullSynapse : public BackSynapse {
public:
    // Steps kept before they are added; a longer sweep adds them in batches, in order.
    static constexpr int maxDeferredSteps = 40;

    const char* className() const override { return "BackFullSynapse"; }
    const char* performName() const override { return "performBackFullSynapse"; }
    void allocateWeights() override;
    void propagate() override;
    void beginBackwardSweep() override;
    void endBackwardSweep() override;

private:
    void addDeferredProducts();

    bool deferring = false;
    int deferredSteps = 0;
    // deferredErrors is (steps, m * columns); deferredInputs is (steps, k)
    std::vector<double> deferredErrors, deferredInputs;
};

}  // namespace rnnkit
