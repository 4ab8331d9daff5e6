#pragma once
#include <cstddef>
#include <vector>

#include "learning/second_order_search.h"

namespace rnnkit {

class Soma;
class Gradient;
class Criterion;

// Damped Gauss-Newton search over all weights: accumulates J^T J exemplar by exemplar and
// at each update solves (J^T J + damping I) step = g, accepting or rejecting the previous
// step by its training cost and adapting the damping by factors of 10.
class LevenbergMarquardtSearch : public SecondOrderSearch {
public:
    // All buffers together may not exceed this; beyond it prepare refuses rather than let the
    // system overcommit memory it would then have to touch.
    static constexpr std::size_t maxBufferBytes = std::size_t(1) << 30;

    LevenbergMarquardtSearch();

    int kind() const override { return 2; }
    void afterBackward() override;
    void restoreSaved() override;
    void releaseBuffers() override;
    void attach(StaticControl* owner) override;
    void prepare(bool learning) override;
    void requestReset() override { state.resetRequested = 1; }
    void update() override;

    void setDamping(double value) override { state.damping = value; }
    void writeState(WeightFileWriter& out, int method) const override;
    void adoptState(const LevenbergMarquardtState& staged) override;

    // Exchanges the current weights with savedWeights while the control is learning.
    void swapWeights();
    // Allocates every buffer, zero-filled, for the current matrixOrder and blockRows when
    // they do not exist yet; false (and no buffers) when they are refused.
    bool allocateBuffers();
    // Whether buffers of n weights and m blocks stay within maxBufferBytes.
    static bool fitsBudget(long long n, long long m);

    // Scalars, flags and buffers, in the layout the weight file uses (the base class's
    // started, paused and trialPending are mirrored into it when written). Matrices are flat
    // and row-major: exemplarProduct, hessian, savedHessian, inverse (N, N); jacobian,
    // savedGradients, previousGradients (M, N), row k for output k.
    LevenbergMarquardtState state;

private:
    // The buffers match the control's weight index, so every column can be walked.
    bool ready() const;
    void refuseBuffers();
    void pointRows();
    // Weight i in its rule's target, or null when the index points outside it.
    double* weightAt(int i) const;
    // Gradient entry index(k, i) in its rule's source, or null when outside it.
    double* gradientAt(int k, int i) const;
    double gradientValue(int k, int i) const {
        const double* g = gradientAt(k, i);
        return g != nullptr ? *g : 0.0;
    }
    // The only row a criterion-fed weight contributes to, or -1 for an ordinary weight. Walk
    // the columns in order with firstFed starting at -1 and owner at null.
    int fedRow(int i, int& firstFed, const Gradient*& owner, bool& fed) const;
    Criterion* criterion() const;
    // Lets every weight target renew what it derives from its weights.
    void weightsWritten() const;

    bool buffersAllocated = false;
    // A point has been accepted since the last reset, so a rejection has somewhere to return.
    bool pointAccepted = false;
    // Row pointers into hessian and inverse for the LU inversion.
    std::vector<double*> hessianRows, inverseRows;
};

}  // namespace rnnkit
