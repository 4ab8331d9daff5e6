/*
 * Fits a network with one hidden layer by alternating linear least-squares solves instead of
 * following gradients. Each round of run works back from the desired outputs to hidden activations
 * that would produce them, solves the hidden weights for those, recomputes the real activations
 * and then solves the output weights. hiddenWeights and outputWeights are the working state shared
 * by forward, solveLayer and run; the caller's arrays receive a copy when a round's error is no
 * larger than the best so far.
 */
#include "learning/least_squares_layer_fit.h"

#include <cmath>
#include <memory>

#include "learning/matrix_toolkit.h"

namespace rnnkit {

namespace {

// Flat n x n identity, the unit weighting of both layer solves.
std::unique_ptr<double[]> flatIdentity(int n) {
    std::unique_ptr<double[]> identity(new double[n > 0 ? n * n : 1]());
    for (int i = 0; i < n; ++i) identity[i + n * i] = 1.0;
    return identity;
}

}  // namespace

LeastSquaresLayerFit::LeastSquaresLayerFit(int exemplars, int inputs, int outputs, int hidden)
    : nOutputs(outputs), nExemplars(exemplars), nInputs(inputs), nHidden(hidden) {
    try {
        // Weights come first, unit by unit, then the biases: 3 inputs and 2 hidden units give
        // weights at 0 to 5 and biases at 6 and 7.
        hiddenWeights = new double[(nInputs + 1) * nHidden]();
        outputWeights = new double[(nHidden + 1) * nOutputs]();
        desiredOutputs = allocateMatrix(nExemplars, nOutputs);
        inputExemplars = allocateMatrix(nExemplars, nInputs);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so what was allocated is
        // released here.
        releaseArrays();
        throw;
    }
}

LeastSquaresLayerFit::~LeastSquaresLayerFit() { releaseArrays(); }

void LeastSquaresLayerFit::releaseArrays() {
    delete[] hiddenWeights;
    delete[] outputWeights;
    freeMatrix(desiredOutputs, nExemplars);
    freeMatrix(inputExemplars, nExemplars);
    hiddenWeights = nullptr;
    outputWeights = nullptr;
    desiredOutputs = nullptr;
    inputExemplars = nullptr;
}

void LeastSquaresLayerFit::forward(double** hiddenOutputs, double** outputs) const {
    const double* hiddenBiases = hiddenWeights + nInputs * nHidden;
    for (int m = 0; m < nExemplars; ++m) {
        for (int i = 0; i < nHidden; ++i) {
            double sum = 0.0;
            for (int j = 0; j < nInputs; ++j) sum += hiddenWeights[i * nInputs + j] * inputExemplars[m][j];
            hiddenOutputs[m][i] = sum + hiddenBiases[i];
        }
    }
    // The output layer below reads these values, so the transfer has to be applied first.
    applyTransfer(hiddenOutputs, nExemplars, nHidden, hiddenKind, hiddenBeta);

    const double* outputBiases = outputWeights + nHidden * nOutputs;
    for (int m = 0; m < nExemplars; ++m) {
        for (int i = 0; i < nOutputs; ++i) {
            double sum = 0.0;
            for (int j = 0; j < nHidden; ++j) sum += outputWeights[i * nHidden + j] * hiddenOutputs[m][j];
            outputs[m][i] = sum + outputBiases[i];
        }
    }
    applyTransfer(outputs, nExemplars, nOutputs, outputKind, outputBeta);
}

// Builds and solves the normal equations for one layer's weights and biases together. The targets
// are net inputs, taken before the transfer, which keeps the problem linear in the unknowns.
void LeastSquaresLayerFit::solveLayer(const double* const* inputs, int nLayerInputs, int nUnits,
                                      const double* const* targets, const double* weighting, int kind,
                                      double beta, double* weights) const {
    const int a = nLayerInputs;
    const int u = nUnits;
    const int weightCount = u * a;     // weight (i, j) at i * a + j
    const int unknowns = (a + 1) * u;  // then bias i at weightCount + i

    // Slopes at the targets weight each unit's error; a fresh matrix keeps zeros for the
    // identity code, whose slope is not written.
    ScratchMatrix slopes(nExemplars, u);  // nExemplars x u
    transferSlope(targets, slopes.get(), nExemplars, u, kind, beta);

    // With a = 3 and u = 2, p = 4 is input 1 of unit 1, while p = 7 is the bias of unit 1, treated
    // as a weight on a constant input of 1. With a = 0 the division is not reached.
    auto unitOf = [&](int p) { return p < weightCount ? p / a : p - weightCount; };
    auto inputOf = [&](int p, int m) { return p < weightCount ? inputs[m][p % a] : 1.0; };

    ScratchMatrix normal(unknowns, unknowns);
    std::unique_ptr<double[]> rightHandSide(new double[unknowns > 0 ? unknowns : 1]());
    for (int p = 0; p < unknowns; ++p) {
        const int i = unitOf(p);
        for (int q = 0; q < unknowns; ++q) {
            const int k = unitOf(q);
            double sum = 0.0;
            for (int m = 0; m < nExemplars; ++m) sum += slopes[m][i] * slopes[m][k] * inputOf(p, m) * inputOf(q, m);
            // With the identity weighting passed by run, terms between different units are
            // multiplied by 0, so each unit is fitted on its own.
            normal[p][q] = weighting[k + u * i] * sum;
        }
        double total = 0.0;
        for (int k = 0; k < u; ++k) {
            double sum = 0.0;
            for (int m = 0; m < nExemplars; ++m) sum += slopes[m][i] * slopes[m][k] * inputOf(p, m) * targets[m][k];
            total += weighting[k + u * i] * sum;
        }
        rightHandSide[p] = total;
    }
    invertWithRidge(normal.get(), unknowns, normal.get());
    // The unknowns are ordered like the weight array, so the solution goes straight into it.
    multiplyVector(rightHandSide.get(), unknowns, unknowns, normal.get(), weights);
}

// The four arrays are outputs and stay untouched if no round matches the starting error.
void LeastSquaresLayerFit::run(double* firstSynapseWeights, double* secondSynapseWeights, double* hiddenBiases,
                               double* outputBiases) {
    ScratchMatrix hidden(nExemplars, nHidden);    // H
    ScratchMatrix outputs(nExemplars, nOutputs);  // Y
    auto hiddenIdentity = flatIdentity(nHidden);
    auto outputIdentity = flatIdentity(nOutputs);

    forward(hidden.get(), outputs.get());
    double best = relativeError(outputs.get(), desiredOutputs, nOutputs, nExemplars, outputIdentity.get());

    // Net targets of the output layer, fixed for the whole fit.
    ScratchMatrix outputTargets(nExemplars, nOutputs);
    // Copied because invertTransfer overwrites its matrix and desiredOutputs is still needed to
    // measure the error.
    for (int m = 0; m < nExemplars; ++m)
        for (int i = 0; i < nOutputs; ++i) outputTargets[m][i] = desiredOutputs[m][i];
    invertTransfer(outputTargets.get(), nExemplars, nOutputs, outputKind, outputBeta);

    ScratchMatrix hiddenTargets(nExemplars, nHidden);  // T_h
    ScratchMatrix coupling(nOutputs, nHidden);         // Wc: output weights without biases
    ScratchMatrix couplingT(nHidden, nOutputs);        // Wc^T, or its Q factor
    std::unique_ptr<double[]> shifted(new double[nOutputs > 0 ? nOutputs : 1]());  // B(m)
    // Points into outputWeights, so it follows each new output solve without being set again.
    const double* fitOutputBiases = outputWeights + nHidden * nOutputs;

    for (int iteration = 1; iteration <= 9; ++iteration) {
        // Rebuilt each round: the output weights have changed, and orthogonalize may have
        // overwritten the transpose.
        for (int i = 0; i < nOutputs; ++i)
            for (int j = 0; j < nHidden; ++j) coupling[i][j] = outputWeights[i * nHidden + j];
        transpose(coupling.get(), nOutputs, nHidden, couplingT.get());

        // Hidden activations h with Wc h = B(m): minimum norm when underdetermined,
        // least squares otherwise.
        if (nOutputs < nHidden) {
            ScratchMatrix r(nOutputs, nOutputs);
            orthogonalize(couplingT.get(), nHidden, nOutputs, r.get());
            for (int m = 0; m < nExemplars; ++m) {
                for (int i = 0; i < nOutputs; ++i) shifted[i] = outputTargets[m][i] - fitOutputBiases[i];
                minimumNormSolve(r.get(), nHidden, nOutputs, couplingT.get(), shifted.get(), hiddenTargets[m]);
            }
        } else {
            ScratchMatrix gram(nHidden, nHidden);       // (Wc^T Wc + 1e-6 I)^-1
            ScratchMatrix solver(nHidden, nOutputs);    // gram Wc^T
            multiply(couplingT.get(), nHidden, nOutputs, coupling.get(), nOutputs, nHidden, gram.get());
            invertWithRidge(gram.get(), nHidden, gram.get());
            // Copies the upper triangle over the lower so that the solver is built from an exactly
            // symmetric inverse.
            for (int i = 0; i < nHidden; ++i)
                for (int k = i + 1; k < nHidden; ++k) gram[k][i] = gram[i][k];
            multiply(gram.get(), nHidden, nHidden, couplingT.get(), nHidden, nOutputs, solver.get());
            for (int m = 0; m < nExemplars; ++m) {
                for (int i = 0; i < nOutputs; ++i) shifted[i] = outputTargets[m][i] - fitOutputBiases[i];
                multiplyVector(shifted.get(), nOutputs, nHidden, solver.get(), hiddenTargets[m]);
            }
        }
        // solveLayer expects net inputs, and the solve above produced activations.
        invertTransfer(hiddenTargets.get(), nExemplars, nHidden, hiddenKind, hiddenBeta);

        solveLayer(inputExemplars, nInputs, nHidden, hiddenTargets.get(), hiddenIdentity.get(), hiddenKind,
                   hiddenBeta, hiddenWeights);
        // hidden must hold the activations of the new hidden weights, because they are the inputs
        // of the output solve that follows.
        forward(hidden.get(), outputs.get());
        solveLayer(hidden.get(), nHidden, nOutputs, outputTargets.get(), outputIdentity.get(), outputKind,
                   outputBeta, outputWeights);
        // Run again so that the error belongs to the weights just solved, which are the ones
        // copied below.
        forward(hidden.get(), outputs.get());
        double error = relativeError(outputs.get(), desiredOutputs, nOutputs, nExemplars, outputIdentity.get());

        // A non-finite error is never taken, even against a non-finite starting error.
        if (std::isfinite(error) && absoluteValue(error) <= absoluteValue(best)) {
            for (int p = 0; p < nInputs * nHidden; ++p) firstSynapseWeights[p] = hiddenWeights[p];
            for (int i = 0; i < nHidden; ++i) hiddenBiases[i] = hiddenWeights[nInputs * nHidden + i];
            for (int p = 0; p < nHidden * nOutputs; ++p) secondSynapseWeights[p] = outputWeights[p];
            for (int i = 0; i < nOutputs; ++i) outputBiases[i] = outputWeights[nHidden * nOutputs + i];
            best = error;
        }
        // A round that was not copied still feeds the next one, as the working weights are not
        // rolled back. A positive infinite error lets the loop go on.
        if (error < 0.0 || std::isnan(error)) break;
    }
}

}  // namespace rnnkit
