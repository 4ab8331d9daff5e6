#pragma once
#include <vector>

#include "engine/core_object.h"

namespace rnnkit {

class Axon;
class WeightFileReader;
class WeightFileWriter;

// Common base of axons and synapses: a ring of past activation samples, a weight array and
// their record in the weight file.
class Soma : public Engine {
public:
    Soma() = default;
    Soma(const Soma&) = delete;
    Soma& operator=(const Soma&) = delete;
    ~Soma() override;

    const char* className() const override { return "Soma"; }
    void release() override;
    void parameterLinksChanged() override {}
    void attachToControl() override;

    virtual void stateChanged() {}
    virtual void readRecord(WeightFileReader& in, int version);
    virtual void readState(WeightFileReader&, int) {}
    virtual void reconnect() {}
    virtual void writeRecord(WeightFileWriter& out, bool blankLine);
    virtual void writeState(WeightFileWriter&) {}
    virtual const char* performName() const { return nullptr; }
    // External perform hooks are never installed here; they keep the interface complete.
    virtual void hookCreateInstance() {}
    virtual void hookDestroyInstance() {}
    virtual void hookRefresh() {}
    virtual void setHook(void*) {}
    virtual void setHookRoutines(void*, void*, void*) {}
    virtual void clearNonFiniteWeights();
    virtual void resetDelayLine() {}
    virtual void resetState();
    virtual bool isAxon() const { return false; }
    virtual bool isSynapse() const { return false; }
    virtual void saveCursor() { savedCursor = cursor; }
    virtual void restoreCursor() {
        cursor = savedCursor;
        savedCursor = nullptr;
    }
    virtual void setWeightCount(int count, bool force);
    virtual void stepBack() {
        cursor = (cursor == ringStart) ? ringEnd - sampleWidth : cursor - sampleWidth;
    }
    virtual void fire() {}
    virtual void fireInactive() {}
    virtual void advance() {
        cursor += sampleWidth;
        if (cursor >= ringEnd) cursor = ringStart;
    }
    virtual void perturbWeights();
    virtual void randomizeWeights();
    virtual void publishActivation() {}
    virtual void publishWeights() {}
    virtual void setOutputCount(int count) { outputCount = count; }
    virtual void disconnectInput(Soma*) {}
    virtual void disconnectOutput(Soma*, bool) {}
    virtual void connectInput(Soma*) {}
    virtual void setOrdinal(int value) {
        ordinal = value;
        publishActivation();
    }
    virtual void connectOutput(Soma*) {}
    virtual void setElementCount(int count) { elementCount = count; }
    virtual void setTaps(int count) { taps = count; }
    // Tells the component that its weights were written; anything derived from them (a
    // transposed copy) is rebuilt before it is used again. Whoever writes weights calls it.
    virtual void weightsChanged() {}

    // Pointer to element i of the current sample; no bounds check.
    double* elementAt(int i) { return cursor + i; }
    int outputCountOf() const { return outputCount; }
    int elementCountOf() const { return elementCount; }
    // Makes this component's ring a view into source's ring, delay samples back.
    void viewRing(Soma* source, int delay);
    // Frees owned weights (both counts 0) and the owned ring.
    void releaseWeights();

    // ring: (taps + 1) samples of sampleWidth doubles, contiguous
    int sampleWidth = 0;
    double* ringStart = nullptr;
    double* ringEnd = nullptr;
    double* cursor = nullptr;
    double* savedCursor = nullptr;
    int taps = 1;
    bool ownsRing = true;
    Soma* ringSource = nullptr;
    double* weights = nullptr;
    int weightCount = 0;
    int extraWeightCount = 0;
    bool ownsWeights = true;
    int outputCount = 0;
    int elementCount = 0;
    double randomRange = 0.5;
    double randomCenter = 0.0;
    bool weightsFrozen = false;
    Soma* currentTarget = nullptr;
    int ordinal = 0;
    int upstreamOrdinal = 0;
    // Depth given by the control's chain numbering.
    int chainDepth = 0;
    std::vector<Axon*> reachingControls;
};

}  // namespace rnnkit
