#pragma once

namespace rnnkit {

// Fits the weights of a one-hidden-layer network directly from training data: the output
// transfer is inverted on the desired outputs, the hidden activations the output layer would
// need are solved for and passed through the inverse hidden transfer, and each layer is fitted
// by slope-weighted linear least squares, alternating for up to nine iterations.
//
// The caller fills the public fields (weights, data, kinds, slopes) before run; the object
// owns every array and frees them in its destructor.
class LeastSquaresLayerFit {
public:
    // Every array zero-filled; kinds 0 (tanh) with slope 1.0 until the caller sets them.
    LeastSquaresLayerFit(int exemplars, int inputs, int outputs, int hidden);
    virtual ~LeastSquaresLayerFit();
    LeastSquaresLayerFit(const LeastSquaresLayerFit&) = delete;
    LeastSquaresLayerFit& operator=(const LeastSquaresLayerFit&) = delete;

    // One pass over every exemplar with the current weights:
    // hiddenOutputs (nExemplars x nHidden), outputs (nExemplars x nOutputs).
    void forward(double** hiddenOutputs, double** outputs) const;

    // Slope-weighted least squares for one layer of nUnits units over nLayerInputs inputs:
    // inputs (nExemplars x nLayerInputs), net targets (nExemplars x nUnits), flat unit
    // weighting (nUnits x nUnits). Writes (nLayerInputs + 1) x nUnits values over weights,
    // in the layout of hiddenWeights / outputWeights. The identity code has no slope, so
    // its layer's weights all come out zero.
    void solveLayer(const double* const* inputs, int nLayerInputs, int nUnits, const double* const* targets,
                    const double* weighting, int kind, double beta, double* weights) const;

    // Runs the fit and writes the best weights found into the four arrays:
    // firstSynapseWeights (nInputs x nHidden), secondSynapseWeights (nHidden x nOutputs),
    // hiddenBiases (nHidden), outputBiases (nOutputs). An array is written only when an
    // iteration's finite error is at most the best so far (ties count); otherwise it keeps
    // its contents. The fitted weights in this object carry over between iterations.
    void run(double* firstSynapseWeights, double* secondSynapseWeights, double* hiddenBiases,
             double* outputBiases);

    // Weight from input j to hidden unit i at i * nInputs + j, then the nHidden biases.
    double* hiddenWeights = nullptr;
    // Weight from hidden unit j to output i at i * nHidden + j, then the nOutputs biases.
    double* outputWeights = nullptr;
    int nOutputs;
    int nExemplars;
    int nInputs;
    int nHidden;
    double** desiredOutputs = nullptr;  // nExemplars x nOutputs
    int hiddenKind = 0;
    int outputKind = 0;
    double hiddenBeta = 1.0;
    double outputBeta = 1.0;
    double** inputExemplars = nullptr;  // nExemplars x nInputs

private:
    void releaseArrays();
};

}  // namespace rnnkit
