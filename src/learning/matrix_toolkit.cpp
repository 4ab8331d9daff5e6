/*
 * Provides the dense linear algebra and transfer functions for learning code, with matrices passed
 * as arrays of row pointers except where a flat array is taken. Two elimination methods underlie
 * the solvers: LU factors, reused for one right side after another, and Gauss-Jordan with full
 * pivoting, which the ridge inverse and the minimum-norm solve build on. The functions share no
 * state, and singular input is not reported through a return value. Callers supply the output
 * storage in the right shape.
 */
#include "learning/matrix_toolkit.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace rnnkit {

namespace {

// Zero-filled and at least one element long. The owning pointer releases it on each way out,
// including an exception.
template <typename T>
std::unique_ptr<T[]> scratchVector(int n) {
    return std::unique_ptr<T[]>(new T[n > 0 ? n : 1]());
}

}  // namespace

// Zero-filled, with each row allocated separately; a size of 0 still gets one element. The caller
// frees it with freeMatrix and the same row count.
double** allocateMatrix(int rows, int cols) {
    double** m = new double*[rows > 0 ? rows : 1]();
    try {
        for (int i = 0; i < rows; ++i) m[i] = new double[cols > 0 ? cols : 1]();
    } catch (...) {
        freeMatrix(m, rows);  // rows not reached are still null
        throw;
    }
    return m;
}

// rows must be the count used for allocation, because each row is deleted on its own. A null
// matrix is accepted.
void freeMatrix(double** m, int rows) {
    if (m == nullptr) return;
    for (int i = 0; i < rows; ++i) delete[] m[i];
    delete[] m;
}

// Factors a in place, column by column: U on and above the diagonal, the multipliers of L below
// it, L's unit diagonal not stored. Pivots are chosen relative to the largest entry of their row.
// For rows (2, 1) and (4, 6) the candidates are 2/2 = 1 and 4/6, so row 0 stays; the multiplier is
// 2 and the last pivot 6 - 2 * 1 = 4, leaving (2, 1) and (2, 4).
void luDecompose(double** a, int n, int* pivots, double& parity) {
    auto scale = scratchVector<double>(n);
    parity = 1.0;
    for (int i = 0; i < n; ++i) {
        double largest = 0.0;
        for (int j = 0; j < n; ++j) {
            double magnitude = std::fabs(a[i][j]);
            if (magnitude > largest) largest = magnitude;
        }
        scale[i] = 1.0 / largest;  // an all-zero row scales by +inf
    }
    for (int j = 0; j < n; ++j) {
        // Rows must go downwards, because each sum uses the finished entries above it in the same
        // column.
        for (int i = 0; i < j; ++i) {
            double sum = a[i][j];
            for (int k = 0; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        double largest = 0.0;
        int pivot = j;  // kept when every candidate is NaN
        for (int i = j; i < n; ++i) {
            double sum = a[i][j];
            for (int k = 0; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            double candidate = scale[i] * std::fabs(sum);
            if (candidate >= largest) {  // ties go to the later row
                largest = candidate;
                pivot = i;
            }
        }
        if (pivot != j) {
            // Whole rows move, earlier multipliers included, so luSolve can apply the exchanges
            // while it substitutes forward.
            for (int k = 0; k < n; ++k) std::swap(a[pivot][k], a[j][k]);
            parity = -parity;
            // The row moved down takes its scale along; scale[j] is not read again, as later
            // columns only search below row j.
            scale[pivot] = scale[j];
        }
        pivots[j] = pivot;
        // An exactly zero pivot is replaced so the divisions stay defined; a singular matrix then
        // yields huge values instead of an error.
        if (a[j][j] == 0.0) a[j][j] = 1.0e-16;
        if (j < n - 1) {
            double reciprocal = 1.0 / a[j][j];
            for (int i = j + 1; i < n; ++i) a[i][j] *= reciprocal;
        }
    }
}

// Expects the factors and pivots from luDecompose and overwrites b with the solution. With the
// factors (2, 1), (2, 4) and b = (4, 16), the forward pass gives (4, 8) and the backward pass y =
// 8 / 4 = 2, x = (4 - 2) / 2 = 1.
void luSolve(const double* const* a, int n, const int* pivots, double* b) {
    // Leading zeros of b contribute nothing, so summation starts at the first row whose
    // value is non-zero; an overflowing multiplier then cannot turn 0 into NaN.
    int first = -1;
    for (int i = 0; i < n; ++i) {
        int p = pivots[i];
        double sum = b[p];
        b[p] = b[i];
        if (first >= 0) {
            for (int j = first; j < i; ++j) sum -= a[i][j] * b[j];
        } else if (sum != 0.0) {
            first = i;
        }
        b[i] = sum;
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < n; ++j) sum -= a[i][j] * b[j];
        b[i] = sum / a[i][i];
    }
}

// Solves for one unit vector at a time; solution j is column j of the inverse. a is left holding
// its factors, and out must be a different matrix, because a is still read after the first column
// is written.
void invertByLu(double** a, int n, double** out) {
    auto pivots = scratchVector<int>(n);
    auto column = scratchVector<double>(n);
    double parity = 1.0;
    luDecompose(a, n, pivots.get(), parity);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) column[i] = 0.0;
        column[j] = 1.0;
        luSolve(a, n, pivots.get(), column.get());
        for (int i = 0; i < n; ++i) out[i][j] = column[i];
    }
}

