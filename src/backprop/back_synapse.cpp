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
    if (targetAxon == nullptr || twin == nullptr || columns < 1) return;
    // The twin maps k inputs to m outputs; this synapse reads m errors and feeds k, per column.
    int m = elementCount;
    int k = outputCount / columns;
    if (twin->weightCount != m * k || weightCount != m * k * columns || twin->elementCount < k) return;
    if (columns > 1 && (outputCount != k * columns || sampleWidth < m * columns || targetAxon->sampleWidth < k * columns))
        return;
    for (int c = 0; c < columns; ++c)
        backPropagateFull(twin->weights, cursor + c * m, targetAxon->cursor + c * k, weights + c * m * k, twin->cursor, m, k);
}

}  // namespace rnnkit
