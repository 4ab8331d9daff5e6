/*
 * Trains the weights by scaled conjugate gradient steps, spread over callbacks instead of run in a
 * loop of its own. epochEnded judges the last trial, picks a direction and shifts the weights a
 * tiny distance along it; passEnded turns the gradient measured there into a curvature and moves
 * to the real trial point; afterUpdate costs that point, and the next epochEnded accepts or
 * rejects it. trialPending and trialMoved enforce this order, and stepOrigin holds the weights
 * both moves start from. The gradient accumulators hold the downhill direction, so a positive
 * entry asks for a larger weight.
 */
#include "learning/conjugate_gradient_search.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "backprop/criterion.h"
#include "engine/control.h"
#include "engine/random_generator.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"

namespace rnnkit {

namespace {

// Above this damping epochEnded stops judging trials and restarts the search.
constexpr double maxDamping = 1.0e6;

int fullWeightCount(const Soma* component) {
    return component != nullptr ? component->weightCount + component->extraWeightCount : 0;
}

double euclideanNorm(const std::vector<double>& v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
    return std::sqrt(sum);
}

}  // namespace

// The values carry no names in the file, so readState must list the same members in the same
// order. The vectors are not written.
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

// Also called by epochEnded to restart: it resets the scalars and leaves the vectors to
// requestReset. It clears success and started, so a restart must set them after this call.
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

// Zero means there is no usable index or the vectors do not match it, as before prepare. It turns
// the loops over weights into no-ops instead of letting them run past a vector.
int ConjugateGradientSearch::servedWeights() const {
    if (control == nullptr || control->indexBlocks < 1) return 0;
    int n = control->indexColumns;
    if (n <= 0 || static_cast<std::size_t>(n) != direction.size() ||
        control->weightOwner.size() != static_cast<std::size_t>(n))
        return 0;
    return n;
}

ConjugateGradientSearch::WeightSlot ConjugateGradientSearch::slotAt(int i) const {
    WeightSlot slot;
    const Gradient* rule = control->weightOwner[static_cast<std::size_t>(i)];
    if (rule == nullptr) return slot;
    Soma* target = rule->weightTarget;
    Soma* source = rule->gradientSource;
    int n = fullWeightCount(target);
    // j is the position in the target's weights and the offset within each gradient block. With 6
    // target weights, two blocks and j = 4, the gradient entries are 4 and 10.
    int j = control->weightIndexAt(0, i);
    if (target != nullptr && target->weights != nullptr && j >= 0 && j < n) slot.weight = target->weights + j;
    if (source != nullptr && source->weights != nullptr && n > 0 && j >= 0 && j < n) {
        // All blocks of the rule, never beyond the accumulators.
        int blocks = std::min(rule->gradientBlocks(), fullWeightCount(source) / n);
        if (blocks > 0) {
            slot.gradient = source->weights + j;
            slot.blocks = blocks;
            slot.stride = n;
        }
    }
    return slot;
}

void ConjugateGradientSearch::weightsWritten() const {
    if (control == nullptr) return;
    for (Gradient* rule : control->learningRules)
        if (rule->weightTarget != nullptr) rule->weightTarget->weightsChanged();
}

Criterion* ConjugateGradientSearch::criterion() const {
    return control != nullptr && !control->criteria.empty() ? control->criteria.front() : nullptr;
}

double ConjugateGradientSearch::currentTotalCost() const {
    const Criterion* source = criterion();
    if (source == nullptr) return 0.0;
    return source->trainingCost * static_cast<double>(control->exemplarCount);
}

// The accumulators are left as they are, so clearGradients has to run before the next pass or the
// passes would add up.
void ConjugateGradientSearch::measureGradient() {
    int n = servedWeights();
    double exemplars = static_cast<double>(control != nullptr ? control->exemplarCount : 0);
    for (int i = 0; i < n; ++i) {
        WeightSlot slot = slotAt(i);
        double sum = 0.0;
        for (int b = 0; b < slot.blocks; ++b) sum = sum + slot.gradient[static_cast<std::size_t>(b) * slot.stride];
        meanGradient[static_cast<std::size_t>(i)] = sum / exemplars;
    }
}

void ConjugateGradientSearch::clearGradients() {
    int n = servedWeights();
    for (int i = 0; i < n; ++i) {
        WeightSlot slot = slotAt(i);
        for (int b = 0; b < slot.blocks; ++b) slot.gradient[static_cast<std::size_t>(b) * slot.stride] = 0.0;
    }
}

// Computes from origin, not from the present weights, so the trial move in passEnded replaces the
// small probing shift instead of adding to it.
void ConjugateGradientSearch::moveTo(const std::vector<double>& origin, double t) {
    int n = servedWeights();
    for (int i = 0; i < n; ++i) {
        WeightSlot slot = slotAt(i);
        std::size_t at = static_cast<std::size_t>(i);
        if (slot.weight != nullptr) *slot.weight = origin[at] + t * direction[at];
    }
    weightsWritten();
}

void ConjugateGradientSearch::copyWeightsInto(std::vector<double>& to) {
    int n = servedWeights();
    for (int i = 0; i < n; ++i) {
        WeightSlot slot = slotAt(i);
        to[static_cast<std::size_t>(i)] = slot.weight != nullptr ? *slot.weight : 0.0;
    }
}

void ConjugateGradientSearch::copyWeightsFrom(const std::vector<double>& from) {
    int n = servedWeights();
    for (int i = 0; i < n; ++i)
        if (double* w = slotAt(i).weight) *w = from[static_cast<std::size_t>(i)];
    weightsWritten();
}

void ConjugateGradientSearch::prepare(bool) {
    std::size_t n = control != nullptr ? static_cast<std::size_t>(std::max(control->indexColumns, 0)) : 0;
    if (direction.size() != n) {
        // Fresh zeros must not pass for saved weights.
        bestWeightsTaken = false;
        try {
            for (auto* v : {&bestWeights, &stepOrigin, &meanGradient, &direction, &previousGradient, &curvature})
                v->assign(n, 0.0);
            bufferStatus = 0;
        } catch (const std::bad_alloc&) {
            // Some vectors may have grown before the failure. Emptying all of them keeps their
            // sizes equal and makes servedWeights return 0.
            for (auto* v : {&bestWeights, &stepOrigin, &meanGradient, &direction, &previousGradient, &curvature})
                std::vector<double>().swap(*v);
            bufferStatus = buffersRefused;
        }
    }
    if (bestKept) {
        // Only a copy taken by restoreSaved is put back; a state read from a file carries none.
        if (bestWeightsTaken) copyWeightsFrom(bestWeights);
        bestKept = 0;
        bestWeightsTaken = false;
    }
    // Random draws after a preparation repeat from run to run.
    seedRandomGenerator(1);
}

void ConjugateGradientSearch::requestReset() {
    std::fill(curvature.begin(), curvature.end(), 0.0);
    std::fill(direction.begin(), direction.end(), 0.0);
    std::fill(previousGradient.begin(), previousGradient.end(), 0.0);
}

// Sets the present weights aside and returns to the origin of the current step; the next prepare
// puts the copy back. The copy must come first, since the second call overwrites the weights.
void ConjugateGradientSearch::restoreSaved() {
    copyWeightsInto(bestWeights);
    copyWeightsFrom(stepOrigin);
    bestKept = 1;
    bestWeightsTaken = true;
}

void ConjugateGradientSearch::passEnded(int) {
    if (started && !paused) {
        const int n = servedWeights();
        totalCost = currentTotalCost();
        // After a rejected trial the direction and origin are unchanged, so curvature and delta
        // from the earlier pass still hold and the new gradient is not used.
        if (success) {
            delta = 0.0;
            measureGradient();
            for (int i = 0; i < n; ++i) {
                std::size_t at = static_cast<std::size_t>(i);
                // Finite difference of the gradient along the direction. Entries of 0.5 at the
                // origin and 0.4 after a shift with sigmaK = 0.05 give 2.
                curvature[at] = (previousGradient[at] - meanGradient[at]) / sigmaK;
                delta = delta + direction[at] * curvature[at];
            }
        }
        double norm = euclideanNorm(direction, n);
        double lengthSquared = norm * norm;
        mu = 0.0;
        // After a rejected trial curvature and delta already contain raisedDamping, so just the
        // difference is added: going from 0.04 to 0.16 adds 0.12. After an accepted one
        // raisedDamping is 0 and the full damping goes in.
        double scaleDifference = damping - raisedDamping;
        for (int i = 0; i < n; ++i) {
            std::size_t at = static_cast<std::size_t>(i);
            curvature[at] = curvature[at] + scaleDifference * direction[at];
            mu = mu + direction[at] * previousGradient[at];
        }
        delta = delta + scaleDifference * lengthSquared;
        if (delta < 0.0) {
            // Not positive definite along p: raise the scale until it is.
            double factor = damping - (2.0 * delta) / lengthSquared;
            for (int i = 0; i < n; ++i) {
                std::size_t at = static_cast<std::size_t>(i);
                curvature[at] = curvature[at] + factor * direction[at];
            }
            // With damping 0.01, squared length 4 and delta -0.4, factor is 0.21, raisedDamping
            // 0.22 and delta becomes 0.44. The new delta uses the old damping, so damping is
            // replaced last.
            raisedDamping = 2.0 * (damping - delta / lengthSquared);
            delta = lengthSquared * damping - delta;
            damping = raisedDamping;
        }
        // Minimum of the quadratic model along the direction: slope over damped curvature.
        stepLength = mu / delta;
        moveTo(stepOrigin, stepLength);
        trialMoved = 1;
    }
    clearGradients();
    trialPending = 1;
    paused = 0;
}

void ConjugateGradientSearch::afterUpdate() {
    if (!trialMoved) return;
    if (Criterion* source = criterion()) {
        source->computeEpochCost(0, 0);
        double trialCost = source->trainingCost * static_cast<double>(control->exemplarCount);
        // Gives an unusable cost the same huge value that attach puts in iterateCost, so it ranks
        // as no improvement on an ordinary cost.
        if (trialCost < 0.0 || std::isnan(trialCost)) trialCost = 1.0e10;
        if (iterateCost <= trialCost) source->setReportBest();
    }
    trialMoved = 0;
}

void ConjugateGradientSearch::epochEnded() {
    if (control == nullptr || !control->learning || !trialPending) return;
    if (!paused) {
        const int n = servedWeights();
        epochAtStep = control->epoch;
        double cost = currentTotalCost();
        totalCost = cost;
        if (!started) {
            attach(control);
            requestReset();
            success = 1;
            started = 1;
            restartPeriod = 0;
            measureGradient();
            cost = currentTotalCost();
            totalCost = cost;
            for (int i = 0; i < n; ++i) {
                std::size_t at = static_cast<std::size_t>(i);
                restartPeriod += 1;
                direction[at] = meanGradient[at];
                previousGradient[at] = meanGradient[at];
            }
        } else if (damping <= maxDamping) {
            double slope = 0.0;
            for (int i = 0; i < n; ++i)
                slope = slope + direction[static_cast<std::size_t>(i)] * previousGradient[static_cast<std::size_t>(i)];
            // Actual over predicted reduction of the cost.
            double comparison = ((2.0 * (iterateCost - cost)) / slope) / stepLength;
            // The model predicts a reduction of half slope times stepLength. Costs 10 and 9 with
            // slope 4 and stepLength 0.5 give 1, full agreement. Below 0 the cost rose, so the
            // weights go back and the direction is kept.
            if (comparison < 0.0) {
                raisedDamping = damping;
                success = 0;
                copyWeightsFrom(stepOrigin);
            } else {
                raisedDamping = 0.0;
                measureGradient();
                // restartPeriod equals the number of served weights: with 500, the direction falls
                // back to the plain gradient when the epoch is a multiple of 500. The test for 0
                // guards the remainder.
                if (restartPeriod == 0 || epochAtStep % restartPeriod == 0) {
                    restartPeriod = 0;
                    for (int i = 0; i < n; ++i) {
                        std::size_t at = static_cast<std::size_t>(i);
                        restartPeriod += 1;
                        direction[at] = meanGradient[at];
                        previousGradient[at] = meanGradient[at];
                    }
                } else {
                    double norm = euclideanNorm(meanGradient, n);
                    double overlap = 0.0;
                    for (int i = 0; i < n; ++i)
                        overlap = overlap + meanGradient[static_cast<std::size_t>(i)] * previousGradient[static_cast<std::size_t>(i)];
                    // Needs the gradient from before the trial, so it is computed before the loop
                    // overwrites previousGradient.
                    double beta = (norm * norm - overlap) / mu;
                    for (int i = 0; i < n; ++i) {
                        std::size_t at = static_cast<std::size_t>(i);
                        direction[at] = beta * direction[at] + meanGradient[at];
                        previousGradient[at] = meanGradient[at];
                    }
                }
                if (comparison >= 0.75) damping = damping * 0.5;
                success = 1;
            }
            // Applies to rejected trials too. Between 0.25 and 0.75 the damping stays as it is.
            if (comparison < 0.25) damping = damping * 4.0;
        } else {
            // The scale ran away: start over along a fixed ramp from slightly jittered weights.
            attach(control);
            requestReset();
            success = 1;
            started = 1;
            restartPeriod = 0;
            cost = currentTotalCost();
            totalCost = cost;
            for (int i = 0; i < n; ++i) {
                std::size_t at = static_cast<std::size_t>(i);
                restartPeriod += 1;
                direction[at] = 0.01 * restartPeriod;
                previousGradient[at] = direction[at];
                if (double* w = slotAt(i).weight) {
                    // A draw of 32767 turns a weight of 2.0 into 2.01 and a draw of 0 into 1.99; a
                    // weight of 0 stays 0.
                    double u = static_cast<double>(drawRandom());
                    *w = *w + ((u / 32767.0 - 0.5) * *w) * 0.01;
                }
            }
        }
        if (success) {
            double norm = euclideanNorm(direction, n);
            if (norm == 0.0) {
                // A zero mean gradient gives no direction: the step scale would be infinite.
                // Take no step and measure afresh at the next epoch.
                started = 0;
                clearGradients();
                trialPending = 0;
                return;
            }
            // Dividing by the length gives the shift a length of sigma whatever the size of the
            // direction: norm 2 gives 5e-5 for a sigma of 1e-4.
            sigmaK = sigma / norm;
            iterateCost = cost;
        }
        // The origin must be recorded before the shift, because passEnded moves from it.
        copyWeightsInto(stepOrigin);
        moveTo(stepOrigin, sigmaK);
    }
    clearGradients();
    trialPending = 0;
}

}  // namespace rnnkit
