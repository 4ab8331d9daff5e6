#include "backprop/back_criteria_control.h"

#include <algorithm>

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

void BackCriteriaControl::prepareRun() {
    // Marks the per-output column layout that a Levenberg-Marquardt search reads; with any
    // other gradient method the marks have no effect.
    setOrdinal(elementCount);
    criterionFed = true;
    for (int i = 0; i < firingCount; ++i)
        if (auto* below = dynamic_cast<BackAxon*>(firingList[i])) below->criterionFed = true;
}

void BackCriteriaControl::activate() {
    std::copy(twin->cursor, twin->cursor + std::min(elementCount, twin->sampleWidth), cursor);
}

}  // namespace rnnkit
