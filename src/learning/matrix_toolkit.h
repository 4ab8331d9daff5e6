#pragma once

// Dense linear algebra for the learning subsystem.
//
// A matrix is an array of row pointers, each row its own contiguous array of doubles;
// element (i, j) is m[i][j]. Matrices carry no shape: every routine takes its dimensions
// and trusts them. A weighting matrix is flat instead: n x n doubles, element (i, j) at
// j + n * i. Routines allocate their scratch on entry and free it before returning; the
// only exception that can leave them is std::bad_alloc.
//
// Transfer codes (an axon's kind): 0 tanh, 1 logistic, 2 linear, 3 bias, 4 identity, each
// with a slope beta. Any other code leaves the data untouched.

namespace rnnkit {

// rows x cols, zero-filled. Release with freeMatrix.
double** allocateMatrix(int rows, int cols);
// Accepts a null matrix.
void freeMatrix(double** m, int rows);

// A scratch matrix freed on every exit path, std::bad_alloc included.
class ScratchMatrix {
public:
    ScratchMatrix(int rows, int cols) : rows_(rows), m_(allocateMatrix(rows, cols)) {}
    ~ScratchMatrix() { freeMatrix(m_, rows_); }
    ScratchMatrix(const ScratchMatrix&) = delete;
    ScratchMatrix& operator=(const ScratchMatrix&) = delete;
    double** get() const { return m_; }
    double* operator[](int i) const { return m_[i]; }

private:
    int rows_;
    double** m_;
};

// Crout LU with partial pivoting and implicit row scaling; a (n x n) is overwritten by its
// factors, pivots (n) receives the row interchanges, parity is +1.0 or -1.0 by their count.
// An exact zero pivot is replaced by 1e-16; nothing else guards against singularity.
void luDecompose(double** a, int n, int* pivots, double& parity);
// Solves A x = b in place from the factors of luDecompose; b (n) receives x.
void luSolve(const double* const* a, int n, const int* pivots, double* b);
// out (n x n) = A^-1; a (n x n) is destroyed (left holding its LU factors).
void invertByLu(double** a, int n, double** out);
// Gauss-Jordan elimination with full pivoting and no singularity checks:
// a (n x n) becomes A^-1, b (n x m) becomes A^-1 B.
void gaussJordanSolve(double** a, int n, double** b, int m);
// out (n x n) = (A + 1e-6 I)^-1. out may be a; otherwise a is left unchanged.
void invertWithRidge(const double* const* a, int n, double** out);

// out (cols x rows) = a^T for a (rows x cols). out must not alias a.
void transpose(const double* const* a, int rows, int cols, double** out);
// out (r x c) = a (r x k) * b (k2 x c). When k != k2, prints "matrices sizes must match"
// to standard output and leaves out untouched. out must not alias a or b.
void multiply(const double* const* a, int r, int k, const double* const* b, int k2, int c, double** out);
// y (rows) = m (rows x cols) * x (cols). y must not alias x.
void multiplyVector(const double* x, int cols, int rows, const double* const* m, double* y);
// x^T A x for x (n) and the flat n x n matrix a.
double quadraticForm(const double* x, int n, const double* a);
// Mean over rows of (d_i - y_i)^T A (d_i - y_i) divided by the mean of d_i^T A d_i, for
// y and d (rows x cols) and the flat cols x cols weighting a.
double relativeError(const double* const* y, const double* const* d, int cols, int rows, const double* a);

// Modified Gram-Schmidt, A = Q R: a (rows x cols) is overwritten by Q, r (cols x cols)
// receives R on and above its diagonal; entries below the diagonal are not written.
void orthogonalize(double** a, int rows, int cols, double** r);
// Minimum-norm solution of A^T x = b for A = Q R: out (rows) = Q (R + 1e-6 I)^-T b,
// with r (n x n), q (rows x n), b (n).
void minimumNormSolve(const double* const* r, int rows, int n, const double* const* q, const double* b,
                      double* out);
// Column-major fill: out(j, i) = v[j + rows * i] for out (rows x cols). When length is not
// rows * cols, prints "the sizes of the matrix and of the vector must match" to standard
// output and leaves out untouched.
void vectorToMatrix(const double* v, int length, int rows, int cols, double** out);

// Elementwise on m (rows x cols), in place.
//   code       forward            inverse
//   0 tanh     tanh(beta x)       (0.5 / beta) ln((1 + x) / (1 - x))
//   1 logistic 1/(1+e^(-beta x))  ln(x / (1 - x)) / beta
//   2 linear   beta x             x / beta
//   3 bias     x + beta           x (the bias is deliberately not removed)
//   4 identity x                  x
// The inverses are the plain formulas outside their open ranges as well: the range ends
// give infinities, values beyond them NaN.
void applyTransfer(double** m, int rows, int cols, int code, double beta);
void invertTransfer(double** m, int rows, int cols, int code, double beta);
// out (rows x cols) = slope at t (rows x cols), used as a weighting:
//   0: beta (1 - tanh^2(t))   (argument not scaled by beta)
//   1: s (1 - s), s = 1/(1+e^(-beta t))   (no factor beta)
//   2: beta   3: 1.0   4: out not written
void transferSlope(const double* const* t, double** out, int rows, int cols, int code, double beta);

double absoluteValue(double x);

}  // namespace rnnkit
