#include "backprop/back_synapse.h"

#include <algorithm>

#include "engine/kernels.h"

namespace rnnkit {

void BackSynapse::advance() {
    if (stepTwin) twin->stepBack();
    Soma::advance();
}

void BackSynapse::randomizeWeights() {
    // Draw as if randomizing, so the shared generator advances, then start from zero.
    Synapse::randomizeWeights();
    if (weights != nullptr) std::fill(weights, weights + weightCount + extraWeightCount, 0.0);
}

void BackFullSynapse::allocateWeights() {
    setWeightCount(outputCount * elementCount, false);
    hookRefresh();
}

void BackFullSynapse::propagate() {
    if (targetAxon == nullptr || twin == nullptr) return;
    // The twin maps k inputs to m outputs; this synapse reads m errors and feeds k.
    int m = elementCount;
    int k = outputCount;
    if (twin->weightCount != m * k || weightCount != m * k || twin->elementCount < k) return;
    backPropagateFull(twin->weights, cursor, targetAxon->cursor, weights, twin->cursor, m, k);
}

}  // namespace rnnkit
