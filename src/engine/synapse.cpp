/*
 * Carries activations from an input axon to an output axon. The synapse's cursor points into the
 * input axon's ring, taps samples back, and each step adds into the output axon's current sample
 * before that axon fires. The ends may be connected in either order, since weights are allocated
 * once both are known. FullSynapse multiplies by its weights, normally through a transposed copy
 * that is rebuilt on the first step after the weights changed.
 */
#include "engine/synapse.h"

#include <algorithm>

#include "engine/control.h"
#include "engine/kernels.h"
#include "engine/weight_file.h"

namespace rnnkit {

void Synapse::release() {
    sourceAxon = nullptr;
    targetAxon = nullptr;
    // Drops the view first, so Soma::release finds no ring pointer that belongs to the axon.
    viewRing(nullptr, 0);
    if (control != nullptr) control->removeSynapse(this);
    Soma::release();
}

void Synapse::attachToControl() {
    Soma::attachToControl();
    // control must be set before this call, as it is used without a check.
    control->synapses.push_back(this);
}

void Synapse::connectInput(Soma* axon) {
    sourceAxon = static_cast<Axon*>(axon);
    // For a synapse taps is the delay of its view, not the depth of a ring of its own.
    viewRing(axon, taps);
    if (taps != 0 && axon != nullptr) axon->disconnectOutput(this, false);
    if (sourceAxon != nullptr && targetAxon != nullptr) allocateWeights();
}

void Synapse::connectOutput(Soma* axon) {
    targetAxon = static_cast<Axon*>(axon);
    currentTarget = axon;
    outputCount = axon != nullptr ? axon->outputCount : 0;
    if (sourceAxon != nullptr && targetAxon != nullptr) allocateWeights();
}

void Synapse::disconnectInput(Soma*) {
    sourceAxon = nullptr;
    sampleWidth = 0;
    elementCount = 0;
    // Cleared before releaseWeights, since this memory belongs to the input axon. The weights are
    // freed as well, so connecting again starts with new ones.
    ringStart = ringEnd = cursor = nullptr;
    ringSource = nullptr;
    publishActivation();
    releaseWeights();
}

void Synapse::disconnectOutput(Soma*, bool) {
    currentTarget = nullptr;
    targetAxon = nullptr;
    outputCount = 0;
    releaseWeights();
}

void Synapse::setTaps(int count) {
    taps = count;
    // Connecting again moves the view to the new delay; the weights survive if their count is the
    // same.
    if (sourceAxon != nullptr) connectInput(sourceAxon);
}

void Synapse::reconnect() {
    // Every run starts here; whatever wrote the weights since, derived copies are renewed.
    weightsChanged();
    // Either axon may have been resized since the last run, so sizes and view are taken afresh;
    // allocateWeights keeps the weights when their count still fits.
    outputCount = targetAxon != nullptr ? targetAxon->outputCount : 0;
    viewRing(sourceAxon, taps);
    if (sourceAxon != nullptr && taps != 0) sourceAxon->disconnectOutput(this, false);
    if (sourceAxon != nullptr && targetAxon != nullptr) allocateWeights();
}

void Synapse::fire() {
    // The order matters: the sample is read before the cursor moves on, and the target fires after
    // this contribution has reached its current sample.
    propagate();
    advance();
    if (currentTarget != nullptr) currentTarget->fire();
}

void Synapse::fireInactive() {
    if (targetAxon != nullptr) targetAxon->fireInactive();
}

void Synapse::propagate() {
    if (targetAxon == nullptr) return;
    // With 3 inputs and 5 outputs just the first 3 outputs receive anything.
    addInto(targetAxon->cursor, cursor, std::min(elementCount, outputCount));
}

void Synapse::writeState(WeightFileWriter& out) {
    // Without a delay the view shows the axon's current sample, so there is nothing to store. With
    // one, the delayed sample follows its element count.
    if (taps == 0) return;
    out.integer(elementCount);
    out.text(" ");
    for (int i = 0; i < elementCount; ++i) {
        out.real(cursor[i]);
        out.text(" ");
    }
    out.text("\n");
}

void Synapse::readState(WeightFileReader& in, int version) {
    // Must mirror writeState: a delayed synapse reads its extra line from version 124 on, and for
    // 123 nothing is consumed.
    if (version < 124 || taps == 0) return;
    int count = 0;
    if (!in.readInt(count)) return;
    double dropped = 0.0;
    for (int i = 0; i < count; ++i) {
        // Values beyond the input width are read and dropped.
        if (!in.readDouble(i < elementCount ? cursor[i] : dropped)) break;
    }
}

void FullSynapse::allocateWeights() {
    setWeightCount(outputCount * elementCount, false);
    // Sized here so that no step ever allocates.
    transposed.resize(static_cast<std::size_t>(transposedStride(outputCount)) * static_cast<std::size_t>(std::max(elementCount, 0)));
    // Cleared even if setWeightCount kept the weights: six weights may have gone from 2 by 3 to 3
    // by 2, which changes the layout of the copy.
    transposedCurrent = false;
    hookRefresh();
}

void FullSynapse::propagate() {
    // Skips the step while the weights do not match the current sizes, which would otherwise index
    // past the array.
    if (targetAxon == nullptr || weightCount != outputCount * elementCount) return;
    if (literalOrder()) {
        propagateFull(weights, cursor, targetAxon->cursor, outputCount, elementCount);
        return;
    }
    std::size_t size = static_cast<std::size_t>(transposedStride(outputCount)) * static_cast<std::size_t>(elementCount);
    // Rebuilding here rather than on each weight change means that many writes between two steps
    // cost one transposition.
    if (!transposedCurrent) {
        if (transposed.size() < size) transposed.resize(size);
        transposeWeights(weights, transposed.data(), outputCount, elementCount);
        transposedCurrent = true;
    }
    propagateTransposed(transposed.data(), cursor, targetAxon->cursor, outputCount, elementCount);
}

}  // namespace rnnkit
