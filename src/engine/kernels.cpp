/*
 * Does the weight arithmetic of a layer step in double precision: the forward product, the
 * transposed product that carries errors back, and the outer products summed into a gradient.
 * Those three have a portable form and, on x86, AVX2 and AVX-512 forms, picked through function
 * pointers that are filled during static initialisation. They add to what the destination already
 * holds, so the caller sets its starting values. The forward kernels read a padded, transposed
 * weight copy, so transposeWeights must run after every weight change and before
 * propagateTransposed. The literal-order flag is shared state that these kernels do not consult;
 * callers read it to choose their path.
 */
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
        // The row offset is computed as a long, so where long is wider than int a large weight
        // matrix does not overflow the index.
        const double* row = w + static_cast<long>(j) * nIn;
        // Starts from the value already in y, so calls for several weight matrices into the same
        // outputs add up.
        double sum = y[j];
        for (int i = 0; i < nIn; ++i) sum = row[i] * x[i] + sum;
        y[j] = sum;
    }
}

namespace kernel_variants {

// Every vector path does per lane exactly what the scalar code does per element: one
// rounded product, then one rounded sum, in the order of the rows. No fused multiply-add.
constexpr int strideLanes = 8;

// All three vector operations are one shape: y[c] = a[t * lda + c] * s[t * sStride] + y[c]
// for t in order, c < n independent. Forward: a = wT, s = x. Error: a = w, s = u. Gradient
// row j: a = the inputs over the steps, s = that row's errors over the steps.
// The outputs are held in as many accumulator registers as the processor has to spare (12
// zmm or 8 ymm), so each s[t] is broadcast once and y is loaded and stored once per block.
#if defined(__x86_64__) || defined(__i386__)

// Each vector function carries its own target: gcc and clang both honour the attribute, clang
// ignores "#pragma GCC target". Exactly the feature the dispatch checks, never "fma".
#define RNNKIT_AVX512 __attribute__((target("avx512f")))
#define RNNKIT_AVX2 __attribute__((target("avx2")))

// y holds 8 * NV values, of which the last vector has only the lanes in lastMask.
template <int NV>
RNNKIT_AVX512 void accumulateRowsBlockAvx512(double* y, __mmask8 lastMask, const double* a, long lda, const double* s,
                                             long sStride, int count) {
    // The last vector goes through the mask even when it is full, so one template serves both
    // whole and partial widths.
    constexpr int last = NV - 1;
    __m512d sum[NV];
#pragma GCC unroll 12
    for (int v = 0; v < last; ++v) sum[v] = _mm512_loadu_pd(y + 8 * v);
    // Lanes outside the mask are not read and become zero, so y and a may end exactly at their
    // last valid element.
    sum[last] = _mm512_maskz_loadu_pd(lastMask, y + 8 * last);
    for (int t = 0; t < count; ++t, a += lda, s += sStride) {
        const __m512d st = _mm512_set1_pd(*s);
#pragma GCC unroll 12
        for (int v = 0; v < last; ++v) sum[v] = _mm512_add_pd(_mm512_mul_pd(_mm512_loadu_pd(a + 8 * v), st), sum[v]);
        sum[last] = _mm512_add_pd(_mm512_mul_pd(_mm512_maskz_loadu_pd(lastMask, a + 8 * last), st), sum[last]);
    }
#pragma GCC unroll 12
    for (int v = 0; v < last; ++v) _mm512_storeu_pd(y + 8 * v, sum[v]);
    // Lanes outside the mask keep their memory. This matters for gradients, where the values just
    // past row j are the start of row j + 1.
    _mm512_mask_storeu_pd(y + 8 * last, lastMask, sum[last]);
}

// Cuts n columns into blocks of nearly equal width rather than full blocks and a small rest. For n
// = 100 there are 13 vectors, so 2 blocks of at most 7: the first takes 7 vectors, the second 6,
// instead of 12 and 1. Each block walks all count rows before the next begins, which changes no
// result because columns are independent.
RNNKIT_AVX512 void accumulateRowsAvx512(double* y, int n, const double* a, long lda, const double* s, long sStride,
                                       int count) {
    constexpr int maxVectors = 12;
    const int vectors = (n + 7) / 8;
    const int blocks = (vectors + maxVectors - 1) / maxVectors;
    // With n = 0 there are no blocks; the test avoids a division by zero and the loop below does
    // not run.
    const int perBlock = blocks == 0 ? 0 : (vectors + blocks - 1) / blocks;
    for (int v0 = 0; v0 < vectors; v0 += perBlock) {
        const int nv = std::min(perBlock, vectors - v0);
        // Only the final block can have a partial last vector. For n = 100 its last vector starts
        // at column 96, leaving 4 lanes and the mask 0x0F; the first block gets 8 lanes and 0xFF.
        const int lanes = std::min(8, n - 8 * (v0 + nv - 1));
        const __mmask8 lastMask = static_cast<__mmask8>((1u << lanes) - 1u);
        double* yb = y + 8 * v0;
        const double* ab = a + 8 * v0;
        // The vector count must be a compile-time constant to size the accumulator array, so the
        // run-time count selects an instance. It lies between 1 and maxVectors; raising that limit
        // needs more cases here, or wide blocks would be skipped silently.
        switch (nv) {
#define RNNKIT_BLOCK(k) \
    case k: accumulateRowsBlockAvx512<k>(yb, lastMask, ab, lda, s, sStride, count); break;
            RNNKIT_BLOCK(1) RNNKIT_BLOCK(2) RNNKIT_BLOCK(3) RNNKIT_BLOCK(4) RNNKIT_BLOCK(5) RNNKIT_BLOCK(6)
            RNNKIT_BLOCK(7) RNNKIT_BLOCK(8) RNNKIT_BLOCK(9) RNNKIT_BLOCK(10) RNNKIT_BLOCK(11) RNNKIT_BLOCK(12)
#undef RNNKIT_BLOCK
        }
    }
}

// As above with 4 lanes; lastMask has the top bit set in each lane of the last vector that exists.
template <int NV>
RNNKIT_AVX2 void accumulateRowsBlockAvx2(double* y, __m256i lastMask, const double* a, long lda, const double* s,
                                         long sStride, int count) {
    constexpr int last = NV - 1;
    __m256d sum[NV];
#pragma GCC unroll 8
    for (int v = 0; v < last; ++v) sum[v] = _mm256_loadu_pd(y + 4 * v);
    sum[last] = _mm256_maskload_pd(y + 4 * last, lastMask);
    for (int t = 0; t < count; ++t, a += lda, s += sStride) {
        const __m256d st = _mm256_set1_pd(*s);
#pragma GCC unroll 8
        for (int v = 0; v < last; ++v) sum[v] = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(a + 4 * v), st), sum[v]);
        sum[last] = _mm256_add_pd(_mm256_mul_pd(_mm256_maskload_pd(a + 4 * last, lastMask), st), sum[last]);
    }