// Replaces a by its inverse and b by the solution, for m right sides at once. For a = 4 and b = 8
// the pivot step leaves 1 / 4 in a and 2 in b. The matrix must be nonsingular, as a zero pivot is
// divided by like any other.
void gaussJordanSolve(double** a, int n, double** b, int m) {
    auto pivotRows = scratchVector<int>(n);
    auto pivotColumns = scratchVector<int>(n);
    auto pivoted = scratchVector<char>(n);
    for (int step = 0; step < n; ++step) {
        // Defaults for an all-NaN search: the first column not yet pivoted, on its own row.
        int row = 0;
        while (pivoted[row]) ++row;
        int col = row;
        double largest = 0.0;
        for (int i = 0; i < n; ++i) {
            if (pivoted[i]) continue;  // row i was the pivot row of column i
            for (int j = 0; j < n; ++j) {
                if (pivoted[j]) continue;
                double magnitude = std::fabs(a[i][j]);
                if (magnitude >= largest) {  // the last of equal candidates wins
                    largest = magnitude;
                    row = i;
                    col = j;
                }
            }
        }
        // After the row exchange the pivot sits in row col, so this one flag retires both the row
        // and the column.
        pivoted[col] = 1;
        // Move the pivot onto the diagonal; the column interchange is undone at the end.
        if (row != col) {
            for (int l = 0; l < n; ++l) std::swap(a[row][l], a[col][l]);
            for (int l = 0; l < m; ++l) std::swap(b[row][l], b[col][l]);
        }
        pivotRows[step] = row;
        pivotColumns[step] = col;
        double pivot = a[col][col];
        a[col][col] = 1.0;  // so the row division leaves the inverse's entry 1 / pivot here
        for (int l = 0; l < n; ++l) a[col][l] /= pivot;
        for (int l = 0; l < m; ++l) b[col][l] /= pivot;
        for (int i = 0; i < n; ++i) {
            if (i == col) continue;
            double factor = a[i][col];
            // Zeroed before the subtraction, so that the inverse's entry builds up in the place of
            // the eliminated coefficient.
            a[i][col] = 0.0;
            for (int l = 0; l < n; ++l) a[i][l] -= a[col][l] * factor;
            for (int l = 0; l < m; ++l) b[i][l] -= b[col][l] * factor;
        }
    }
    // A row exchange in a shows up as a column exchange in its inverse. Undoing has to run in
    // reverse order, since later exchanges act on the result of earlier ones.
    for (int step = n - 1; step >= 0; --step) {
        int row = pivotRows[step];
        int col = pivotColumns[step];
        if (row == col) continue;
        for (int k = 0; k < n; ++k) std::swap(a[k][row], a[k][col]);
    }
}

// Works on a copy, so a stays unchanged and the result is slightly off the exact inverse: 2 gives
// 1 / 2.000001, and 0 gives 1e6 instead of infinity.
void invertWithRidge(const double* const* a, int n, double** out) {
    ScratchMatrix work(n, n);
    ScratchMatrix identity(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) work[i][j] = a[i][j];
        work[i][i] += 1.0e-6;  // always, so positive semidefinite input stays invertible
        identity[i][i] = 1.0;
    }
    gaussJordanSolve(work.get(), n, identity.get(), n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) out[i][j] = work[i][j];
}

// out is cols x rows and must not be a, whose entries would be overwritten before they are read.
void transpose(const double* const* a, int rows, int cols, double** out) {
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) out[j][i] = a[i][j];
}

// On mismatched inner sizes out keeps its old contents and only a message is printed. out must
// differ from both factors.
void multiply(const double* const* a, int r, int k, const double* const* b, int k2, int c, double** out) {
    if (k != k2) {
        std::fputs("matrices sizes must match", stdout);
        return;
    }
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            double sum = 0.0;
            for (int l = 0; l < k; ++l) sum += a[i][l] * b[l][j];
            out[i][j] = sum;
        }
    }
}

// x has cols values and y has rows. They must not overlap, since x is read again for each row.
void multiplyVector(const double* x, int cols, int rows, const double* const* m, double* y) {
    for (int i = 0; i < rows; ++i) {
        double sum = 0.0;
        for (int j = 0; j < cols; ++j) sum += m[i][j] * x[j];
        y[i] = sum;
    }
}

// a is flat with row i starting at n * i. For x = (1, 2) and a = (2, 0, 0, 3) the result is 1 * 2
// + 2 * 6 = 14.
double quadraticForm(const double* x, int n, const double* a) {
    // Row by row: x_i * (A x)_i.
    double total = 0.0;
    for (int i = 0; i < n; ++i) {
        double row = 0.0;
        for (int j = 0; j < n; ++j) row += a[j + n * i] * x[j];
        total += x[i] * row;
    }
    return total;
}

