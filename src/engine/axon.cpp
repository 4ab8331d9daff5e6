/*
 * Runs a layer through one step: count the tokens from upstream, transform the summed input in
 * place, pass it on and move along the sample ring. fire and fireInactive both lead to
 * completeStep, which runs activate, the outputs and advance in that order, since the outputs read
 * the sample at cursor. Shape and tap changes go through the virtual allocate, which builds a new
 * ring and has the control reconnect its synapses, so pointers into the old ring must not be kept
 * across them.
 */
#include "engine/axon.h"

#include <algorithm>
#include <cstdio>

#include "engine/control.h"
#include "engine/kernels.h"
#include "engine/weight_file.h"

namespace rnnkit {

void Axon::release() {
    if (control != nullptr) control->removeAxon(this);
    Soma::release();
}

void Axon::attachToControl() {
    Soma::attachToControl();
    control->axons.push_back(this);
    geometryChanged();
}

void Axon::setRows(int count) {
    // An equal count still goes on while nothing is allocated, so the first call builds the ring.
    if (count == rows && allocated) return;
    rows = std::max(count, 1);
    setOutputCount(rows * cols);
    geometryChanged();
}

void Axon::setCols(int count) {
    if (count == cols && allocated) return;
    cols = std::max(count, 1);
    setOutputCount(rows * cols);
    geometryChanged();
}

void Axon::setOutputCount(int count) {
    if (count == 0) return;
    outputCount = elementCount = count;
    allocate();
}

void Axon::setTaps(int count) {
    if (count == taps) return;
    taps = count;
    allocate();
}

// The ring holds taps + 1 samples: taps 2 and width 3 give 9 doubles. cursor starts at the first
// slot, so the sample one step back is the last slot, elements 6 to 8 here.
void Axon::allocate() {
    allocated = true;
    double* oldStart = ringStart;
    double* oldEnd = ringEnd;
    int oldWidth = sampleWidth;
    bool ownedOld = ownsRing;
    int width = std::max(std::max(outputCount, elementCount), 1);
    std::size_t size = static_cast<std::size_t>(std::max(taps, 0) + 1) * static_cast<std::size_t>(width);
    double* fresh = new double[size]();
    sampleWidth = width;
    ringSource = nullptr;
    ringStart = cursor = fresh;
    ringEnd = fresh + size;
    savedCursor = nullptr;
    if (oldStart != nullptr) {
        // Keep the sample one step before the cursor when the shape allows it.
        if (oldWidth == width) std::copy(oldEnd - width, oldEnd, ringEnd - width);
        if (ownedOld) delete[] oldStart;
    }
    ownsRing = true;
    publishActivation();
    hookRefresh();
    if (control != nullptr) control->reconnectSynapses();
}

// A synapse with taps is listed downstream but not fired from here. Both limits are checked before
// either list changes, so a refused component is in neither.
void Axon::connectOutput(Soma* component) {
    if (component == nullptr) return;
    bool fired = !component->isSynapse() || component->taps == 0;
    // The lists hold 128 entries; a further connection is refused rather than overrun them.
    if (downstreamCount >= maxConnections || (fired && firingCount >= maxConnections)) return;
    if (fired) firingList[firingCount++] = component;
    downstreamList[downstreamCount++] = component;
}

void Axon::disconnectOutput(Soma* component, bool fromBoth) {
    auto removeFirst = [component](Soma** list, int& count) {
        for (int i = 0; i < count; ++i) {
            if (list[i] != component) continue;
            std::copy(list + i + 1, list + count, list + i);
            list[--count] = nullptr;
            return true;
        }
        return false;
    };
    if (removeFirst(firingList, firingCount) && firingCount == 0) currentTarget = nullptr;
    if (fromBoth) removeFirst(downstreamList, downstreamCount);
}

// With a fanIn of 2 the first token only sets pendingData and the second completes the step; with
// a fanIn of 0 each token completes one.
void Axon::fire() {
    ++arrivals;
    if (arrivals < fanIn) {
        pendingData = active != 0;
        return;
    }
    completeStep(true);
}

// An inactive token still counts as an arrival, and the step carries data if an earlier token left
// pendingData set.
void Axon::fireInactive() {
    ++arrivals;
    if (arrivals >= fanIn) completeStep(pendingData);
}

void Axon::completeStep(bool data) {
    // Cleared before the outputs run, so a token that comes back through a loop counts towards the
    // next step.
    arrivals = 0;
    pendingData = false;
    if (active != 0 && data) {
        activate();
        // Last-connected output first; each entry's whole downstream chain runs before the next.
        for (int i = firingCount - 1; i >= 0; --i) {
            Soma* entry = firingList[i];
            currentTarget = entry;
            if (entry->isAxon()) feedDirect();
            entry->fire();
        }
        advance();
        return;
    }
    for (int i = firingCount - 1; i >= 0; --i) {
        currentTarget = firingList[i];
        firingList[i]->fireInactive();
    }
    // A switched-off axon doesn't advance, so input added to its sample is wiped here to keep it
    // from building up.
    if (active == 0) std::fill(cursor, cursor + sampleWidth, 0.0);
}

// An axon wired straight to another adds its sample element by element, without weights, up to the
// smaller of the two sizes.
void Axon::feedDirect() {
    Soma* target = currentTarget;
    addInto(target->cursor, cursor, std::min(elementCount, target->sampleWidth));
}

void Axon::advance() {
    Soma::advance();
    // Upstream axons add into this slot, so it must start at zero.
    std::fill(cursor, cursor + sampleWidth, 0.0);
}

void Axon::resetState() {
    Soma::resetState();
    active = activeDefault;
}

void Axon::writeRecord(WeightFileWriter& out, bool blankLine) {
    out.integer(rows);
    out.text(" ");
    out.integer(cols);
    out.text("\n");
    out.integer(active);
    out.text("\n");
    Soma::writeRecord(out, blankLine);
}

bool axonGeometryInRange(int rows, int cols) {
    if (rows < 1 || rows > 1000000) {
        std::fprintf(stderr, "Number of rows in axon out of range. Read %i, valid range is 1-1000000.", rows);
        return false;
    }
    if (cols < 1 || cols > 1000000) {
        std::fprintf(stderr, "Number of columns in axon out of range. Read %i, valid range is 1-1000000.", cols);
        return false;
    }
    return true;
}

void Axon::readRecord(WeightFileReader& in, int version) {
    int fileRows = rows;
    int fileCols = cols;
    in.readInt(fileRows);
    in.readInt(fileCols);
    // A library must not end its host over a bad file: an out-of-range geometry is reported
    // and the record is not applied.
    if (!axonGeometryInRange(fileRows, fileCols)) return;
    // Resizing comes before Soma reads its part, so the ring and a BiasAxon's weight count already
    // fit the new geometry.
    setRows(fileRows);
    setCols(fileCols);
    if (version >= 224) in.readInt(active);
    Soma::readRecord(in, version);
}

void BiasAxon::allocate() {
    // One weight per output, set first because Axon::allocate ends by publishing the activation
    // and reconnecting synapses.
    setWeightCount(outputCount, false);
    Axon::allocate();
}

void BiasAxon::activate() { addInto(cursor, weights, elementCount); }

void LinearAxon::activate() { linearTransfer(cursor, weights, beta, elementCount); }

void TanhAxon::activate() { tanhTransfer(cursor, weights, beta, elementCount); }

}  // namespace rnnkit
