#pragma once
#include <memory>
#include <vector>

namespace rnnkit {

class StaticControl;
class WeightFileReader;
class WeightFileWriter;

// Levenberg-Marquardt state as a weight file carries it; the control keeps it until the next
// training run hands it to its search. Matrices are flat, row-major.
struct LevenbergMarquardtState {
    int started = 0;
    int paused = 0;
    int trialPending = 0;
    double initialDamping = 0.0;
    double damping = 0.0;
    double referenceCost = 0.0;
    int matrixOrder = 0;  // N
    int blockRows = 0;    // M
    int resetRequested = 0;
    int swapped = 0;
    int haveSaved = 0;
    std::vector<double> exemplarProduct, hessian, savedHessian, inverse;  // N x N
    std::vector<double> jacobian, savedGradients, previousGradients;     // M x N
    std::vector<double> savedWeights, stepVector, gradient;              // N

    // Reads the state items; false when the sizes are negative, larger than the rest of the
    // file could hold or beyond the search's buffer budget, so nothing huge is ever allocated
    // from a bad file.
    bool read(WeightFileReader& in);
    void write(WeightFileWriter& out) const;
};

// A second-order weight search hosted by a control in place of the learning rules.
class SecondOrderSearch {
public:
    // bufferStatus after the buffers for the control's weight count were refused; the same
    // value the library answers when memory runs out.
    static constexpr int buffersRefused = 5;

    virtual ~SecondOrderSearch() = default;
    // 1 conjugate gradient, 2 Levenberg-Marquardt.
    virtual int kind() const = 0;
    // True when the learning rules must leave weights and accumulators alone while this
    // search is hosted, because the search reads the accumulators across several updates.
    virtual bool holdsLearningRules() const { return false; }

    virtual void afterBackward() {}
    virtual void epochEnded() {}
    virtual void restoreSaved() {}
    virtual void releaseBuffers() {}
    virtual void releaseAll() { releaseBuffers(); }
    virtual void attach(StaticControl* owner) { control = owner; }
    virtual void afterUpdate() {}
    virtual void passEnded(int) { paused = 0; }
    virtual void prepare(bool) {}
    virtual void requestReset() {}
    virtual void update() { paused = 0; }

    virtual void setDamping(double) {}
    // The search items of the control record.
    virtual void writeState(WeightFileWriter& out, int method) const = 0;
    virtual void readState(WeightFileReader&) {}
    virtual void adoptState(const LevenbergMarquardtState&) {}

    StaticControl* control = nullptr;
    int paused = 1;
    int started = 0;
    int trialPending = 0;
    // 0, or buffersRefused when the last sizing could not allocate; the search then holds no
    // buffers and its operations leave the weights alone.
    int bufferStatus = 0;
};

// A ConjugateGradientSearch for method 1, a LevenbergMarquardtSearch for any other.
std::unique_ptr<SecondOrderSearch> makeSecondOrderSearch(int method);

}  // namespace rnnkit
