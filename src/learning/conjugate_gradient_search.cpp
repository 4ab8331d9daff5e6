#include "learning/conjugate_gradient_search.h"

#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/weight_file.h"

namespace rnnkit {

void ConjugateGradientSearch::writeState(WeightFileWriter& out, int) const {
    for (double value : {sigma, damping, raisedDamping, sigmaK, totalCost, delta, iterateCost}) {
        out.real(value);
        out.text("\n");
    }
    for (int value : {trialMoved, success, started, epochAtStep, paused, bestKept, restartPeriod}) {
        out.integer(value);
        out.text("\n");
    }
}

void ConjugateGradientSearch::readState(WeightFileReader& in) {
    for (double* value : {&sigma, &damping, &raisedDamping, &sigmaK, &totalCost, &delta, &iterateCost})
        in.readDouble(*value);
    for (int* value : {&trialMoved, &success, &started, &epochAtStep, &paused, &bestKept, &restartPeriod})
        in.readInt(*value);
}

void ConjugateGradientSearch::attach(StaticControl* owner) {
    control = owner;
    damping = 0.01;
    raisedDamping = 0.0;
    totalCost = 0.0;
    iterateCost = 1.0e10;
    sigma = 1.0e-4;
    sigmaK = stepLength = mu = delta = 0.0;
    success = trialMoved = bestKept = restartPeriod = epochAtStep = 0;
    paused = started = trialPending = 0;
}

// INTERIM: the iteration itself is being written; these keep the build whole meanwhile.
void ConjugateGradientSearch::epochEnded() {}
void ConjugateGradientSearch::restoreSaved() {}
void ConjugateGradientSearch::afterUpdate() {}
void ConjugateGradientSearch::passEnded(int) { paused = 0; }
void ConjugateGradientSearch::prepare(bool) { seedRandomGenerator(1); }
void ConjugateGradientSearch::requestReset() {}

}  // namespace rnnkit
