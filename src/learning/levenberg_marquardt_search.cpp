/*
 * Trains weights by damped Gauss-Newton steps. After a backward pass, afterBackward turns the
 * growth of the accumulated gradients into one Jacobian and adds its J^T J to hessian; update then
 * judges the last step by its cost, keeps or undoes it, solves for the next step and clears the
 * accumulators. Both return early until prepare or adoptState has given the buffers the shape of
 * the control's weight index. Weights and gradients stay in the control's components and are
 * reached through weightAt and gradientAt, while the saved weights, gradients and hessian hold the
 * last accepted point.
 */
#include "learning/levenberg_marquardt_search.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "backprop/back_axon.h"
#include "backprop/criterion.h"
#include "engine/control.h"
#include "engine/weight_file.h"
#include "learning/learning_rule.h"
#include "learning/matrix_toolkit.h"

namespace rnnkit {

namespace {

// Smallest error magnitude used as a divisor in afterBackward; it keeps an output with zero error
// from dividing by zero.
constexpr double errorFloor = 1.0e-80;
// Compared with the Euclidean norm of the summed gradient; at or below it update leaves the
// weights where they are.
constexpr double stepThreshold = 1.0e-11;
constexpr double resetReferenceCost = 9999.9;
constexpr double maxDamping = 1.0e10;

// Bound for indices into a component's weights array. The extra weights count too, so an index
// entry may address them.
int fullWeightCount(const Soma* component) {
    return component != nullptr ? component->weightCount + component->extraWeightCount : 0;
}

// Swapping with an empty temporary gives the memory back at once; clear() would keep the capacity.
void freeVector(std::vector<double>& v) { std::vector<double>().swap(v); }

}  // namespace

LevenbergMarquardtSearch::LevenbergMarquardtSearch() {
    state.initialDamping = 0.01;
    state.damping = 0.01;
    state.referenceCost = resetReferenceCost;
}

// Counts four n x n matrices, three m x n matrices, three n vectors and two tables of n row
// pointers. With 8-byte doubles and pointers, n = 1000 and m = 10 need 4,033,000 values, about 32
// MB, and pass; n = 6000 needs 1.15e9 bytes for the square matrices alone and is refused.
bool LevenbergMarquardtSearch::fitsBudget(long long n, long long m) {
    if (n < 0 || m < 0) return false;
    // In doubles so that no product can wrap.
    double values = 4.0 * static_cast<double>(n) * static_cast<double>(n) +
                    3.0 * static_cast<double>(m) * static_cast<double>(n) + 3.0 * static_cast<double>(n);
    double bytes = values * sizeof(double) + 2.0 * static_cast<double>(n) * sizeof(double*);
    return bytes <= static_cast<double>(maxBufferBytes);
}

// Works on a copy, so the base class flags can be mirrored without touching state. Without buffers
// both sizes are written as 0, even if state still holds others, so that sizes and contents agree.
void LevenbergMarquardtSearch::writeState(WeightFileWriter& out, int) const {
    LevenbergMarquardtState written = state;
    written.started = started;
    written.paused = paused;
    written.trialPending = trialPending;
    if (!buffersAllocated) written.matrixOrder = written.blockRows = 0;
    written.write(out);
}

// The owner's initialDamping does not reach state.damping here; the reset requested here makes the
// next prepare copy it over.
void LevenbergMarquardtSearch::attach(StaticControl* owner) {
    control = owner;
    requestReset();
    if (owner != nullptr) state.initialDamping = owner->initialDamping;
}

// Damping and reference cost survive, but the saved point does not: with pointAccepted false, the
// next update accepts whatever cost it finds.
void LevenbergMarquardtSearch::releaseBuffers() {
    for (auto* v : {&state.exemplarProduct, &state.hessian, &state.savedHessian, &state.inverse, &state.jacobian,
                    &state.savedGradients, &state.previousGradients, &state.savedWeights, &state.stepVector,
                    &state.gradient})
        freeVector(*v);
    std::vector<double*>().swap(hessianRows);
    std::vector<double*>().swap(inverseRows);
    state.swapped = 0;
    state.haveSaved = 0;
    state.matrixOrder = 0;
    state.blockRows = 0;
    buffersAllocated = false;
    pointAccepted = false;
}

// The refused status stays until a later prepare or adoptState succeeds in getting buffers and
// sets it back to 0.
void LevenbergMarquardtSearch::refuseBuffers() {
    releaseBuffers();
    bufferStatus = buffersRefused;
}

// Has to run again whenever hessian or inverse gets new storage, because the row pointers refer
// directly into those vectors. Row i starts at element i * n.
void LevenbergMarquardtSearch::pointRows() {
    std::size_t n = static_cast<std::size_t>(state.matrixOrder);
    for (std::size_t i = 0; i < n; ++i) {
        hessianRows[i] = state.hessian.data() + i * n;
        inverseRows[i] = state.inverse.data() + i * n;
    }
}

bool LevenbergMarquardtSearch::allocateBuffers() {
    if (buffersAllocated) return true;
    if (!fitsBudget(state.matrixOrder, state.blockRows)) return false;
    std::size_t n = static_cast<std::size_t>(state.matrixOrder);
    std::size_t m = static_cast<std::size_t>(state.blockRows);
    try {
        for (auto* v : {&state.exemplarProduct, &state.hessian, &state.savedHessian, &state.inverse})
            v->assign(n * n, 0.0);
        for (auto* v : {&state.jacobian, &state.savedGradients, &state.previousGradients}) v->assign(m * n, 0.0);
        for (auto* v : {&state.savedWeights, &state.stepVector, &state.gradient}) v->assign(n, 0.0);
        hessianRows.assign(n, nullptr);
        inverseRows.assign(n, nullptr);
    } catch (const std::bad_alloc&) {
        // buffersAllocated is still false here; adoptState answers with refuseBuffers, which drops
        // any vectors that were already assigned.
        return false;
    }
    pointRows();
    buffersAllocated = true;
    return true;
}

// Matches the buffers to the control's current weight and block counts, then carries out a pending
// reset, then puts back weights that restoreSaved exchanged. The order matters: a size change
// requests the reset that the same call goes on to perform.
void LevenbergMarquardtSearch::prepare(bool) {
    if (control == nullptr) return;
    int n = std::max(control->totalWeightCount, 0);
    int m = std::max(control->indexBlocks, 0);
    if (!fitsBudget(n, m)) {
        refuseBuffers();
        return;
    }
    try {
        bool sizeChanged = false;
        if (state.matrixOrder != n) {
            std::size_t size = static_cast<std::size_t>(n);
            for (auto* v : {&state.exemplarProduct, &state.hessian, &state.savedHessian, &state.inverse}) {
                // Freed before the new assignment so that old and new storage of one matrix never
                // exist together; the budget does not count such a double.
                freeVector(*v);
                v->assign(size * size, 0.0);
            }
            for (auto* v : {&state.savedWeights, &state.stepVector, &state.gradient}) {
                freeVector(*v);
                v->assign(size, 0.0);
            }
            hessianRows.assign(size, nullptr);
            inverseRows.assign(size, nullptr);
            state.matrixOrder = n;
            pointRows();
            // A saved point of another size cannot be returned to, so every mark that one exists
            // is dropped.
            state.swapped = 0;
            state.haveSaved = 0;
            pointAccepted = false;
            sizeChanged = true;
        }
        // These matrices are m x n, so a new n forces new storage even when m is unchanged.
        if (sizeChanged || state.blockRows != m) {
            std::size_t size = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
            for (auto* v : {&state.jacobian, &state.savedGradients, &state.previousGradients}) {
                freeVector(*v);
                v->assign(size, 0.0);
            }
            state.blockRows = m;
            requestReset();
        }
    } catch (const std::bad_alloc&) {
        refuseBuffers();
        return;
    }
    buffersAllocated = true;
    bufferStatus = 0;
    if (state.resetRequested) {
        state.resetRequested = 0;
        for (auto* v : {&state.exemplarProduct, &state.hessian, &state.inverse, &state.jacobian, &state.savedWeights})
            std::fill(v->begin(), v->end(), 0.0);
        // savedWeights has just been zeroed, so clearing swapped stops the exchange below from
        // loading zeros into the network.
        state.swapped = 0;
        state.damping = state.initialDamping;
        state.referenceCost = resetReferenceCost;
        pointAccepted = false;
    }
    // restoreSaved left the newer weights in savedWeights; a second exchange brings them back.
    // While paused, swapped stays set and the exchange waits for a later prepare.
    if (state.swapped && !paused) {
        swapWeights();
        state.swapped = 0;
    }
}

void LevenbergMarquardtSearch::adoptState(const LevenbergMarquardtState& staged) {
    // Must come first: it zeroes the sizes and the swapped and haveSaved flags that are filled
    // from staged below.
    releaseBuffers();
    started = staged.started;
    paused = staged.paused;
    trialPending = staged.trialPending;
    state.initialDamping = staged.initialDamping;
    state.damping = staged.damping;
    state.referenceCost = staged.referenceCost;
    state.matrixOrder = std::max(staged.matrixOrder, 0);
    state.blockRows = std::max(staged.blockRows, 0);
    state.resetRequested = staged.resetRequested;
    state.swapped = staged.swapped;
    state.haveSaved = staged.haveSaved;
    if (!allocateBuffers()) {
        refuseBuffers();
        requestReset();
        return;
    }
    // Copies the shorter of the two lengths, so a staged vector of unexpected size cannot overrun
    // the buffer; the remainder keeps the zeros from allocateBuffers.
    auto copy = [](const std::vector<double>& from, std::vector<double>& to) {
        std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
    };
    copy(staged.exemplarProduct, state.exemplarProduct);
    copy(staged.hessian, state.hessian);
    copy(staged.savedHessian, state.savedHessian);
    copy(staged.inverse, state.inverse);
    copy(staged.jacobian, state.jacobian);
    copy(staged.savedGradients, state.savedGradients);
    copy(staged.previousGradients, state.previousGradients);
    copy(staged.savedWeights, state.savedWeights);
    copy(staged.stepVector, state.stepVector);
    copy(staged.gradient, state.gradient);
    bufferStatus = 0;
    // Without a saved point in the staged state, the next update must accept, since a rejection
    // would load zeros as weights.
    pointAccepted = state.haveSaved != 0;
}

// Guards the column walks: weightAt, gradientAt and fedRow index weightOwner without a bounds
// check of their own, so callers test this first.
bool LevenbergMarquardtSearch::ready() const {
    if (control == nullptr || !buffersAllocated || state.matrixOrder <= 0 || state.blockRows <= 0) return false;
    if (control->indexColumns != state.matrixOrder || control->indexBlocks != state.blockRows) return false;
    std::size_t n = static_cast<std::size_t>(state.matrixOrder);
    return control->weightOwner.size() == n && control->weightIndex.size() == n * static_cast<std::size_t>(state.blockRows);
}

// Block 0 of the index supplies the position in the target. A null result means the column is
// skipped on writing and counts as 0.0 on saving.
double* LevenbergMarquardtSearch::weightAt(int i) const {
    const Gradient* rule = control->weightOwner[static_cast<std::size_t>(i)];
    Soma* target = rule != nullptr ? rule->weightTarget : nullptr;
    if (target == nullptr || target->weights == nullptr) return nullptr;
    int j = control->weightIndexAt(0, i);
    return j >= 0 && j < fullWeightCount(target) ? target->weights + j : nullptr;
}

// The source component keeps its gradients in its own weights array, so the returned pointer can
// be read, restored and cleared in place.
double* LevenbergMarquardtSearch::gradientAt(int k, int i) const {
    const Gradient* rule = control->weightOwner[static_cast<std::size_t>(i)];
    Soma* source = rule != nullptr ? rule->gradientSource : nullptr;
    if (source == nullptr || source->weights == nullptr) return nullptr;
    int entry = control->weightIndexAt(k, i);
    return entry >= 0 && entry < fullWeightCount(source) ? source->weights + entry : nullptr;
}

// The dynamic_cast runs only when the rule changes from one column to the next, with the answer
// cached in owner and fed. firstFed is set once per walk and rows count from it: with blockRows 3
// and firstFed 10, columns 10, 11 and 12 give rows 0, 1 and 2, and column 13 gives -1.
int LevenbergMarquardtSearch::fedRow(int i, int& firstFed, const Gradient*& owner, bool& fed) const {
    const Gradient* rule = control->weightOwner[static_cast<std::size_t>(i)];
    if (rule != owner) {
        owner = rule;
        // A single block holding one entry per output; any other shape is an ordinary source.
        const auto* axon = rule != nullptr ? dynamic_cast<const BackAxon*>(rule->gradientSource) : nullptr;
        fed = axon != nullptr && axon->criterionFed && fullWeightCount(axon) == state.blockRows;
    }
    if (!fed) return -1;
    if (firstFed < 0) firstFed = i;
    int row = i - firstFed;
    return row < state.blockRows ? row : -1;
}

void LevenbergMarquardtSearch::weightsWritten() const {
    for (Gradient* rule : control->learningRules)
        if (rule->weightTarget != nullptr) rule->weightTarget->weightsChanged();
}

Criterion* LevenbergMarquardtSearch::criterion() const {
    return control != nullptr && !control->criteria.empty() ? control->criteria.front() : nullptr;
}

// Needs the criterion's errors of the current exemplar, and has to run before the next exemplar
// adds to the gradients; otherwise two exemplars would merge into one Jacobian.
void LevenbergMarquardtSearch::afterBackward() {
    Criterion* source = criterion();
    if (!ready() || source == nullptr || source->errors == nullptr) return;
    const int n = state.matrixOrder;
    const int m = state.blockRows;
    const int errorCount = std::max(source->elementCount, 0);
    // A tiny error of either sign becomes +1e-80, and outputs beyond the criterion's element count
    // are treated as zero error. NaN passes through, because the comparison is false for it.
    auto flooredError = [&](int k) {
        double e = k < errorCount ? source->errors[k] : 0.0;
        return std::fabs(e) < errorFloor ? errorFloor : e;
    };
    // jacobian, previousGradients are (m, n): row k for output k
    double* jacobian = state.jacobian.data();
    double* previous = state.previousGradients.data();
    int firstFed = -1;
    const Gradient* owner = nullptr;
    bool fed = false;
    for (int i = 0; i < n; ++i) {
        int row = fedRow(i, firstFed, owner, fed);
        // A fed column touches a single row; its other rows keep the values that prepare or
        // adoptState left, zeros after a reset.
        int first = row >= 0 ? row : 0;
        int last = row >= 0 ? row + 1 : m;
        for (int k = first; k < last; ++k) {
            std::size_t at = static_cast<std::size_t>(k) * n + i;
            // The gradients accumulate, so subtracting the previous value isolates this exemplar's
            // share, and the division removes the output's error from it. A gradient grown from
            // 0.3 to 0.5 with error 0.1 gives 2.0.
            jacobian[at] = (gradientValue(k, i) - previous[at]) / flooredError(k);
        }
    }
    // exemplarProduct = J^T J, symmetric: each pair is summed once, over the outputs in order.
    double* product = state.exemplarProduct.data();
    double* hessian = state.hessian.data();
    // Clearing the upper triangle is enough, because the mirroring below overwrites the lower one.
    for (int a = 0; a < n; ++a)
        for (int c = a; c < n; ++c) product[static_cast<std::size_t>(a) * n + c] = 0.0;
    for (int k = 0; k < m; ++k) {
        const double* row = jacobian + static_cast<std::size_t>(k) * n;
        for (int a = 0; a < n; ++a) {
            double* productRow = product + static_cast<std::size_t>(a) * n;
            for (int c = a; c < n; ++c) productRow[c] = productRow[c] + row[a] * row[c];
        }
    }
    for (int a = 0; a < n; ++a) {
        for (int c = a; c < n; ++c) {
            double value = product[static_cast<std::size_t>(a) * n + c];
            product[static_cast<std::size_t>(c) * n + a] = value;
            hessian[static_cast<std::size_t>(a) * n + c] = hessian[static_cast<std::size_t>(a) * n + c] + value;
            // The diagonal has no mirror entry; without the test it would be added twice. hessian
            // keeps summing over exemplars until update clears it.
            if (c != a) hessian[static_cast<std::size_t>(c) * n + a] = hessian[static_cast<std::size_t>(c) * n + a] + value;
        }
    }
    // Becomes the baseline for the next exemplar's difference.
    for (int k = 0; k < m; ++k)
        for (int i = 0; i < n; ++i) previous[static_cast<std::size_t>(k) * n + i] = gradientValue(k, i);
}

void LevenbergMarquardtSearch::update() {
    Criterion* source = criterion();
    if (control == nullptr || !control->learning || !ready() || source == nullptr) {
        paused = 0;
        return;
    }
    const int n = state.matrixOrder;
    const int m = state.blockRows;
    // Must precede the read of trainingCost, which is then compared with the cost of the last
    // accepted point.
    source->computeEpochCost(0, 0);
    const double cost = source->trainingCost;

    // Equality and NaN accept; so does a first point, which has nothing to return to.
    if (!(cost > state.referenceCost) || !pointAccepted) {
        state.damping = state.damping / 10.0;
        state.referenceCost = cost;
        // Saved before damping is added to the diagonal, so that a retry can add a different
        // damping to the plain J^T J sum.
        state.savedHessian = state.hessian;
        for (int i = 0; i < n; ++i) {
            const double* w = weightAt(i);
            state.savedWeights[static_cast<std::size_t>(i)] = w != nullptr ? *w : 0.0;
            for (int k = 0; k < m; ++k) state.savedGradients[static_cast<std::size_t>(k) * n + i] = gradientValue(k, i);
        }
        state.haveSaved = 1;
        state.swapped = 0;
        pointAccepted = true;
    } else {
        double raised = 10.0 * state.damping;
        state.damping = raised >= maxDamping ? maxDamping : raised;
        // Weights, gradients and hessian go back together, so the solve below repeats the accepted
        // point with ten times the damping. An accepted point at damping 0.001 whose step fails is
        // retried at 0.01, which gives a shorter step.
        for (int i = 0; i < n; ++i) {
            if (double* w = weightAt(i)) *w = state.savedWeights[static_cast<std::size_t>(i)];
            for (int k = 0; k < m; ++k)
                if (double* g = gradientAt(k, i)) *g = state.savedGradients[static_cast<std::size_t>(k) * n + i];
        }
        // Both hold n * n values; hessian must keep its storage here, because hessianRows points
        // into it.
        state.hessian = state.savedHessian;
    }

    double* hessian = state.hessian.data();
    for (int i = 0; i < n; ++i) {
        double& diagonal = hessian[static_cast<std::size_t>(i) * n + i];
        diagonal = diagonal + state.damping;
    }
    bool inverted = true;
    try {
        // Overwrites hessian with its LU factors, which is harmless since it is cleared at the end
        // of update.
        invertByLu(hessianRows.data(), n, inverseRows.data());
    } catch (const std::bad_alloc&) {
        // No scratch for the factors: this update takes no step.
        inverted = false;
    }

    double squares = 0.0;
    int firstFed = -1;
    const Gradient* owner = nullptr;
    bool fed = false;
    for (int i = 0; i < n; ++i) {
        // A fed weight takes the gradient of its own output row; other weights sum over all
        // outputs.
        int row = fedRow(i, firstFed, owner, fed);
        double g = 0.0;
        if (row >= 0) {
            g = gradientValue(row, i);
        } else {
            for (int k = 0; k < m; ++k) g = g + gradientValue(k, i);
        }
        state.gradient[static_cast<std::size_t>(i)] = g;
        squares = squares + g * g;
    }
    // inverse is (n, n): stepVector = inverse g
    const double* gradient = state.gradient.data();
    for (int i = 0; i < n; ++i) {
        const double* inverseRow = state.inverse.data() + static_cast<std::size_t>(i) * n;
        double sum = 0.0;
        for (int j = 0; j < n; ++j) sum = sum + gradient[j] * inverseRow[j];
        state.stepVector[static_cast<std::size_t>(i)] = sum;
    }
    // A NaN gradient makes this comparison false, so it also leads to no step.
    if (inverted && std::sqrt(squares) > stepThreshold) {
        for (int i = 0; i < n; ++i)
            if (double* w = weightAt(i)) *w = *w + state.stepVector[static_cast<std::size_t>(i)];
    }
    // Runs even without a step, since a rejection may have rewritten the weights above.
    weightsWritten();

    // The baseline and the gradients must be cleared together. With a baseline of 0.5 left over, a
    // first new gradient of 0.1 would read as a change of -0.4.
    std::fill(state.hessian.begin(), state.hessian.end(), 0.0);
    std::fill(state.previousGradients.begin(), state.previousGradients.end(), 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < m; ++k)
            if (double* g = gradientAt(k, i)) *g = 0.0;
    paused = 0;
}

// Its own inverse: a second call restores both sides, provided neither was written in between.
void LevenbergMarquardtSearch::swapWeights() {
    if (control == nullptr || !control->learning || !ready()) return;
    for (int i = 0; i < state.matrixOrder; ++i)
        if (double* w = weightAt(i)) std::swap(*w, state.savedWeights[static_cast<std::size_t>(i)]);
    weightsWritten();
}

void LevenbergMarquardtSearch::restoreSaved() {
    // Before the first accepted point savedWeights holds no usable weights, so there is nothing to
    // exchange.
    if (!state.haveSaved) return;
    swapWeights();
    state.swapped = 1;
}

}  // namespace rnnkit
