/*
 * Runs a six-layer recurrent tanh network forwards and backwards on flat padded arrays, with every
 * matrix sum going through a Kernels table. Each forward step reads one row of layerInput and
 * leaves its h1 in the next row, which is how the state travels through time. Training fills all
 * activation rows first, then derives errors from the newest row back, and finally folds errors
 * and inputs into the gradients. Weights stay as drawn, while gradients keep adding up from
 * exemplar to exemplar. Two networks with the same seed but different kernels can therefore be
 * compared bit for bit.
 */
#include "limit_network.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace limit {

namespace {

// Layer l: nOut[l] units fed by nIn[l] values. The first two read [h1 of the step before, row]
// (the recurrent and the delayed link first, then the inputs), the others the layer before.
constexpr int nOut[LimitNetwork::layerCount] = {72, 54, 36, 36, 18, 2};
// The widths must chain: 108 is 72 values of h1 plus 36 inputs, and from layer 2 on nIn[l] equals
// nOut[l - 1].
constexpr int nIn[LimitNetwork::layerCount] = {108, 108, 54, 36, 36, 18};
constexpr int hidden1 = 72, layerInputWidth = 108;
// beta scales the tanh argument in forwardStep and the slope in backwardStep, so both must use the
// same value for the errors to be true derivatives.
constexpr double beta = 1.0, derivativeOffset = 0.0;

double* zeroed(std::size_t n) {
    // aligned_alloc wants a size that is a multiple of the alignment: 9 doubles are 72 bytes and
    // become 128. The zero fill also provides the zero padding the kernels rely on.
    std::size_t bytes = (n * sizeof(double) + 63) / 64 * 64;
    auto* p = static_cast<double*>(std::aligned_alloc(64, bytes));
    std::memset(p, 0, bytes);
    return p;
}

// The literal order, one output at a time: what the vector kernels must reproduce.
void literalSumRows(double* y, int n, const double* a, int lda, const double* s, int count) {
    for (int c = 0; c < n; ++c) {
        double sum = y[c];
        for (int t = 0; t < count; ++t) sum = a[static_cast<long>(t) * lda + c] * s[t] + sum;
        y[c] = sum;
    }
}

// Offsets are computed in long, and ldx may be negative, as addGradients passes it.
void literalSumOuterProducts(double* g, int ldg, int m, int k, const double* d, int ldd, const double* x, long ldx,
                             int steps) {
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < k; ++i) {
            double sum = g[static_cast<long>(j) * ldg + i];
            for (int t = 0; t < steps; ++t) sum = d[static_cast<long>(t) * ldd + j] * x[t * ldx + i] + sum;
            g[static_cast<long>(j) * ldg + i] = sum;
        }
}

const Kernels literalKernels = {"literal", literalSumRows, literalSumOuterProducts};

}  // namespace

const Kernels& bestKernels() {
#if defined(LIMIT_HAVE_X86_VARIANTS)
    __builtin_cpu_init();
    // The widest set is tested first, because a processor with AVX-512 also reports AVX2.
    if (__builtin_cpu_supports("avx512f")) return avx512Kernels;
    if (__builtin_cpu_supports("avx2")) return avx2Kernels;
#endif
    return portableKernels;
}

LimitNetwork::LimitNetwork(const Kernels& k, std::uint32_t seed) : kernels(k) {
    std::uint32_t state = seed;
    auto uniform = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence everywhere.
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits divided by 2^24 lie in [0, 1), so the result lies in [-0.5, 0.5).
        return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
    };
    for (int l = 0; l < layerCount; ++l) {
        const int in = padded(nIn[l]), out = padded(nOut[l]);
        weightsT[l] = zeroed(static_cast<std::size_t>(nIn[l]) * out);
        weights[l] = zeroed(static_cast<std::size_t>(nOut[l]) * in);
        bias[l] = zeroed(out);
        gradient[l] = zeroed(static_cast<std::size_t>(nOut[l]) * in);
        biasGradient[l] = zeroed(out);
        activation[l] = zeroed(static_cast<std::size_t>(exemplarRows) * out);
        error[l] = zeroed(static_cast<std::size_t>(backwardSteps) * out);
        for (int j = 0; j < nOut[l]; ++j)
            for (int i = 0; i < nIn[l]; ++i) {
                // One draw goes into both layouts. They must stay equal, since the forward pass
                // reads weightsT and the backward pass reads weights.
                double w = uniform();
                weights[l][static_cast<long>(j) * in + i] = w;
                weightsT[l][static_cast<long>(i) * out + j] = w;
            }
        for (int j = 0; j < nOut[l]; ++j) bias[l][j] = uniform();
    }
    // The extra row takes the h1 that slot 49 hands on.
    layerInput = zeroed(static_cast<std::size_t>(exemplarRows + 1) * padded(layerInputWidth));
}

