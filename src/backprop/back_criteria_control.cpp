#include "backprop/back_criteria_control.h"

#include <algorithm>
#include <vector>

#include "backprop/back_synapse.h"
#include "engine/control.h"

namespace rnnkit {

void BackCriteriaControl::release() {
    if (control != nullptr) control->removeBackCriteriaControl(this);
    BackAxon::release();
}

void BackCriteriaControl::attachToControl() {
    BackAxon::attachToControl();
    control->backCriteriaControls.push_back(this);
}

namespace {

// Gives every backward axon and synapse reachable from source the same number of per-output
// columns. Synapses are reconnected after their axons so they take the new widths.
void layOutColumns(BackAxon* source, int columns) {
    std::vector<Soma*> reached{source};
    for (std::size_t next = 0; next < reached.size(); ++next) {
        Soma* component = reached[next];
        auto visit = [&reached](Soma* below) {
            if (below != nullptr && std::find(reached.begin(), reached.end(), below) == reached.end())
                reached.push_back(below);
        };
        if (auto* axon = dynamic_cast<BackAxon*>(component)) {
            for (int i = 0; i < axon->downstreamCount; ++i) visit(axon->downstreamList[i]);
        } else if (auto* synapse = dynamic_cast<BackSynapse*>(component)) {
            if (dynamic_cast<BackAxon*>(synapse->targetAxon) != nullptr) visit(synapse->targetAxon);
        }
    }
    bool changed = false;
    for (Soma* component : reached) {
        auto* axon = dynamic_cast<BackAxon*>(component);
        if (axon == nullptr || axon->columns == columns) continue;
        axon->setColumns(columns);
        changed = true;
    }
    for (Soma* component : reached) {
        auto* synapse = dynamic_cast<BackSynapse*>(component);
        if (synapse == nullptr || (synapse->columns == columns && !changed)) continue;
        synapse->columns = columns;
        synapse->reconnect();
    }
}

}  // namespace

void BackCriteriaControl::prepareRun() {
    // Marks the per-output column layout that a Levenberg-Marquardt search reads; with any
    // other gradient method the backward graph keeps its single column.
    setOrdinal(elementCount);
    criterionFed = true;
    for (int i = 0; i < firingCount; ++i)
        if (auto* below = dynamic_cast<BackAxon*>(firingList[i])) below->criterionFed = true;
    Control* backward = control != nullptr ? control->backwardControl : nullptr;
    bool perOutput = backward != nullptr && backward->getGradientMethod() == "LevenbergMarquardt";
    layOutColumns(this, perOutput ? elementCount : 1);
}

void BackCriteriaControl::activate() {
    int n = std::min(elementCount, twin->sampleWidth);
    if (columns == 1) {
        std::copy(twin->cursor, twin->cursor + n, cursor);
        return;
    }
    // Column c carries output c's error alone.
    std::fill(cursor, cursor + std::min(elementCount * columns, sampleWidth), 0.0);
    for (int c = 0; c < std::min(n, columns); ++c) cursor[c * elementCount + c] = twin->cursor[c];
}

}  // namespace rnnkit
