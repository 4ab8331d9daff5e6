#include "learning/levenberg_marquardt_search.h"

#include "engine/control.h"
#include "engine/weight_file.h"

namespace rnnkit {

void LevenbergMarquardtSearch::writeState(WeightFileWriter& out, int) const {
    LevenbergMarquardtState written = state;
    written.started = started;
    written.paused = paused;
    written.trialPending = trialPending;
    if (!buffersAllocated) written.matrixOrder = written.blockRows = 0;
    written.write(out);
}

// INTERIM: the search itself is being written; these keep the build whole meanwhile.
void LevenbergMarquardtSearch::afterBackward() {}
void LevenbergMarquardtSearch::restoreSaved() {}
void LevenbergMarquardtSearch::releaseBuffers() {}
void LevenbergMarquardtSearch::attach(StaticControl* owner) { control = owner; }
void LevenbergMarquardtSearch::prepare(bool) {}
void LevenbergMarquardtSearch::update() { paused = 0; }
void LevenbergMarquardtSearch::adoptState(const LevenbergMarquardtState&) {}
void LevenbergMarquardtSearch::swapWeights() {}
void LevenbergMarquardtSearch::allocateBuffers() {}

}  // namespace rnnkit
