#pragma once
// The benchmark's own arithmetic for the limit, written apart from the library's kernels.
// Every array is padded to whole vectors of the widest set (8 doubles) and zero in its
// padding; every sum runs in the order of its rows, one rounded product then one rounded
// sum, vectorised only across independent outputs.

namespace limit {

// Leading dimension of a padded row of n values.
constexpr int padded(int n) { return (n + 7) / 8 * 8; }

struct Kernels {
    const char* name;
    // y is (padded n): y[c] = a[t * lda + c] * s[t] + y[c], for t = 0 .. count - 1 in order.
    // Forward layer: a is the transposed weights (nIn, padded nOut), s the layer's input.
    // Backward error: a is the weights (nOut, padded nIn), s the layer's errors.
    void (*sumRows)(double* y, int n, const double* a, int lda, const double* s, int count);
    // g is (m, ldg): g[j, i] = d[t * ldd + j] * x[t * ldx + i] + g[j, i], t = 0 .. steps - 1 in
    // order: a layer's weight gradient over a whole backward sweep, added once at the end.
    void (*sumOuterProducts)(double* g, int ldg, int m, int k, const double* d, int ldd, const double* x, long ldx,
                             int steps);
};

// One set per instruction set, each compiled from limit_kernels.cpp with its own flags.
extern const Kernels portableKernels;
#if defined(LIMIT_HAVE_X86_VARIANTS)
extern const Kernels avx2Kernels;
extern const Kernels avx512Kernels;
#endif

// The widest set this processor runs, chosen once.
const Kernels& bestKernels();

}  // namespace limit
