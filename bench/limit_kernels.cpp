// Register-blocked kernels for the limit, in GCC vector types. This file is compiled once per
// instruction set (see CMakeLists.txt): LIMIT_SET names the Kernels object it defines.
#include "limit_kernels.h"

#include <algorithm>

#if defined(__AVX512F__)
#define LIMIT_LANES 8
// sumRows cuts its work into blocks of at most this many vectors, and its switch needs a case for
// every count up to it, so raising the number means adding cases.
#define LIMIT_ACCUMULATORS 12  // of 32 zmm registers: the rest hold loads and the broadcast
#define LIMIT_GRADIENT_COLUMNS 3
#elif defined(__AVX2__)
#define LIMIT_LANES 4
#define LIMIT_ACCUMULATORS 8  // of 16 ymm registers
// Four rows by 2 columns make 8 sums; with 2 loaded inputs and 1 broadcast error that takes 11
// registers, where a third column would take all 16.
#define LIMIT_GRADIENT_COLUMNS 2
#else
#define LIMIT_LANES 2
#define LIMIT_ACCUMULATORS 8
#define LIMIT_GRADIENT_COLUMNS 2
#endif

namespace limit {
namespace {

constexpr int lanes = LIMIT_LANES;
typedef double Vector __attribute__((vector_size(lanes * sizeof(double))));

// Rows start on 64-byte boundaries (padded lengths, aligned arrays), so loads are aligned.
inline Vector load(const double* p) { return *reinterpret_cast<const Vector*>(p); }
inline void store(double* p, Vector v) { *reinterpret_cast<Vector*>(p) = v; }
inline Vector broadcast(double s) { return Vector{} + s; }

// Keeps NV vectors of y in registers over all count rows and touches y only before and after, so
// the inner loop has no stores. NV is a template argument so that the loops over v can unroll
// completely.
template <int NV>
void sumRowsBlock(double* y, const double* a, int lda, const double* s, int count) {
    Vector sum[NV];
#pragma GCC unroll 12
    for (int v = 0; v < NV; ++v) sum[v] = load(y + v * lanes);
    for (int t = 0; t < count; ++t, a += lda) {
        const Vector st = broadcast(s[t]);
#pragma GCC unroll 12
        for (int v = 0; v < NV; ++v) sum[v] = load(a + v * lanes) * st + sum[v];
    }
#pragma GCC unroll 12
    for (int v = 0; v < NV; ++v) store(y + v * lanes, sum[v]);
}

void sumRows(double* y, int n, const double* a, int lda, const double* s, int count) {
    // Rounds up, so the last vector may reach into the padding: n = 18 with 8 lanes gives 3
    // vectors, 24 doubles. Both y and the rows of a must be padded that far.
    const int vectors = (n + lanes - 1) / lanes;
    // Without this return blocks would be 0 and the next division would divide by zero.
    if (vectors == 0) return;
    const int blocks = (vectors + LIMIT_ACCUMULATORS - 1) / LIMIT_ACCUMULATORS;
    // Spreads the vectors evenly instead of leaving a short tail: n = 72 with 4 lanes gives 18
    // vectors in 3 blocks of 6, not 8, 8 and 2. The result never exceeds LIMIT_ACCUMULATORS, so
    // the switch always finds its case.
    const int perBlock = (vectors + blocks - 1) / blocks;
    for (int v0 = 0; v0 < vectors; v0 += perBlock) {
        double* yb = y + v0 * lanes;
        const double* ab = a + v0 * lanes;
        switch (std::min(perBlock, vectors - v0)) {
            case 1: sumRowsBlock<1>(yb, ab, lda, s, count); break;
            case 2: sumRowsBlock<2>(yb, ab, lda, s, count); break;
            case 3: sumRowsBlock<3>(yb, ab, lda, s, count); break;
            case 4: sumRowsBlock<4>(yb, ab, lda, s, count); break;
            case 5: sumRowsBlock<5>(yb, ab, lda, s, count); break;
            case 6: sumRowsBlock<6>(yb, ab, lda, s, count); break;
            case 7: sumRowsBlock<7>(yb, ab, lda, s, count); break;
            case 8: sumRowsBlock<8>(yb, ab, lda, s, count); break;
#if LIMIT_ACCUMULATORS > 8
            case 9: sumRowsBlock<9>(yb, ab, lda, s, count); break;
            case 10: sumRowsBlock<10>(yb, ab, lda, s, count); break;
            case 11: sumRowsBlock<11>(yb, ab, lda, s, count); break;
            case 12: sumRowsBlock<12>(yb, ab, lda, s, count); break;
#endif
        }
    }
}

// ROWS gradient rows times COLUMNS vectors of inputs: each input vector is loaded once per
// step for all the rows, each error broadcast once for all the columns.
template <int ROWS, int COLUMNS>
void outerBlock(double* g, int ldg, const double* d, int ldd, const double* x, long ldx, int steps) {
    Vector sum[ROWS][COLUMNS];
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) sum[r][c] = load(g + r * ldg + c * lanes);
    // ldx may be negative, which walks x from the newest row back while d goes forward.
    for (int t = 0; t < steps; ++t, d += ldd, x += ldx) {
        Vector in[COLUMNS];
        for (int c = 0; c < COLUMNS; ++c) in[c] = load(x + c * lanes);
        for (int r = 0; r < ROWS; ++r) {
            const Vector e = broadcast(d[r]);
            for (int c = 0; c < COLUMNS; ++c) sum[r][c] = e * in[c] + sum[r][c];
        }
    }
    for (int r = 0; r < ROWS; ++r)
        for (int c = 0; c < COLUMNS; ++c) store(g + r * ldg + c * lanes, sum[r][c]);
}

template <int ROWS>
void outerRows(double* g, int ldg, int k, const double* d, int ldd, const double* x, long ldx, int steps) {
    const int vectors = (k + lanes - 1) / lanes;
    int c = 0;
    // Full groups of columns first, then single vectors: k = 108 with 8 lanes is 14 vectors, 4
    // groups of 3 and 2 singles.
    for (; c + LIMIT_GRADIENT_COLUMNS <= vectors; c += LIMIT_GRADIENT_COLUMNS)
        outerBlock<ROWS, LIMIT_GRADIENT_COLUMNS>(g + c * lanes, ldg, d, ldd, x + c * lanes, ldx, steps);
    for (; c < vectors; ++c) outerBlock<ROWS, 1>(g + c * lanes, ldg, d, ldd, x + c * lanes, ldx, steps);
}

void sumOuterProducts(double* g, int ldg, int m, int k, const double* d, int ldd, const double* x, long ldx,
                      int steps) {
    int j = 0;
    // Shifting d by j makes the errors of units j to j + 3 the block's d[0] to d[3]. With m = 18,
    // rows 16 and 17 go through the single-row loop.
    for (; j + 4 <= m; j += 4) outerRows<4>(g + static_cast<long>(j) * ldg, ldg, k, d + j, ldd, x, ldx, steps);
    for (; j < m; ++j) outerRows<1>(g + static_cast<long>(j) * ldg, ldg, k, d + j, ldd, x, ldx, steps);
}

}  // namespace

// The functions sit in an unnamed namespace, so the copies built for different instruction sets
// link side by side; only this table is visible outside.
extern const Kernels LIMIT_SET = {LIMIT_NAME, sumRows, sumOuterProducts};

}  // namespace limit
