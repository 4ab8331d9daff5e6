/*
 * Runs the axons of the backward pass: the error in the current sample is scaled by the transfer
 * derivative, added to the gradient kept in weights and handed on, then the forward twin moves one
 * sample into the past. With several columns, samples and gradients are consecutive blocks of
 * elementCount values. The sizes come from the twin, so a changed twin or column count derives
 * them again.
 */
#include "backprop/back_axon.h"

#include <algorithm>

#include "backprop/back_kernels.h"
#include "engine/kernels.h"

namespace rnnkit {

void BackAxon::advance() {
    if (stepTwin) twin->stepBack();
    Axon::advance();
}

void BackAxon::randomizeWeights() {
    // Draw as if randomizing, so the shared generator advances, then start from zero.
    Axon::randomizeWeights();
    if (weights != nullptr) std::fill(weights, weights + weightCount + extraWeightCount, 0.0);
}

void BackAxon::geometryChanged() {
    if (twin == nullptr) return;
    elementCount = std::max(twin->elementCount, 1);
    outputCount = elementCount * columns;
    rows = twin->rows;
    cols = twin->cols;
    allocate();
}

void BackAxon::setColumns(int count) {
    count = std::max(count, 1);
    if (count == columns) return;
    columns = count;
    geometryChanged();
}

void BackAxon::feedDirect() {
    Soma* target = currentTarget;
    addInto(target->cursor, cursor, std::min(elementCount * columns, target->sampleWidth));
}

void BackBiasAxon::allocate() {
    setWeightCount(outputCount, false);
    BackAxon::allocate();
}

void BackBiasAxon::activate() {
    for (int c = 0; c < columns; ++c) addInto(weights + c * elementCount, cursor + c * elementCount, elementCount);
}

void BackLinearAxon::activate() {
    for (int c = 0; c < columns; ++c)
        backLinear(cursor + c * elementCount, weights + c * elementCount, twin->getBeta(), elementCount);
}

// The twin holds one output sample, so the columns share its slopes: with 3 elements and 2
// columns, errors 3 to 5 reuse outputs 0 to 2.
void BackTanhAxon::activate() {
    int n = std::min(elementCount, twin->sampleWidth);
    for (int c = 0; c < columns; ++c)
        backTanh(cursor + c * elementCount, weights + c * elementCount, twin->cursor, twin->getBeta(), derivativeOffset, n);
}

}  // namespace rnnkit
