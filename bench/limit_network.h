#pragma once
// The library's network on flat padded arrays with the benchmark's own kernels, and nothing
// else: what a step and a training exemplar cost at best while every sum keeps its order.
#include <cstdint>
#include <string>

#include "limit_kernels.h"

namespace limit {

class LimitNetwork {
public:
    static constexpr int inputs = 36, outputs = 2, layerCount = 6, exemplarRows = 50, backwardSteps = 40;

    // Weights and biases uniform on +-0.5, as the library draws them, from a generator of the
    // benchmark's own, so the pre-activations, and with them the cost of tanh, look alike.
    LimitNetwork(const Kernels& kernels, std::uint32_t seed);
    ~LimitNetwork();
    LimitNetwork(const LimitNetwork&) = delete;
    LimitNetwork& operator=(const LimitNetwork&) = delete;

    // One row of recall: input is (36). The state runs on from row to row.
    void recallRow(const double* input);
    // One training exemplar: inputs (50, 36), desired (50, 2). Forward over the 50 rows,
    // backward over the newest 40, then the weight gradients of the sweep added at once.
    void trainExemplar(const double* inputs, const double* desired);
    const double* output() const;

    // Compares every activation, error and gradient with the same work done by the plain
    // scalar loops in the literal order; answers the first difference, or "" when none.
    static std::string checkAgainstLiteralOrder(const Kernels& kernels);

private:
    void forwardStep(int slot);
    void backwardStep(int step, const double* desired);
    void addGradients();

    const Kernels& kernels;
    double* weightsT[layerCount];   // (nIn, padded nOut): forward
    double* weights[layerCount];    // (nOut, padded nIn): backward
    double* bias[layerCount];       // (padded nOut)
    double* gradient[layerCount];   // (nOut, padded nIn)
    double* biasGradient[layerCount];
    double* activation[layerCount]; // (exemplarRows, padded nOut)
    double* error[layerCount];      // (backwardSteps, padded nOut)
    double* layerInput;             // (exemplarRows + 1, padded 108): [h1 of the step before, row]
    friend std::string compare(const LimitNetwork&, const LimitNetwork&);
};

}  // namespace limit