LimitNetwork::~LimitNetwork() {
    for (int l = 0; l < layerCount; ++l)
        for (double* p : {weightsT[l], weights[l], bias[l], gradient[l], biasGradient[l], activation[l], error[l]})
            std::free(p);
    std::free(layerInput);
}

// Slot t: reads layerInput row t, writes the activations of row t and h1 into layerInput row t + 1.
void LimitNetwork::forwardStep(int slot) {
    const double* in = layerInput + static_cast<long>(slot) * padded(layerInputWidth);
    for (int l = 0; l < layerCount; ++l) {
        double* y = activation[l] + static_cast<long>(slot) * padded(nOut[l]);
        // sumRows adds to what y holds, so a value left from an earlier pass would leak into the
        // sum.
        std::memset(y, 0, sizeof(double) * padded(nOut[l]));
        kernels.sumRows(y, nOut[l], weightsT[l], padded(nOut[l]), in, nIn[l]);
        // Only real units get bias and tanh, which leaves the padding zero.
        for (int j = 0; j < nOut[l]; ++j) y[j] = std::tanh(y[j] * beta + bias[l][j]);
        in = l == 0 ? in : y;  // the first two layers share their input
    }
    std::memcpy(layerInput + static_cast<long>(slot + 1) * padded(layerInputWidth), activation[0] + static_cast<long>(slot) * padded(hidden1),
                sizeof(double) * hidden1);
}

void LimitNetwork::recallRow(const double* input) {
    std::memcpy(layerInput + hidden1, input, sizeof(double) * inputs);
    forwardStep(0);
    // Moves the new h1 from row 1 back to row 0, where the next recallRow expects it.
    std::memcpy(layerInput, layerInput + padded(layerInputWidth), sizeof(double) * hidden1);
}

// Points into slot 0, the row recallRow writes; after trainExemplar that is the oldest row of the
// exemplar. The next call overwrites it.
const double* LimitNetwork::output() const { return activation[layerCount - 1]; }

// Backward step `step` treats row t = 49 - step; the errors of step - 1 are those of row t + 1.
void LimitNetwork::backwardStep(int step, const double* desired) {
    // Step 0 treats row 49 and step 39 row 10, so rows 0 to 9 only build up state and their
    // desired values are not read.
    const int t = exemplarRows - 1 - step;
    double* e[layerCount];
    const double* y[layerCount];
    for (int l = 0; l < layerCount; ++l) {
        e[l] = error[l] + static_cast<long>(step) * padded(nOut[l]);
        y[l] = activation[l] + static_cast<long>(t) * padded(nOut[l]);
        std::memset(e[l], 0, sizeof(double) * padded(nOut[l]));
    }
    for (int j = 0; j < outputs; ++j) e[5][j] = y[5][j] - desired[t * outputs + j];
    // Runs from the top layer down, because e[l] needs e[l + 1] with its slope already applied.
    for (int l = layerCount - 1; l >= 0; --l) {
        // Layer 0 has no reader within its own row. At step 0 no later row exists either, so its
        // error stays zero.
        if (l >= 1 && l < layerCount - 1) {
            kernels.sumRows(e[l], nOut[l], weights[l + 1], padded(nIn[l + 1]), e[l + 1], nOut[l + 1]);
        } else if (l == 0 && step > 0) {  // h1 feeds the next row's h1 and h2
            // Only the first 72 columns of the weights belong to h1. As 72 is a multiple of 8, the
            // kernel stops exactly there and does not pull input weights into e[0].
            kernels.sumRows(e[0], hidden1, weights[0], padded(nIn[0]), error[0] + (step - 1L) * padded(nOut[0]), nOut[0]);
            kernels.sumRows(e[0], hidden1, weights[1], padded(nIn[1]), error[1] + (step - 1L) * padded(nOut[1]), nOut[1]);
        }
        for (int j = 0; j < nOut[l]; ++j) {
            // The derivative of tanh from its output: y = 0.5 gives a slope of 0.75.
            double slope = 1.0 - y[l][j] * y[l][j];
            e[l][j] = (beta * (slope + derivativeOffset)) * e[l][j];
            biasGradient[l][j] = biasGradient[l][j] + e[l][j];
        }
    }
}

