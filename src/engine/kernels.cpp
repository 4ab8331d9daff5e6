#include "engine/kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rnnkit {

void addInto(double* dst, const double* src, int n) {
    for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i];
}

void linearTransfer(double* x, const double* bias, double beta, int n) {
    for (int i = 0; i < n; ++i) {
        double value = x[i] * beta;
        x[i] = value + bias[i];
    }
}

void tanhTransfer(double* x, const double* bias, double beta, int n) {
    for (int i = 0; i < n; ++i) {
        double value = x[i] * beta;
        value = value + bias[i];
        x[i] = std::tanh(value);
    }
}

void propagateFull(const double* w, const double* x, double* y, int nOut, int nIn) {
    for (int j = 0; j < nOut; ++j) {
        const double* row = w + static_cast<long>(j) * nIn;
        double sum = y[j];
        for (int i = 0; i < nIn; ++i) sum = row[i] * x[i] + sum;
        y[j] = sum;
    }
}

namespace kernel_variants {

// Every vector path does per lane exactly what the scalar code does per element: one
// rounded product, then one rounded sum, in input order. No fused multiply-add.
constexpr int strideLanes = 8;

#if defined(__x86_64__) || defined(__i386__)
// Accumulates `vectors` vectors of outputs starting at j0; sum holds y[j0 ..] padded.
__attribute__((target("avx512f"))) void propagateAvx512(const double* wT, const double* x, double* y, int nOut,
                                                        int nIn, int stride) {
    for (int j0 = 0; j0 < stride; j0 += 32) {
        alignas(64) double sum[32] = {};
        const int valid = std::min(nOut - j0, 32);
        for (int j = 0; j < valid; ++j) sum[j] = y[j0 + j];
        const int vectors = std::min(4, (stride - j0) / 8);
        __m512d s0 = _mm512_load_pd(sum), s1 = _mm512_load_pd(sum + 8), s2 = _mm512_load_pd(sum + 16),
                s3 = _mm512_load_pd(sum + 24);
        const double* column = wT + j0;
        if (vectors == 4) {
            for (int i = 0; i < nIn; ++i, column += stride) {
                const __m512d xi = _mm512_set1_pd(x[i]);
                s0 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column), xi), s0);
                s1 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column + 8), xi), s1);
                s2 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column + 16), xi), s2);
                s3 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column + 24), xi), s3);
            }
        } else {
            for (int i = 0; i < nIn; ++i, column += stride) {
                const __m512d xi = _mm512_set1_pd(x[i]);
                s0 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column), xi), s0);
                if (vectors > 1) s1 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column + 8), xi), s1);
                if (vectors > 2) s2 = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(column + 16), xi), s2);
            }
        }
        _mm512_store_pd(sum, s0);
        _mm512_store_pd(sum + 8, s1);
        _mm512_store_pd(sum + 16, s2);
        _mm512_store_pd(sum + 24, s3);
        for (int j = 0; j < valid; ++j) y[j0 + j] = sum[j];
    }
}

__attribute__((target("avx2"))) void propagateAvx2(const double* wT, const double* x, double* y, int nOut, int nIn,
                                                   int stride) {
    for (int j0 = 0; j0 < stride; j0 += 16) {
        alignas(32) double sum[16] = {};
        const int valid = std::min(nOut - j0, 16);
        for (int j = 0; j < valid; ++j) sum[j] = y[j0 + j];
        const bool whole = stride - j0 >= 16;
        __m256d s0 = _mm256_load_pd(sum), s1 = _mm256_load_pd(sum + 4), s2 = _mm256_load_pd(sum + 8),
                s3 = _mm256_load_pd(sum + 12);
        const double* column = wT + j0;
        if (whole) {
            for (int i = 0; i < nIn; ++i, column += stride) {
                const __m256d xi = _mm256_set1_pd(x[i]);
                s0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column), xi), s0);
                s1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column + 4), xi), s1);
                s2 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column + 8), xi), s2);
                s3 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column + 12), xi), s3);
            }
        } else {
            for (int i = 0; i < nIn; ++i, column += stride) {
                const __m256d xi = _mm256_set1_pd(x[i]);
                s0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column), xi), s0);
                s1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(column + 4), xi), s1);
            }
        }
        _mm256_store_pd(sum, s0);
        _mm256_store_pd(sum + 4, s1);
        _mm256_store_pd(sum + 8, s2);
        _mm256_store_pd(sum + 12, s3);
        for (int j = 0; j < valid; ++j) y[j0 + j] = sum[j];
    }
}

