#pragma once

namespace rnnkit {

// The arithmetic of a step, over flat arrays. Every product and sum is rounded to double
// in the order written here; faster forms must give the same bits.

// dst[i] = dst[i] + src[i]
void addInto(double* dst, const double* src, int n);

// x[i] = (x[i] * beta) + bias[i]
void linearTransfer(double* x, const double* bias, double beta, int n);

// x[i] = tanh((x[i] * beta) + bias[i])
void tanhTransfer(double* x, const double* bias, double beta, int n);

// w is (nOut, nIn), row j holds the weights into output j.
// y[j] = w[j,0] * x[0] + y[j], then w[j,1] * x[1] + that, ... in input order.
void propagateFull(const double* w, const double* x, double* y, int nOut, int nIn);

// Transposed step of a full layer. w and g are (m, k); u has m values, x and v k values.
// For j in order, for i in order: v[i] += w[j,i] * u[j]; g[j,i] += u[j] * x[i].
void backPropagateFull(const double* w, const double* u, double* v, double* g, const double* x, int m, int k);

}  // namespace rnnkit
