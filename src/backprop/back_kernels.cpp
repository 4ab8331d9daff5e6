/*
 * Scales errors in place, then accumulates the scaled values: for backTanh with beta 1, offset 0,
 * y 0.5 and e 2, e becomes 1.5 and g grows by 1.5.
 */
#include "backprop/back_kernels.h"

namespace rnnkit {

void backLinear(double* e, double* g, double beta, int n) {
    for (int i = 0; i < n; ++i) {
        e[i] = beta * e[i];
        g[i] = g[i] + e[i];
    }
}

void backTanh(double* e, double* g, const double* y, double beta, double offset, int n) {
    for (int i = 0; i < n; ++i) {
        double slope = 1.0 - y[i] * y[i];
        slope = slope + offset;
        e[i] = (beta * slope) * e[i];
        g[i] = g[i] + e[i];
    }
}

}  // namespace rnnkit
