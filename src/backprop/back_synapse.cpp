/*
 * Carries errors through the twin's weights into the target axon and accumulates the weight
 * gradient as products of error and input. During a sweep propagate passes the error on at once
 * but stores copies of the factors, and addDeferredProducts adds their products in batches, when
 * maxDeferredSteps are held or the sweep ends. The gradient in weights is therefore complete only
 * after endBackwardSweep.
 */
#include "backprop/back_synapse.h"

#include <algorithm>
#include <vector>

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
    // Sized here so that no backward step allocates.
    std::size_t steps = maxDeferredSteps;
    // Errors need elementCount values per column for each step, inputs only one set per step,
    // because the columns share the twin's input sample.
    deferredErrors.resize(steps * static_cast<std::size_t>(std::max(elementCount, 0)) * static_cast<std::size_t>(columns));
    deferredInputs.resize(steps * static_cast<std::size_t>(std::max(outputCount / std::max(columns, 1), 0)));
    hookRefresh();
}

void BackFullSynapse::beginBackwardSweep() {
    BackSynapse::beginBackwardSweep();
    deferring = true;
    deferredSteps = 0;
}

void BackFullSynapse::endBackwardSweep() {
    addDeferredProducts();
    deferring = false;
    BackSynapse::endBackwardSweep();
}

void BackFullSynapse::addDeferredProducts() {
    if (deferredSteps == 0) return;
    int m = elementCount;
    int k = outputCount / columns;
    // One step's errors lie column after column, so column c starts at c * m and its next step is
    // m * columns further on: with m 2 and 3 columns, column 1 starts at 2, then 8.
    for (int c = 0; c < columns; ++c)
        accumulateOuterProducts(weights + static_cast<long>(c) * m * k, deferredErrors.data() + static_cast<long>(c) * m,
                                m * columns, deferredInputs.data(), k, deferredSteps, m, k);
    deferredSteps = 0;
}

void BackFullSynapse::propagate() {
    if (targetAxon == nullptr || twin == nullptr || columns < 1) return;
    // The twin maps k inputs to m outputs; this synapse reads m errors and feeds k, per column.
    int m = elementCount;
    int k = outputCount / columns;
    if (twin->weightCount != m * k || weightCount != m * k * columns || twin->elementCount < k) return;
    if (columns > 1 && (outputCount != k * columns || sampleWidth < m * columns || targetAxon->sampleWidth < k * columns))
        return;
    if (literalOrder()) {
        // Products still held belong to earlier steps, so they go in first to keep the sum in step
        // order.
        addDeferredProducts();
        for (int c = 0; c < columns; ++c)
            backPropagateFull(twin->weights, cursor + c * m, targetAxon->cursor + c * k, weights + c * m * k, twin->cursor,
                              m, k);
        return;
    }
    for (int c = 0; c < columns; ++c) backPropagateError(twin->weights, cursor + c * m, targetAxon->cursor + c * k, m, k);
    std::size_t errorCount = static_cast<std::size_t>(m) * static_cast<std::size_t>(columns);
    bool fits = deferredErrors.size() >= maxDeferredSteps * errorCount &&
                deferredInputs.size() >= maxDeferredSteps * static_cast<std::size_t>(k);
    // Outside a sweep, or when the buffers were sized for fewer columns, this step's product is
    // added directly as a batch of one.
    if (!deferring || !fits) {
        for (int c = 0; c < columns; ++c)
            accumulateOuterProducts(weights + static_cast<long>(c) * m * k, cursor + c * m, m, twin->cursor, k, 1, m, k);
        return;
    }
    // The error samples are cleared as the sweep moves on, so the values are kept, not pointers.
    std::copy(cursor, cursor + errorCount, deferredErrors.begin() + static_cast<long>(deferredSteps * errorCount));
    std::copy(twin->cursor, twin->cursor + k, deferredInputs.begin() + static_cast<long>(deferredSteps) * k);
    // Emptying the buffers as soon as the last slot fills leaves room for the next step's copies.
    if (++deferredSteps == maxDeferredSteps) addDeferredProducts();
}

}  // namespace rnnkit
