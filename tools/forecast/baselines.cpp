/*
 * Computes simple reference forecasts straight from the series: the last value, the value a season
 * back and a linear regression on the lags. Window r takes its inputs from values[r] on, and its
 * targets follow directly after them. The regression is fitted on one range of windows but then
 * forecasts all the requested ones, so rows outside the fit range are true tests of it.
 */
#include "forecast/baselines.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

namespace rnnkit::forecast {

double LinearAr::forecast(const double* window, int output) const {
    const std::vector<double>& c = coefficients[static_cast<std::size_t>(output)];
    double value = c[0];
    for (int i = 0; i < kInputs; ++i) value += c[static_cast<std::size_t>(i) + 1] * window[i];
    return value;
}

// Solves the normal equations, with one factorisation serving both outputs. The last window's
// second target is values[fitEnd + 36], so values must reach that far. An empty range returns a
// model without coefficients, which callers test with empty().
LinearAr fitLinearAr(const std::vector<double>& values, int fitBegin, int fitEnd) {
    // A ridge of 1e-6 of the mean diagonal keeps a flat stretch from making it singular.
    LinearAr ar;
    const int fitRows = fitEnd - fitBegin;
    if (fitRows <= 0) return ar;
    Eigen::MatrixXd x(fitRows, kInputs + 1);
    Eigen::MatrixXd y(fitRows, kOutputs);
    for (int r = 0; r < fitRows; ++r) {
        const std::size_t at = static_cast<std::size_t>(fitBegin + r);
        x(r, 0) = 1.0;
        for (int i = 0; i < kInputs; ++i) x(r, i + 1) = values[at + static_cast<std::size_t>(i)];
        for (int j = 0; j < kOutputs; ++j) y(r, j) = values[at + kInputs + static_cast<std::size_t>(j)];
    }
    Eigen::MatrixXd gram = x.transpose() * x;
    // The column of ones makes the mean diagonal positive, so the ridge is above zero even when
    // the values are all 0.
    const double ridge = 1e-6 * gram.diagonal().mean();
    for (int i = 0; i <= kInputs; ++i) gram(i, i) += ridge;
    Eigen::MatrixXd solution = gram.ldlt().solve(x.transpose() * y);
    for (int j = 0; j < kOutputs; ++j) {
        std::vector<double> c(kInputs + 1);
        for (int i = 0; i <= kInputs; ++i) c[static_cast<std::size_t>(i)] = solution(i, j);
        ar.coefficients.push_back(c);
    }
    return ar;
}

Baselines computeBaselines(const std::vector<double>& values, int rows, int period, int fitBegin, int fitEnd) {
    Baselines baselines;
    // The season is a divisor below, so it must be at least 1.
    baselines.period = period < 1 ? 1 : period;
    const std::size_t n = static_cast<std::size_t>(rows);
    const double none = std::numeric_limits<double>::quiet_NaN();
    baselines.naive.resize(n * kOutputs);
    baselines.seasonal.resize(n * kOutputs);
    baselines.ar.assign(n * kOutputs, none);
    const long long m = baselines.period;
    for (std::size_t r = 0; r < n; ++r) {
        const long long last = static_cast<long long>(r) + kInputs - 1;  // newest known value
        for (long long h = 1; h <= kOutputs; ++h) {
            const std::size_t k = r * kOutputs + static_cast<std::size_t>(h - 1);
            baselines.naive[k] = values[static_cast<std::size_t>(last)];
            // The value whole seasons back from the target that is already known.
            const long long source = last + h - m * ((h - 1) / m + 1);
            // With m = 12, step 2 reads last - 10; with m = 1 both steps read last. For r = 0 and
            // m = 40, step 1 gives 35 + 1 - 40 = -4, which has no value.
            baselines.seasonal[k] = source >= 0 ? values[static_cast<std::size_t>(source)] : none;
        }
    }

    const LinearAr ar = fitLinearAr(values, fitBegin, fitEnd);
    if (ar.empty()) return baselines;
    for (std::size_t r = 0; r < n; ++r)
        for (int j = 0; j < kOutputs; ++j) baselines.ar[r * kOutputs + static_cast<std::size_t>(j)] = ar.forecast(&values[r], j);
    return baselines;
}

}  // namespace rnnkit::forecast