// Step s of the sweep read row 49 - s: the inputs run backwards through the history.
void LimitNetwork::addGradients() {
    for (int l = 0; l < layerCount; ++l) {
        const bool first = l < 2;
        const int ldx = first ? padded(layerInputWidth) : padded(nOut[l - 1]);
        // Starts at row 49 and steps by -ldx, so that 40 steps end at row 10 and each error meets
        // the input of its own row.
        const double* newest = (first ? layerInput : activation[l - 1]) + static_cast<long>(exemplarRows - 1) * ldx;
        kernels.sumOuterProducts(gradient[l], padded(nIn[l]), nOut[l], nIn[l], error[l], padded(nOut[l]), newest, -ldx,
                                 backwardSteps);
    }
}

void LimitNetwork::trainExemplar(const double* rows, const double* desired) {
    // Row 50 holds the h1 left by the previous exemplar, or zeros before the first one, so the
    // state runs on between exemplars.
    std::memcpy(layerInput, layerInput + static_cast<long>(exemplarRows) * padded(layerInputWidth), sizeof(double) * hidden1);
    for (int t = 0; t < exemplarRows; ++t) {
        std::memcpy(layerInput + static_cast<long>(t) * padded(layerInputWidth) + hidden1, rows + t * inputs,
                    sizeof(double) * inputs);
        forwardStep(t);
    }
    // Can start only when all rows have run forward, since it begins with the newest.
    for (int step = 0; step < backwardSteps; ++step) backwardStep(step, desired);
    addGradients();
}

std::string compare(const LimitNetwork& a, const LimitNetwork& b) {
    // Compares bits, not values: +0.0 and -0.0 count as different.
    auto differs = [](const double* x, const double* y, std::size_t n) { return std::memcmp(x, y, n * sizeof(double)) != 0; };
    std::ostringstream report;
    for (int l = 0; l < LimitNetwork::layerCount; ++l) {
        const std::size_t out = padded(nOut[l]), in = padded(nIn[l]);
        // The padding is compared too. It matches because the vector kernels only add zero
        // products to zeros there, while the literal loops leave it alone.
        if (differs(a.activation[l], b.activation[l], LimitNetwork::exemplarRows * out)) report << "activations of layer " << l << "; ";
        if (differs(a.error[l], b.error[l], LimitNetwork::backwardSteps * out)) report << "errors of layer " << l << "; ";
        if (differs(a.gradient[l], b.gradient[l], nOut[l] * in)) report << "gradients of layer " << l << "; ";
        if (differs(a.biasGradient[l], b.biasGradient[l], out)) report << "bias gradients of layer " << l << "; ";
    }
    return report.str();
}

std::string LimitNetwork::checkAgainstLiteralOrder(const Kernels& kernels) {
    // The same seed gives both networks identical weights, so a difference can come only from the
    // kernels.
    LimitNetwork fast(kernels, 7), literal(literalKernels, 7);
    std::uint32_t state = 99;
    double rows[exemplarRows * inputs], desired[exemplarRows * outputs];
    // 24 bits divided by 2^23, less 1, give inputs in [-1, 1).
    for (double& v : rows) v = static_cast<double>((state = state * 1664525u + 1013904223u) >> 8) / 8388608.0 - 1.0;
    for (double& v : desired) v = static_cast<double>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0 - 0.5;
    for (int r = 0; r < 30; ++r) {
        fast.recallRow(rows + r * inputs);
        literal.recallRow(rows + r * inputs);
    }
    // From the second exemplar on, the sums start from nonzero gradients and a nonzero h1.
    for (int e = 0; e < 3; ++e) {
        fast.trainExemplar(rows, desired);
        literal.trainExemplar(rows, desired);
    }
    std::string report = compare(fast, literal);
    // The check means something only if the gradients carry numbers.
    double largest = 0.0;
    for (int l = 0; l < layerCount; ++l)
        for (int i = 0; i < nOut[l] * padded(nIn[l]); ++i) largest = std::max(largest, std::fabs(literal.gradient[l][i]));
    // std::max keeps its first argument when the second is NaN, so gradients that are all NaN are
    // reported here as well.
    if (!(largest > 0.0)) report += "all gradients zero; ";
    return report;
}

}  // namespace limit