// Error energy divided by target energy, both weighted by a. A target of 1 and output of 0.5 with
// weight 1 give 0.25. Zero rows or all-zero targets end in a division by zero.
double relativeError(const double* const* y, const double* const* d, int cols, int rows, const double* a) {
    auto difference = scratchVector<double>(cols);
    double error = 0.0;
    double energy = 0.0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) difference[j] = d[i][j] - y[i][j];
        error += quadraticForm(difference.get(), cols, a);
        energy += quadraticForm(d[i], cols, a);
    }
    error /= rows;
    energy /= rows;
    return error / energy;
}

// Modified Gram-Schmidt: a's columns become orthonormal and r receives the upper triangle. A
// column (3, 4) has norm 5 and becomes (0.6, 0.8); a zero column divides by zero. Entries of r
// below the diagonal are not written, so r should arrive zero-filled.
void orthogonalize(double** a, int rows, int cols, double** r) {
    for (int i = 0; i < cols; ++i) {
        double sum = 0.0;
        for (int m = 0; m < rows; ++m) sum += a[m][i] * a[m][i];
        double norm = std::sqrt(sum);
        r[i][i] = norm;
        for (int m = 0; m < rows; ++m) a[m][i] /= norm;
        for (int k = i + 1; k < cols; ++k) {
            double dot = 0.0;
            for (int m = 0; m < rows; ++m) dot += a[m][i] * a[m][k];
            r[i][k] = dot;
            // Later columns are reduced at once, so their next dot products use the already
            // reduced values, which limits rounding error.
            for (int m = 0; m < rows; ++m) a[m][k] -= dot * a[m][i];
        }
    }
}

// With A = Q R this computes x = Q R^-T b, the shortest x with A^T x = b, apart from the small
// ridge in the inverse. For Q = (0.6, 0.8), R = 5 and b = 10, x is about (1.2, 1.6), and 3 * 1.2 +
// 4 * 1.6 = 10.
void minimumNormSolve(const double* const* r, int rows, int n, const double* const* q, const double* b,
                      double* out) {
    ScratchMatrix rInverse(n, n);      // n x n
    ScratchMatrix qTransposed(n, rows);  // n x rows
    ScratchMatrix product(n, rows);      // R^-1 Q^T, n x rows
    ScratchMatrix solver(rows, n);       // Q R^-T, rows x n
    invertWithRidge(r, n, rInverse.get());
    transpose(q, rows, n, qTransposed.get());
    multiply(rInverse.get(), n, n, qTransposed.get(), n, rows, product.get());
    transpose(product.get(), n, rows, solver.get());
    multiplyVector(b, n, rows, solver.get(), out);
}

// Reads v column by column: 1 to 6 with 2 rows and 3 columns become (1, 3, 5) and (2, 4, 6). A
// length mismatch leaves out untouched.
void vectorToMatrix(const double* v, int length, int rows, int cols, double** out) {
    if (length != rows * cols) {
        std::fputs("the sizes of the matrix and of the vector must match", stdout);
        return;
    }
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) out[j][i] = v[j + rows * i];
}

// Works in place; a code outside 0 to 3 leaves the values as they are.
void applyTransfer(double** m, int rows, int cols, int code, double beta) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            double x = m[i][j];
            switch (code) {
                case 0: m[i][j] = std::tanh(beta * x); break;
                case 1: m[i][j] = 1.0 / (1.0 + std::exp(-(beta * x))); break;
                case 2: m[i][j] = beta * x; break;
                case 3: m[i][j] = x + beta; break;
                default: break;
            }
        }
    }
}

void invertTransfer(double** m, int rows, int cols, int code, double beta) {
    // No range guard: 1 and -1 (tanh) or 0 and 1 (logistic) give infinities, values
    // beyond them a negative quotient and so NaN from the logarithm.
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            double x = m[i][j];
            switch (code) {
                // The inverse of tanh(beta * x) in logarithmic form: 0.5 with beta 1 gives 0.5 *
                // ln 3, about 0.549. beta must not be zero in any of the three inverted cases.
                case 0: m[i][j] = (0.5 / beta) * std::log((1.0 + x) / (1.0 - x)); break;
                case 1: m[i][j] = std::log(x / (1.0 - x)) / beta; break;
                case 2: m[i][j] = x / beta; break;
                default: break;  // the bias code is not undone, identity is its own inverse
            }
        }
    }
}

void transferSlope(const double* const* t, double** out, int rows, int cols, int code, double beta) {
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            double x = t[i][j];
            switch (code) {
                case 0: {
                    double th = std::tanh(x);
                    out[i][j] = beta * (1.0 - th * th);
                    break;
                }
                case 1: {
                    double s = 1.0 / (1.0 + std::exp(-(beta * x)));
                    out[i][j] = s * (1.0 - s);
                    break;
                }
                case 2: out[i][j] = beta; break;
                case 3: out[i][j] = 1.0; break;
                default: break;  // identity: nothing written
            }
        }
    }
}

double absoluteValue(double x) { return std::fabs(x); }

}  // namespace rnnkit