#pragma GCC unroll 8
    for (int v = 0; v < last; ++v) _mm256_storeu_pd(y + 4 * v, sum[v]);
    _mm256_maskstore_pd(y + 4 * last, lastMask, sum[last]);
}

// The same even split with 4 lanes and at most 8 vectors. For n = 37 there are 10 vectors in 2
// blocks of 5, and the last vector holds a single lane.
RNNKIT_AVX2 void accumulateRowsAvx2(double* y, int n, const double* a, long lda, const double* s, long sStride,
                                     int count) {
    constexpr int maxVectors = 8;
    const int vectors = (n + 3) / 4;
    const int blocks = (vectors + maxVectors - 1) / maxVectors;
    const int perBlock = blocks == 0 ? 0 : (vectors + blocks - 1) / blocks;
    for (int v0 = 0; v0 < vectors; v0 += perBlock) {
        const int nv = std::min(perBlock, vectors - v0);
        const int lanes = std::min(4, n - 4 * (v0 + nv - 1));
        // The arguments run from the lowest lane up. Lane 0 is set unconditionally because a
        // block's last vector has at least one valid column.
        const __m256i lastMask = _mm256_setr_epi64x(-1, lanes > 1 ? -1 : 0, lanes > 2 ? -1 : 0, lanes > 3 ? -1 : 0);
        double* yb = y + 4 * v0;
        const double* ab = a + 4 * v0;
        switch (nv) {
#define RNNKIT_BLOCK(k) \
    case k: accumulateRowsBlockAvx2<k>(yb, lastMask, ab, lda, s, sStride, count); break;
            RNNKIT_BLOCK(1) RNNKIT_BLOCK(2) RNNKIT_BLOCK(3) RNNKIT_BLOCK(4) RNNKIT_BLOCK(5) RNNKIT_BLOCK(6)
            RNNKIT_BLOCK(7) RNNKIT_BLOCK(8)
#undef RNNKIT_BLOCK
        }
    }
}

#undef RNNKIT_AVX512
#undef RNNKIT_AVX2

// Row i of wT holds the weights from input i to all outputs, so each input is one step of the
// accumulation. Padding columns stay masked out.
void propagateAvx512(const double* wT, const double* x, double* y, int nOut, int nIn, int stride) {
    accumulateRowsAvx512(y, nOut, wT, stride, x, 1, nIn);
}

void propagateAvx2(const double* wT, const double* x, double* y, int nOut, int nIn, int stride) {
    accumulateRowsAvx2(y, nOut, wT, stride, x, 1, nIn);
}