#endif

// Any processor: four independent sums at a time hide the latency of the adds.
void propagatePortable(const double* wT, const double* x, double* y, int nOut, int nIn, int stride) {
    for (int j0 = 0; j0 < nOut; j0 += 4) {
        double s[4] = {0.0, 0.0, 0.0, 0.0};
        const int valid = std::min(nOut - j0, 4);
        for (int j = 0; j < valid; ++j) s[j] = y[j0 + j];
        const double* column = wT + j0;
        for (int i = 0; i < nIn; ++i, column += stride) {
            const double xi = x[i];
            s[0] = column[0] * xi + s[0];
            s[1] = column[1] * xi + s[1];
            s[2] = column[2] * xi + s[2];
            s[3] = column[3] * xi + s[3];
        }
        for (int j = 0; j < valid; ++j) y[j0 + j] = s[j];
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void backPropagateErrorAvx2(const double* w, const double* u, double* v, int m,
                                                            int k) {
    int i0 = 0;
    for (; i0 + 16 <= k; i0 += 16) {
        __m256d s0 = _mm256_loadu_pd(v + i0), s1 = _mm256_loadu_pd(v + i0 + 4), s2 = _mm256_loadu_pd(v + i0 + 8),
                s3 = _mm256_loadu_pd(v + i0 + 12);
        const double* row = w + i0;
        for (int j = 0; j < m; ++j, row += k) {
            const __m256d uj = _mm256_set1_pd(u[j]);
            s0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(row), uj), s0);
            s1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(row + 4), uj), s1);
            s2 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(row + 8), uj), s2);
            s3 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(row + 12), uj), s3);
        }
        _mm256_storeu_pd(v + i0, s0);
        _mm256_storeu_pd(v + i0 + 4, s1);
        _mm256_storeu_pd(v + i0 + 8, s2);
        _mm256_storeu_pd(v + i0 + 12, s3);
    }
    for (; i0 + 4 <= k; i0 += 4) {
        __m256d s0 = _mm256_loadu_pd(v + i0);
        const double* row = w + i0;
        for (int j = 0; j < m; ++j, row += k) s0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(row), _mm256_set1_pd(u[j])), s0);
        _mm256_storeu_pd(v + i0, s0);
    }
    for (; i0 < k; ++i0) {
        double sum = v[i0];
        for (int j = 0; j < m; ++j) sum = w[static_cast<long>(j) * k + i0] * u[j] + sum;
        v[i0] = sum;
    }
}

#endif

void backPropagateErrorPortable(const double* w, const double* u, double* v, int m, int k) {
    int i0 = 0;
    for (; i0 + 4 <= k; i0 += 4) {
        double s0 = v[i0], s1 = v[i0 + 1], s2 = v[i0 + 2], s3 = v[i0 + 3];
        const double* row = w + i0;
        for (int j = 0; j < m; ++j, row += k) {
            s0 = row[0] * u[j] + s0;
            s1 = row[1] * u[j] + s1;
            s2 = row[2] * u[j] + s2;
            s3 = row[3] * u[j] + s3;
        }
        v[i0] = s0;
        v[i0 + 1] = s1;
        v[i0 + 2] = s2;
        v[i0 + 3] = s3;
    }
    for (; i0 < k; ++i0) {
        double sum = v[i0];
        for (int j = 0; j < m; ++j) sum = w[static_cast<long>(j) * k + i0] * u[j] + sum;
        v[i0] = sum;
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void accumulateOuterProductsAvx2(double* g, const double* u, int uStride,
                                                                 const double* x, int xStride, int steps, int m,
                                                                 int k) {
    for (int j = 0; j < m; ++j) {
        double* row = g + static_cast<long>(j) * k;
        int i0 = 0;
        for (; i0 + 8 <= k; i0 += 8) {
            __m256d g0 = _mm256_loadu_pd(row + i0), g1 = _mm256_loadu_pd(row + i0 + 4);
            for (int t = 0; t < steps; ++t) {
                const __m256d ut = _mm256_set1_pd(u[static_cast<long>(t) * uStride + j]);
                const double* xt = x + static_cast<long>(t) * xStride + i0;
                g0 = _mm256_add_pd(_mm256_mul_pd(ut, _mm256_loadu_pd(xt)), g0);
                g1 = _mm256_add_pd(_mm256_mul_pd(ut, _mm256_loadu_pd(xt + 4)), g1);
            }
            _mm256_storeu_pd(row + i0, g0);
            _mm256_storeu_pd(row + i0 + 4, g1);
        }
        for (; i0 + 4 <= k; i0 += 4) {
            __m256d g0 = _mm256_loadu_pd(row + i0);
            for (int t = 0; t < steps; ++t)
                g0 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(u[static_cast<long>(t) * uStride + j]),
                                                 _mm256_loadu_pd(x + static_cast<long>(t) * xStride + i0)),
                                   g0);
            _mm256_storeu_pd(row + i0, g0);
        }
        for (; i0 < k; ++i0) {
            double sum = row[i0];
            for (int t = 0; t < steps; ++t)
                sum = u[static_cast<long>(t) * uStride + j] * x[static_cast<long>(t) * xStride + i0] + sum;
            row[i0] = sum;
        }
    }
}

