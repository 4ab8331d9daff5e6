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
    outputCount = elementCount = std::max(twin->elementCount, 1);
    rows = twin->rows;
    cols = twin->cols;
    allocate();
}

void BackBiasAxon::allocate() {
    setWeightCount(outputCount, false);
    BackAxon::allocate();
}

void BackBiasAxon::activate() { addInto(weights, cursor, elementCount); }

void BackLinearAxon::activate() { backLinear(cursor, weights, twin->getBeta(), elementCount); }

void BackTanhAxon::activate() {
    backTanh(cursor, weights, twin->cursor, twin->getBeta(), derivativeOffset, std::min(elementCount, twin->sampleWidth));
}

}  // namespace rnnkit
