/*
 * Turns accumulated gradients into weight changes, either plainly or with momentum. applyUpdate is
 * the way in: it dispatches to the rule's update, which walks the gradient blocks of
 * gradientSource, adds them to the target's weights and zeroes what it has used. Array sizes
 * follow the source through matchGradientSource, and resizing resets step sizes, momenta and
 * remembered changes. Accumulators are added, not subtracted, so they hold the downhill direction.
 */
#include "learning/learning_rule.h"

#include <algorithm>

#include "engine/control.h"
#include "engine/soma.h"
#include "engine/weight_file.h"
#include "learning/second_order_search.h"

namespace rnnkit {

namespace {
int fullWeightCount(const Soma* component) {
    return component != nullptr ? component->weightCount + component->extraWeightCount : 0;
}
}  // namespace

void Gradient::release() {
    if (control != nullptr) control->removeLearningRule(this);
}

void Gradient::attachToControl() { control->learningRules.push_back(this); }

// Keeps at least one element, so arrays sized from it are not empty even without a source.
void Gradient::setSize(int n) { size = n < 1 ? 1 : n; }

void Gradient::matchGradientSource() {
    if (gradientSource == nullptr) {
        setSize(0);
        return;
    }
    int full = fullWeightCount(gradientSource);
    // Resizing discards momentum history and individual step sizes, so it is avoided when the
    // count is unchanged.
    if (full != size) setSize(full);
}

void Gradient::setGradientSource(Soma* component) {
    gradientSource = component;
    matchGradientSource();
}

// A source with 12 outputs and a target with 4 elements give 3 blocks. The quotient is 0 when the
// source has fewer outputs than the target has elements, which updateShape rejects.
int Gradient::gradientBlocks() const {
    if (gradientSource == nullptr || weightTarget == nullptr || weightTarget->elementCount == 0) return 1;
    return gradientSource->outputCount / weightTarget->elementCount;
}

void Gradient::applyUpdate(Soma* target) {
    // A hosted search that reads the accumulators across updates owns weights and gradients.
    bool held = control != nullptr && control->search && control->search->holdsLearningRules();
    // A held rule leaves its accumulators in place for the search to read; update would zero them.
    if (!held) update(target);
    if (target != nullptr) target->clearNonFiniteWeights();
}

void Gradient::clearState() {
    if (gradientSource == nullptr || gradientSource->weights == nullptr) return;
    std::fill(gradientSource->weights, gradientSource->weights + fullWeightCount(gradientSource), 0.0);
}

void Gradient::readRecord(WeightFileReader& in, int version) {
    // The arrays must fit the source before readState fills them, since a later resize would wipe
    // what was read.
    matchGradientSource();
    readState(in, version);
}

void Gradient::writeRecord(WeightFileWriter& out) {
    writeState(out);
    out.text("\n");
}

void Step::setSize(int n) {
    Gradient::setSize(n);
    stepCount = perWeightStepSizes ? size : 1;
    stepSizes.assign(static_cast<std::size_t>(stepCount), 0.0);
    // Comes last because stepSizeAt points into stepSizes. Individual step sizes fall back to the
    // shared one here.
    setStepSizeValue(stepSize);
}

void Step::setStepSizeValue(double value) {
    stepSize = value;
    for (int i = 0; i < stepCount; ++i) *stepSizeAt(i) = value;
}

void Step::setPerWeightStepSizes(int flag) {
    perWeightStepSizes = flag;
    // A virtual call: on a Momentum rule it also zeroes previousUpdates.
    setSize(size);
}

double* Step::stepSizeAt(int i) {
    if (stepSizes.empty()) return Gradient::stepSizeAt(i);
    if (perWeightStepSizes && i < stepCount) return &stepSizes[static_cast<std::size_t>(i)];
    return &stepSizes[0];
}

double Step::stepFactor(int k) const {
    double eta = stepSizes.empty() ? stepSize
                 : (perWeightStepSizes && k < stepCount) ? stepSizes[static_cast<std::size_t>(k)]
                                                         : stepSizes[0];
    return eta / static_cast<double>(batchSize);
}

bool Step::updateShape(Soma* target, int& blocks, int& n) const {
    if (target == nullptr || target->weights == nullptr || gradientSource == nullptr ||
        gradientSource->weights == nullptr)
        return false;
    n = fullWeightCount(target);
    blocks = gradientBlocks();
    // Rejecting 0 here protects the division by n below and the division by the block count in
    // update.
    if (n <= 0 || blocks <= 0) return false;
    // Never walk past the accumulators, whatever shapes a file left behind.
    blocks = std::min(blocks, fullWeightCount(gradientSource) / n);
    return blocks > 0;
}

void Step::update(Soma* target) {
    int blocks = 0;
    int n = 0;
    if (!updateShape(target, blocks, n)) return;
    double* w = target->weights;
    double* g = gradientSource->weights;
    // Decay is split over the blocks and not scaled by the step size: 0.01 over 2 blocks takes
    // 0.005 per block, about 0.01 in all.
    double d = decay / static_cast<double>(gradientBlocks());
    double shared = stepFactor(0);
    for (int b = 0; b < blocks; ++b) {
        double* gb = g + static_cast<long>(b) * n;
        for (int k = 0; k < n; ++k) {
            double c = perWeightStepSizes ? stepFactor(k) : shared;
            if (decayEnabled) w[k] = w[k] + (c * gb[k] - d * w[k]);
            else w[k] = w[k] + c * gb[k];
            gb[k] = 0.0;
        }
    }
}

void Step::clearState() {
    // Undoes changes made to the shared value through stepSizeAt; individual step sizes are kept.
    if (!perWeightStepSizes) setStepSizeValue(stepSize);
    Gradient::clearState();
}

void Momentum::setSize(int n) {
    Step::setSize(n);
    previousUpdates.assign(static_cast<std::size_t>(size), 0.0);
    momentumCount = perWeightMomentum ? size : 1;
    momenta.assign(static_cast<std::size_t>(momentumCount), 0.0);
    setMomentumValue(momentum);
}

void Momentum::setMomentumValue(double value) {
    momentum = value;
    std::fill(momenta.begin(), momenta.end(), value);
}

void Momentum::update(Soma* target) {
    int blocks = 0;
    int n = 0;
    if (!updateShape(target, blocks, n)) return;
    // Each block has its own remembered changes, so the blocks may not exceed what previousUpdates
    // covers.
    blocks = std::min<int>(blocks, static_cast<int>(previousUpdates.size()) / n);
    double* w = target->weights;
    double* g = gradientSource->weights;
    double d = decay / static_cast<double>(gradientBlocks());
    double shared = stepFactor(0);
    double sharedMomentum = momenta.empty() ? momentum : momenta[0];
    for (int b = 0; b < blocks; ++b) {
        double* gb = g + static_cast<long>(b) * n;
        double* previous = previousUpdates.data() + static_cast<long>(b) * n;
        for (int k = 0; k < n; ++k) {
            double c = perWeightStepSizes ? stepFactor(k) : shared;
            double mu = (perWeightMomentum && k < momentumCount) ? momenta[static_cast<std::size_t>(k)] : sharedMomentum;
            double h = mu * previous[k] + c * gb[k];
            // Stored before decay, so decay does not feed the momentum. With mu 0.5, a previous
            // change of 0.4 and a gradient term of 0.1, h is 0.3.
            previous[k] = h;
            if (decayEnabled) w[k] = w[k] + (h - d * w[k]);
            else w[k] = w[k] + h;
            gb[k] = 0.0;
        }
    }
}

void Momentum::clearState() {
    std::fill(previousUpdates.begin(), previousUpdates.end(), 0.0);
    setMomentumValue(momentum);
    Step::clearState();
}

void Momentum::writeState(WeightFileWriter& out) {
    out.integer(fullWeightCount(gradientSource));
    out.text(" ");
    for (double value : previousUpdates) {
        out.real(value);
        out.text(" ");
    }
    out.text("\n");
}

void Momentum::readState(WeightFileReader& in, int version) {
    if (version <= 123) return;
    int count = 0;
    if (!in.readInt(count)) return;
    int kept = std::min(fullWeightCount(gradientSource), static_cast<int>(previousUpdates.size()));
    double dropped = 0.0;
    // Reads on past kept so that the stream moves beyond the stored values: with 8 stored and 6
    // kept, the last two go to dropped. A shorter record leaves the remaining entries unchanged.
    for (int i = 0; i < count; ++i) {
        if (!in.readDouble(i < kept ? previousUpdates[static_cast<std::size_t>(i)] : dropped)) break;
    }
}

}  // namespace rnnkit
