/*
 * Builds the search object for a method number and carries Levenberg-Marquardt state between
 * memory and a weight file. Reading takes the scalar items first, because the two sizes among them
 * fix how much follows, then checks those sizes, allocates the buffers and fills them. Writing
 * emits the same items in the same order, so a change to one routine needs the matching change in
 * the other.
 */
#include "learning/second_order_search.h"

#include <new>

#include "engine/weight_file.h"
#include "learning/conjugate_gradient_search.h"
#include "learning/levenberg_marquardt_search.h"

namespace rnnkit {

// No method number yields null: 0 also gets a search, so a caller that wants none must decide that
// before calling.
std::unique_ptr<SecondOrderSearch> makeSecondOrderSearch(int method) {
    if (method == 1) return std::make_unique<ConjugateGradientSearch>();
    return std::make_unique<LevenbergMarquardtSearch>();
}

// On false the scalar items are already overwritten and the buffers may not match the sizes, so
// the caller must discard the object.
bool LevenbergMarquardtState::read(WeightFileReader& in) {
    in.readInt(started);
    in.readInt(paused);
    in.readInt(trialPending);
    in.readDouble(initialDamping);
    in.readDouble(damping);
    in.readDouble(referenceCost);
    in.readInt(matrixOrder);
    in.readInt(blockRows);
    in.readInt(resetRequested);
    in.readInt(swapped);
    in.readInt(haveSaved);
    if (matrixOrder < 0 || blockRows < 0) return false;
    std::size_t n = static_cast<std::size_t>(matrixOrder);
    std::size_t m = static_cast<std::size_t>(blockRows);
    // Every value takes at least two bytes (a digit and a separator).
    std::size_t values = n * (4 * n + 3 * m + 4);
    // The division catches a product that wrapped around. With n = 2 and m = 3 the file must still
    // hold 2 * (8 + 9 + 4) = 42 values, so at least 84 bytes.
    if (n != 0 && (values / n != 4 * n + 3 * m + 4 || values > in.remaining() / 2)) return false;
    // No search could take buffers beyond its budget, so none are staged either.
    if (!LevenbergMarquardtSearch::fitsBudget(matrixOrder, blockRows)) return false;
    try {
        for (auto* v : {&exemplarProduct, &hessian, &savedHessian, &inverse}) v->assign(n * n, 0.0);
        for (auto* v : {&jacobian, &savedGradients, &previousGradients}) v->assign(m * n, 0.0);
        for (auto* v : {&savedWeights, &stepVector, &gradient}) v->assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            in.readDouble(exemplarProduct[i * n + j]);
            in.readDouble(hessian[i * n + j]);
            in.readDouble(savedHessian[i * n + j]);
            in.readDouble(inverse[i * n + j]);
        }
        // The file runs down column i while memory is row-major: for n = 2, m = 3 and i = 1 this
        // fills elements 1, 3 and 5.
        for (std::size_t j = 0; j < m; ++j) {
            in.readDouble(jacobian[j * n + i]);
            in.readDouble(savedGradients[j * n + i]);
            in.readDouble(previousGradients[j * n + i]);
        }
        in.readDouble(savedWeights[i]);
        in.readDouble(stepVector[i]);
        in.readDouble(gradient[i]);
        // The row carries savedWeights twice, as write emits it; without this read every later
        // value would shift by one.
        in.readDouble(savedWeights[i]);
    }
    return true;
}

// The buffers must already have the sizes that matrixOrder and blockRows state. With both at 0
// just the eleven scalar lines are written.
void LevenbergMarquardtState::write(WeightFileWriter& out) const {
    auto line = [&out](int value) {
        out.integer(value);
        out.text("\n");
    };
    auto realLine = [&out](double value) {
        out.real(value);
        out.text("\n");
    };
    line(started);
    line(paused);
    line(trialPending);
    realLine(initialDamping);
    realLine(damping);
    realLine(referenceCost);
    line(matrixOrder);
    line(blockRows);
    line(resetRequested);
    line(swapped);
    line(haveSaved);
    std::size_t n = static_cast<std::size_t>(matrixOrder);
    std::size_t m = static_cast<std::size_t>(blockRows);
    auto values = [&out](std::initializer_list<double> row) {
        std::size_t index = 0;
        for (double value : row) {
            out.real(value);
            out.text(++index == row.size() ? "\n" : " ");
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            values({exemplarProduct[i * n + j], hessian[i * n + j], savedHessian[i * n + j], inverse[i * n + j]});
        for (std::size_t j = 0; j < m; ++j)
            values({jacobian[j * n + i], savedGradients[j * n + i], previousGradients[j * n + i]});
        values({savedWeights[i], stepVector[i], gradient[i], savedWeights[i]});
    }
}

}  // namespace rnnkit
