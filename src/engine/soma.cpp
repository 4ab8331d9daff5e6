/*
 * Manages the storage that axons and synapses share: a weight array and a ring of activation
 * samples, which a component either owns or, for the ring, views inside another component's
 * memory. Sizing the weights fills them and then calls weightsChanged and publishWeights, the
 * points where subclasses react. A view copies its source's ring pointers, so it goes stale when
 * the source gets another ring, and resetState tests for that. Records hold the weights first and
 * the subclass state after them, and reading relies on the counts the component already has.
 */
#include "engine/soma.h"

#include <algorithm>
#include <cmath>

#include "engine/random_generator.h"
#include "engine/weight_file.h"

namespace rnnkit {

Soma::~Soma() { releaseWeights(); }

void Soma::attachToControl() {
    reachingControls.clear();
    ordinal = 0;
    upstreamOrdinal = 0;
}

// Clears the pointers after freeing, so release() followed by the destructor deletes nothing
// twice. Subclasses hear of it through publishWeights only if there were weights to drop.
void Soma::releaseWeights() {
    if (ownsWeights) delete[] weights;
    if (weights != nullptr || weightCount != 0) {
        weights = nullptr;
        weightCount = 0;
        extraWeightCount = 0;
        publishWeights();
    }
    // A view's ring belongs to its source, so there only the pointers are dropped.
    if (ownsRing) delete[] ringStart;
    ringStart = ringEnd = cursor = savedCursor = nullptr;
    ringSource = nullptr;
}

void Soma::release() { releaseWeights(); }

// Without force an unchanged count returns early and keeps the present weights, which lets
// synapses call this on every reconnect. Otherwise the old values are discarded.
void Soma::setWeightCount(int count, bool force) {
    if (!force && count == weightCount) return;
    // With count 6 and 2 extra weights this gives 8; with none it still gives 1, so weights is
    // non-null afterwards.
    int total = std::max(count + extraWeightCount, 1);
    double* fresh = new double[static_cast<std::size_t>(total)]();
    if (ownsWeights) delete[] weights;
    weightCount = count;
    weights = fresh;
    ownsWeights = true;
    randomizeWeights();
    // Needed here too: with weightsFrozen set, randomizeWeights returns before its own
    // notification and the new array keeps its zeros.
    weightsChanged();
    publishWeights();
}

void Soma::randomizeWeights() {
    if (weightsFrozen || weights == nullptr) return;
    int total = weightCount + extraWeightCount;
    for (int i = 0; i < total; ++i) weights[i] = uniformWeight(drawRandom(), randomRange, randomCenter);
    weightsChanged();
}

// Passes each weight's present value where randomizeWeights passes randomCenter; the extra weights
// stay as they are.
void Soma::perturbWeights() {
    if (weights == nullptr) return;
    for (int i = 0; i < weightCount; ++i) weights[i] = uniformWeight(drawRandom(), randomRange, weights[i]);
    weightsChanged();
}

void Soma::clearNonFiniteWeights() {
    if (weights == nullptr) return;
    int total = weightCount + extraWeightCount;
    for (int i = 0; i < total; ++i)
        if (!std::isfinite(weights[i])) weights[i] = 0.0;
    weightsChanged();
}

void Soma::viewRing(Soma* source, int delay) {
    if (source == nullptr) {
        sampleWidth = 0;
        ringStart = cursor = ringEnd = nullptr;
        ringSource = nullptr;
        return;
    }
    // Deepen the source before copying its pointers, as setTaps may change the ring. A delay of 2
    // asks for 3 taps.
    if (source->taps < delay + 1) source->setTaps(delay + 1);
    if (ownsRing) delete[] ringStart;
    setElementCount(source->elementCount);
    sampleWidth = source->sampleWidth;
    ringStart = source->ringStart;
    cursor = source->cursor;
    ringEnd = source->ringEnd;
    ownsRing = false;
    // The qualified call bypasses overrides and moves just this cursor. In a ring of three samples
    // of width 4, one step back from the start wraps to offset 8.
    for (int i = 0; i < delay; ++i) Soma::stepBack();
    ringSource = source;
    publishActivation();
}

void Soma::resetState() {
    // When the source's ring has changed since the view was made, the old pointers may refer to
    // freed memory, so the view is renewed before anything is written. The loop then clears the
    // whole ring, which for a view is the source's own samples.
    if (ringSource != nullptr && (ringSource->ringStart != ringStart || ringSource->ringEnd != ringEnd)) reconnect();
    for (double* p = ringStart; p != nullptr && p < ringEnd; ++p) *p = 0.0;
    publishActivation();
}

void Soma::writeRecord(WeightFileWriter& out, bool blankLine) {
    int total = weightCount + extraWeightCount;
    out.integer(total);
    out.text(" ");
    for (int i = 0; i < total; ++i) {
        out.real(weights[i]);
        out.text(" ");
    }
    out.text("\n");
    writeState(out);
    if (blankLine) out.text("\n");
}

void Soma::readRecord(WeightFileReader& in, int version) {
    int ignoredCount = 0;
    // The stored count is read just to get past it. The current counts decide how many weights
    // follow, so the component must be connected to its full size first.
    in.readInt(ignoredCount);
    int total = weightCount + extraWeightCount;
    for (int i = 0; i < total && weights != nullptr; ++i) in.readDouble(weights[i]);
    weightsChanged();
    readState(in, version);
}

}  // namespace rnnkit