#endif

void accumulateOuterProductsPortable(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                     int m, int k) {
    for (int j = 0; j < m; ++j) {
        double* row = g + static_cast<long>(j) * k;
        for (int i = 0; i < k; ++i) {
            double sum = row[i];
            for (int t = 0; t < steps; ++t)
                sum = u[static_cast<long>(t) * uStride + j] * x[static_cast<long>(t) * xStride + i] + sum;
            row[i] = sum;
        }
    }
}

bool haveAvx512() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

bool haveAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

}  // namespace kernel_variants

namespace {

using namespace kernel_variants;
using PropagateKernel = void (*)(const double*, const double*, double*, int, int, int);
using BackErrorKernel = void (*)(const double*, const double*, double*, int, int);
using OuterProductKernel = void (*)(double*, const double*, int, const double*, int, int, int, int);
#if defined(__x86_64__) || defined(__i386__)
const BackErrorKernel backErrorKernel = haveAvx2() ? backPropagateErrorAvx2 : backPropagateErrorPortable;
const OuterProductKernel outerProductKernel = haveAvx2() ? accumulateOuterProductsAvx2 : accumulateOuterProductsPortable;
#else
const BackErrorKernel backErrorKernel = backPropagateErrorPortable;
const OuterProductKernel outerProductKernel = accumulateOuterProductsPortable;
#endif

PropagateKernel choosePropagate() {
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx512()) return propagateAvx512;
    if (haveAvx2()) return propagateAvx2;
#endif
    return propagatePortable;
}

const PropagateKernel propagateKernel = choosePropagate();

}  // namespace

int transposedStride(int nOut) { return (nOut + strideLanes - 1) / strideLanes * strideLanes; }

void transposeWeights(const double* w, double* wT, int nOut, int nIn) {
    int stride = transposedStride(nOut);
    for (int i = 0; i < nIn; ++i) {
        double* row = wT + static_cast<long>(i) * stride;
        for (int j = 0; j < nOut; ++j) row[j] = w[static_cast<long>(j) * nIn + i];
        for (int j = nOut; j < stride; ++j) row[j] = 0.0;
    }
}

void propagateTransposed(const double* wT, const double* x, double* y, int nOut, int nIn) {
    propagateKernel(wT, x, y, nOut, nIn, transposedStride(nOut));
}

void backPropagateFull(const double* w, const double* u, double* v, double* g, const double* x, int m, int k) {
    for (int j = 0; j < m; ++j) {
        const double* row = w + static_cast<long>(j) * k;
        double* gradientRow = g + static_cast<long>(j) * k;
        double error = u[j];
        for (int i = 0; i < k; ++i) {
            v[i] = row[i] * error + v[i];
            gradientRow[i] = error * x[i] + gradientRow[i];
        }
    }
}

namespace {
std::atomic<bool> literalOrderOn{false};
}  // namespace

void useLiteralOrder(bool on) { literalOrderOn.store(on, std::memory_order_relaxed); }

bool literalOrder() { return literalOrderOn.load(std::memory_order_relaxed); }

void backPropagateError(const double* w, const double* u, double* v, int m, int k) { backErrorKernel(w, u, v, m, k); }

void accumulateOuterProducts(double* g, const double* u, int uStride, const double* x, int xStride, int steps, int m,
                             int k) {
    outerProductKernel(g, u, uStride, x, xStride, steps, m, k);
}

}  // namespace rnnkit
