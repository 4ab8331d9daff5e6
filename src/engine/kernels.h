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

// Row stride of a transposed weight copy: nOut rounded up to whole vectors, zero-padded.
int transposedStride(int nOut);

// wT is (nIn, stride): wT[i * stride + j] = w[j * nIn + i], padding columns zero.
void transposeWeights(const double* w, double* wT, int nOut, int nIn);

// propagateFull over the transposed copy: the same products and sums in the same order,
// computed for several outputs at once.
void propagateTransposed(const double* wT, const double* x, double* y, int nOut, int nIn);

// Transposed step of a full layer. w and g are (m, k); u has m values, x and v k values.
// For j in order, for i in order: v[i] += w[j,i] * u[j]; g[j,i] += u[j] * x[i].
void backPropagateFull(const double* w, const double* u, double* v, double* g, const double* x, int m, int k);

// The error half of backPropagateFull: for j in order, v[i] = w[j,i] * u[j] + v[i].
void backPropagateError(const double* w, const double* u, double* v, int m, int k);

// The gradient half over a whole backward sweep: for every (j, i), in step order t,
// g[j,i] = u_t[j] * x_t[i] + g[j,i], with u_t at u + t * uStride and x_t at x + t * xStride.
// Adding the steps one after another per element gives the bits of accumulating at each step.
void accumulateOuterProducts(double* g, const double* u, int uStride, const double* x, int xStride, int steps, int m,
                             int k);

// Switches every component to the plain scalar loops in the literal order (no transposed
// copies, no deferred sums, no vector units), so tests can hold the fast paths against them.
void useLiteralOrder(bool on);
bool literalOrder();

// Every implementation the dispatch can pick, so tests can hold each against the literal
// order on the machine they run on. Vector variants exist only on x86.
namespace kernel_variants {
bool haveAvx512();
bool haveAvx2();
void propagatePortable(const double* wT, const double* x, double* y, int nOut, int nIn, int stride);
void backPropagateErrorPortable(const double* w, const double* u, double* v, int m, int k);
void accumulateOuterProductsPortable(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                     int m, int k);
#if defined(__x86_64__) || defined(__i386__)
void propagateAvx512(const double* wT, const double* x, double* y, int nOut, int nIn, int stride);
void propagateAvx2(const double* wT, const double* x, double* y, int nOut, int nIn, int stride);
void backPropagateErrorAvx512(const double* w, const double* u, double* v, int m, int k);
void backPropagateErrorAvx2(const double* w, const double* u, double* v, int m, int k);
void accumulateOuterProductsAvx512(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                   int m, int k);
void accumulateOuterProductsAvx2(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                 int m, int k);
#endif
}  // namespace kernel_variants

}  // namespace rnnkit
