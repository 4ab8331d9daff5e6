#include "engine/kernels.h"

#include <cmath>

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

}  // namespace rnnkit