// Needs no transposed copy: the result is indexed by the columns of w, so its rows already lie in
// the order required.
void backPropagateErrorAvx512(const double* w, const double* u, double* v, int m, int k) {
    accumulateRowsAvx512(v, k, w, k, u, 1, m);
}

void backPropagateErrorAvx2(const double* w, const double* u, double* v, int m, int k) {
    accumulateRowsAvx2(v, k, w, k, u, 1, m);
}

void accumulateOuterProductsAvx512(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                   int m, int k) {
    // u + j with step uStride picks error j from each time step, while x supplies whole input
    // rows. One gradient row thus stays in registers across all steps instead of being reloaded
    // per step.
    for (int j = 0; j < m; ++j) accumulateRowsAvx512(g + static_cast<long>(j) * k, k, x, xStride, u + j, uStride, steps);
}

void accumulateOuterProductsAvx2(double* g, const double* u, int uStride, const double* x, int xStride, int steps,
                                 int m, int k) {
    for (int j = 0; j < m; ++j) accumulateRowsAvx2(g + static_cast<long>(j) * k, k, x, xStride, u + j, uStride, steps);
}

#endif

// Any processor: eight independent sums at a time hide the latency of the adds.
void propagatePortable(const double* wT, const double* x, double* y, int nOut, int nIn, int stride) {
    for (int j0 = 0; j0 < nOut; j0 += 8) {
        double s[8] = {};
        // For nOut = 10 the second block starts at column 8 with 2 valid sums; the other 6 start
        // at zero and are dropped at the end.
        const int valid = std::min(nOut - j0, 8);
        for (int j = 0; j < valid; ++j) s[j] = y[j0 + j];
        const double* column = wT + j0;
        for (int i = 0; i < nIn; ++i, column += stride) {
            const double xi = x[i];
            // Runs over all 8 columns even in a partial block, so wT must have rows padded to a
            // multiple of 8. Without the padding, the last row would be read past its end.
            for (int j = 0; j < 8; ++j) s[j] = column[j] * xi + s[j];
        }
        for (int j = 0; j < valid; ++j) y[j0 + j] = s[j];
    }
}

void backPropagateErrorPortable(const double* w, const double* u, double* v, int m, int k) {
    int i0 = 0;
    // Takes four columns per pass down the rows; for k = 10 the loop below finishes columns 8 and
    // 9 singly. Each column still adds its rows in order of j, which keeps the bits.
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
    // Fills the processor data that the next call reads. The choosers run during static
    // initialisation, when it may not have been set up yet.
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

// Chosen once, when the library is loaded.
BackErrorKernel chooseBackError() {
#if defined(__x86_64__) || defined(__i386__)
    // The widest form is tested first, since processors with AVX-512F also report AVX2 and would
    // otherwise stop there.
    if (haveAvx512()) return backPropagateErrorAvx512;
    if (haveAvx2()) return backPropagateErrorAvx2;
#endif
    return backPropagateErrorPortable;
}

OuterProductKernel chooseOuterProduct() {
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx512()) return accumulateOuterProductsAvx512;
    if (haveAvx2()) return accumulateOuterProductsAvx2;
#endif
    return accumulateOuterProductsPortable;
}

// Set by dynamic initialisation, so a static initialiser in another source file must not rely on
// these pointers being filled already.
const BackErrorKernel backErrorKernel = chooseBackError();
const OuterProductKernel outerProductKernel = chooseOuterProduct();

PropagateKernel choosePropagate() {
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx512()) return propagateAvx512;
    if (haveAvx2()) return propagateAvx2;
#endif
    return propagatePortable;
}

const PropagateKernel propagateKernel = choosePropagate();

}  // namespace

// 10 outputs give 17 / 8 = 2 vectors, a stride of 16; 8 outputs stay at 8. Writer and reader of
// the copy both call this, so they agree on the layout.
int transposedStride(int nOut) { return (nOut + strideLanes - 1) / strideLanes * strideLanes; }

// wT must have room for nIn times the stride, not nIn * nOut: 3 inputs and 10 outputs need 48
// values.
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

// v must not overlap x or u: v[i] is written before x[i] is read, and later rows still read u.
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

// Relaxed order is enough for the flag itself, but it publishes no other data to threads that read
// it.
void useLiteralOrder(bool on) { literalOrderOn.store(on, std::memory_order_relaxed); }

bool literalOrder() { return literalOrderOn.load(std::memory_order_relaxed); }

void backPropagateError(const double* w, const double* u, double* v, int m, int k) { backErrorKernel(w, u, v, m, k); }

void accumulateOuterProducts(double* g, const double* u, int uStride, const double* x, int xStride, int steps, int m,
                             int k) {
    outerProductKernel(g, u, uStride, x, xStride, steps, m, k);
}

}  // namespace rnnkit
