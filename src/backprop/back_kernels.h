#pragma once

namespace rnnkit {

// e[i] = beta * e[i]; g[i] = g[i] + e[i]
void backLinear(double* e, double* g, double beta, int n);

// e[i] = (beta * ((1.0 - y[i] * y[i]) + offset)) * e[i]; g[i] = g[i] + e[i]
void backTanh(double* e, double* g, const double* y, double beta, double offset, int n);

}  // namespace rnnkit
