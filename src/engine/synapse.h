#pragma once
#include <vector>

#include "engine/axon.h"

namespace rnnkit {

// Joins an input axon to an output axon: views the input axon's ring `taps` samples back
// and adds its contribution into the output axon's current sample. Passes values one to one.
class Synapse : public Soma {
public:
    Synapse() { taps = 0; }
    bool isKindOf(const char* name) const override {
        return Soma::isKindOf(name) || std::strcmp(name, "Synapse") == 0;
    }
    void release() override;
    void attachToControl() override;
    void readState(WeightFileReader& in, int version) override;
    void reconnect() override;
    void writeState(WeightFileWriter& out) override;
    const char* performName() const override { return "performSynapse"; }
    void resetDelayLine() override {
        if (taps != 0) resetState();
    }
    bool isSynapse() const override { return true; }
    void fire() override;
    void fireInactive() override;
    void disconnectInput(Soma* axon) override;
    void disconnectOutput(Soma* axon, bool fromBoth) override;
    void connectInput(Soma* axon) override;
    void connectOutput(Soma* axon) override;
    void setTaps(int count) override;

    virtual void allocateWeights() { hookRefresh(); }
    virtual void performHook() {}
    virtual void propagate();

    Axon* sourceAxon = nullptr;
    Axon* targetAxon = nullptr;
};

// Fully connected weight layer. w is (nOut, nIn): the weight from input i to output j is
// weights[j * nIn + i].
class FullSynapse : public Synapse {
public:
    const char* className() const override { return "FullSynapse"; }
    const char* performName() const override { return "performFullSynapse"; }
    void publishWeights() override {}
    void weightsChanged() override { transposedCurrent = false; }
    void allocateWeights() override;
    void propagate() override;

private:
    // wT is (nIn, stride): the weights by input, so a step computes many outputs at once.
    std::vector<double> transposed;
    bool transposedCurrent = false;
};

}  // namespace rnnkit
