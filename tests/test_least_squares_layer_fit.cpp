#include "learning/least_squares_layer_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

#include "learning/matrix_toolkit.h"

namespace rnnkit {
namespace {

// Coefficients c (a + 1, bias last) minimising sum_m w_m (sum_j c_j z_mj + c_a - t_m)^2
// + ridge |c|^2, from the normal equations by Gaussian elimination with partial pivoting.
std::vector<double> weightedLeastSquares(const std::vector<std::vector<double>>& z, const std::vector<double>& t,
                                         const std::vector<double>& w, double ridge) {
    const int a = static_cast<int>(z[0].size());
    const int n = a + 1;
    std::vector<std::vector<double>> g(n, std::vector<double>(n + 1, 0.0));  // [normal | rhs]
    for (size_t m = 0; m < z.size(); ++m) {
        std::vector<double> row = z[m];
        row.push_back(1.0);
        for (int p = 0; p < n; ++p) {
            for (int q = 0; q < n; ++q) g[p][q] += w[m] * row[p] * row[q];
            g[p][n] += w[m] * row[p] * t[m];
        }
    }
    for (int p = 0; p < n; ++p) g[p][p] += ridge;
    for (int c = 0; c < n; ++c) {
        int best = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(g[r][c]) > std::fabs(g[best][c])) best = r;
        std::swap(g[c], g[best]);
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = g[r][c] / g[c][c];
            for (int k = c; k <= n; ++k) g[r][k] -= f * g[c][k];
        }
    }
    std::vector<double> solution(n);
    for (int p = 0; p < n; ++p) solution[p] = g[p][n] / g[p][p];
    return solution;
}

// A one-hidden-layer problem with deterministic, well-spread inputs and weights.
struct Problem {
    Problem(int exemplars, int inputs, int outputs, int hidden) : fit(exemplars, inputs, outputs, hidden) {
        for (int m = 0; m < exemplars; ++m)
            for (int j = 0; j < inputs; ++j) fit.inputExemplars[m][j] = std::sin(1.7 * m + 2.3 * j + 0.4);
        for (int p = 0; p < (inputs + 1) * hidden; ++p) fit.hiddenWeights[p] = 0.8 * std::cos(1.1 * p + 0.3);
        for (int p = 0; p < (hidden + 1) * outputs; ++p) fit.outputWeights[p] = 0.6 * std::sin(0.9 * p + 1.0);
    }

    // The hidden and output activations of the current weights.
    std::pair<std::vector<std::vector<double>>, std::vector<std::vector<double>>> activations() const {
        ScratchMatrix h(fit.nExemplars, fit.nHidden);
        ScratchMatrix y(fit.nExemplars, fit.nOutputs);
        fit.forward(h.get(), y.get());
        std::vector<std::vector<double>> hv(fit.nExemplars), yv(fit.nExemplars);
        for (int m = 0; m < fit.nExemplars; ++m) {
            hv[m].assign(h[m], h[m] + fit.nHidden);
            yv[m].assign(y[m], y[m] + fit.nOutputs);
        }
        return {hv, yv};
    }

    double error() const {
        ScratchMatrix h(fit.nExemplars, fit.nHidden);
        ScratchMatrix y(fit.nExemplars, fit.nOutputs);
        fit.forward(h.get(), y.get());
        std::vector<double> identity(fit.nOutputs * fit.nOutputs, 0.0);
        for (int i = 0; i < fit.nOutputs; ++i) identity[i + fit.nOutputs * i] = 1.0;
        return relativeError(y.get(), fit.desiredOutputs, fit.nOutputs, fit.nExemplars, identity.data());
    }

    void setDesiredToCurrentOutputs() {
        auto [h, y] = activations();
        for (int m = 0; m < fit.nExemplars; ++m)
            for (int i = 0; i < fit.nOutputs; ++i) fit.desiredOutputs[m][i] = y[m][i];
    }

    LeastSquaresLayerFit fit;
};

// The four arrays run writes to, pre-filled with a sentinel.
struct Destination {
    explicit Destination(const LeastSquaresLayerFit& fit)
        : first(fit.nInputs * fit.nHidden, kSentinel),
          second(fit.nHidden * fit.nOutputs, kSentinel),
          hiddenBiases(fit.nHidden, kSentinel),
          outputBiases(fit.nOutputs, kSentinel) {}

    void runOn(LeastSquaresLayerFit& fit) { fit.run(first.data(), second.data(), hiddenBiases.data(), outputBiases.data()); }

    bool all(double value) const {
        for (const auto* array : {&first, &second, &hiddenBiases, &outputBiases})
            for (double v : *array)
                if (v != value) return false;
        return true;
    }

    // Copies the written weights into the fit's own arrays.
    void loadInto(LeastSquaresLayerFit& fit) const {
        const int hiddenCount = fit.nInputs * fit.nHidden;
        const int outputCount = fit.nHidden * fit.nOutputs;
        for (int p = 0; p < hiddenCount; ++p) fit.hiddenWeights[p] = first[p];
        for (int i = 0; i < fit.nHidden; ++i) fit.hiddenWeights[hiddenCount + i] = hiddenBiases[i];
        for (int p = 0; p < outputCount; ++p) fit.outputWeights[p] = second[p];
        for (int i = 0; i < fit.nOutputs; ++i) fit.outputWeights[outputCount + i] = outputBiases[i];
    }

    static constexpr double kSentinel = 42.0;
    std::vector<double> first, second, hiddenBiases, outputBiases;
};

TEST(LayerFitForward, UsesTheSynapseAndBiasLayouts) {
    LeastSquaresLayerFit fit(2, 2, 1, 2);
    const double hidden[6] = {0.5, -1.0, 2.0, 0.25, 0.1, -0.3};  // w(0,0) w(0,1) w(1,0) w(1,1) b0 b1
    const double output[3] = {1.5, -0.5, 0.2};                    // v0 v1 c
    const double inputs[2][2] = {{1.0, 2.0}, {-1.0, 0.5}};
    for (int p = 0; p < 6; ++p) fit.hiddenWeights[p] = hidden[p];
    for (int p = 0; p < 3; ++p) fit.outputWeights[p] = output[p];
    for (int m = 0; m < 2; ++m)
        for (int j = 0; j < 2; ++j) fit.inputExemplars[m][j] = inputs[m][j];
    fit.hiddenKind = 0;
    fit.hiddenBeta = 0.5;
    fit.outputKind = 3;  // bias: adds its slope
    fit.outputBeta = 0.25;

    ScratchMatrix h(2, 2);
    ScratchMatrix y(2, 1);
    fit.forward(h.get(), y.get());
    for (int m = 0; m < 2; ++m) {
        const double x0 = inputs[m][0], x1 = inputs[m][1];
        const double h0 = std::tanh(0.5 * (0.5 * x0 + -1.0 * x1 + 0.1));
        const double h1 = std::tanh(0.5 * (2.0 * x0 + 0.25 * x1 + -0.3));
        EXPECT_DOUBLE_EQ(h[m][0], h0);
        EXPECT_DOUBLE_EQ(h[m][1], h1);
        EXPECT_DOUBLE_EQ(y[m][0], 1.5 * h0 + -0.5 * h1 + 0.2 + 0.25);
    }
}

TEST(LayerFitSolve, OutputLayerIsSlopeWeightedLeastSquaresOnHiddenOutputs) {
    struct Case {
        const char* name;
        int kind;
        double beta;
        std::function<double(double)> weight;  // of an exemplar's error, from its net target
    };
    auto square = [](double v) { return v * v; };
    const Case cases[] = {
        {"linear: ordinary least squares", 2, 1.0, [](double) { return 1.0; }},
        {"tanh", 0, 1.5, [&](double t) { return square(1.5 * (1.0 - std::tanh(t) * std::tanh(t))); }},
        {"logistic", 1, 2.0,
         [&](double t) {
             const double s = 1.0 / (1.0 + std::exp(-2.0 * t));
             return square(s * (1.0 - s));
         }},
    };
    const int exemplars = 9, inputs = 2, hidden = 3, outputs = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Problem problem(exemplars, inputs, outputs, hidden);
        auto [h, y] = problem.activations();
        ScratchMatrix hiddenOutputs(exemplars, hidden);
        ScratchMatrix targets(exemplars, outputs);
        for (int m = 0; m < exemplars; ++m) {
            for (int j = 0; j < hidden; ++j) hiddenOutputs[m][j] = h[m][j];
            for (int k = 0; k < outputs; ++k) targets[m][k] = 0.9 * std::cos(2.1 * m + 1.3 * k);
        }
        // Scaling a unit's weighting by v is scaling its ridge by 1 / v.
        const double weighting[4] = {1.0, 0.0, 0.0, 4.0};
        std::vector<double> weights((hidden + 1) * outputs, 0.0);
        problem.fit.solveLayer(hiddenOutputs.get(), hidden, outputs, targets.get(), weighting, c.kind, c.beta,
                               weights.data());

        for (int k = 0; k < outputs; ++k) {
            std::vector<double> t(exemplars), w(exemplars);
            for (int m = 0; m < exemplars; ++m) {
                t[m] = targets[m][k];
                w[m] = c.weight(t[m]);
            }
            // The solver regularises with a ridge of 1e-6; without it the plain optimum is
            // still close.
            const std::vector<double> expected = weightedLeastSquares(h, t, w, 1e-6 / weighting[k + outputs * k]);
            const std::vector<double> plain = weightedLeastSquares(h, t, w, 0.0);
            for (int j = 0; j <= hidden; ++j) {
                const double actual = j < hidden ? weights[k * hidden + j] : weights[hidden * outputs + k];
                EXPECT_NEAR(actual, expected[j], 1e-9) << "unit " << k << ", input " << j;
                EXPECT_NEAR(actual, plain[j], 1e-3) << "unit " << k << ", input " << j;
            }
        }
    }
}

class LayerFitRun : public testing::TestWithParam<std::pair<int, int>> {};  // (nOutputs, nHidden)

TEST_P(LayerFitRun, WritesWeightsThatBeatTheStart) {
    // A target the network can represent: the outputs of other weights of the same shape.
    const auto [outputs, hidden] = GetParam();
    Problem problem(12, 2, outputs, hidden);
    problem.fit.hiddenKind = 0;
    problem.fit.outputKind = 2;
    problem.fit.outputBeta = 1.0;
    problem.setDesiredToCurrentOutputs();
    // Output weights far from these would ask for hidden activations outside tanh's range.
    for (int p = 0; p < (2 + 1) * hidden; ++p) problem.fit.hiddenWeights[p] *= -0.5;
    const double startError = problem.error();

    Destination destination(problem.fit);
    destination.runOn(problem.fit);
    ASSERT_FALSE(destination.all(Destination::kSentinel));

    Problem check(12, 2, outputs, hidden);
    check.fit.hiddenKind = 0;
    check.fit.outputKind = 2;
    check.fit.outputBeta = 1.0;
    for (int m = 0; m < 12; ++m)
        for (int i = 0; i < outputs; ++i) check.fit.desiredOutputs[m][i] = problem.fit.desiredOutputs[m][i];
    destination.loadInto(check.fit);
    EXPECT_LT(check.error(), 0.1 * startError);
    // Here the fit drifts after its first iteration, and its own weights carry over: what was
    // written must be the best iteration, not the last one.
    EXPECT_LT(check.error(), problem.error());
}

// Fewer outputs than hidden units takes the minimum-norm path, otherwise least squares.
INSTANTIATE_TEST_SUITE_P(BothHiddenTargetSolves, LayerFitRun,
                         testing::Values(std::make_pair(1, 3), std::make_pair(2, 2)));

TEST(LayerFitRunKeepsDestination, WhenTheStartIsAlreadyExact) {
    Problem problem(10, 2, 1, 2);
    problem.fit.hiddenKind = 0;
    problem.fit.outputKind = 0;
    problem.setDesiredToCurrentOutputs();
    ASSERT_EQ(problem.error(), 0.0);

    Destination destination(problem.fit);
    destination.runOn(problem.fit);
    EXPECT_TRUE(destination.all(Destination::kSentinel));
}

TEST(LayerFitRunKeepsDestination, WhenAnIterationGivesNaN) {
    // Tiny output weights demand hidden activations far beyond tanh's range; their inverse is
    // NaN, and so are the fitted weights and the error.
    Problem problem(10, 2, 2, 2);
    problem.fit.hiddenKind = 0;
    problem.fit.outputKind = 2;
    for (int m = 0; m < 10; ++m)
        for (int i = 0; i < 2; ++i) problem.fit.desiredOutputs[m][i] = 0.5 + 0.1 * m - 0.2 * i;
    for (int p = 0; p < 6; ++p) problem.fit.outputWeights[p] = 0.01;
    ASSERT_TRUE(std::isfinite(problem.error()));

    Destination destination(problem.fit);
    destination.runOn(problem.fit);
    EXPECT_TRUE(destination.all(Destination::kSentinel));
    EXPECT_TRUE(std::isnan(problem.error()));
}

TEST(LayerFitRunKeepsDestination, WhenEveryErrorIsInfinite) {
    // The bias code adds its huge slope to every output, so the start and every iteration
    // have an infinite error; equal infinities must not count as a tie.
    Problem problem(6, 2, 1, 2);
    problem.fit.hiddenKind = 0;
    problem.fit.outputKind = 3;
    problem.fit.outputBeta = 1e200;
    for (int m = 0; m < 6; ++m) problem.fit.desiredOutputs[m][0] = 0.1 * m - 0.2;
    ASSERT_TRUE(std::isinf(problem.error()));

    Destination destination(problem.fit);
    destination.runOn(problem.fit);
    EXPECT_TRUE(destination.all(Destination::kSentinel));
}

TEST(LayerFitRun, CopiesAnIterationThatTiesTheBest) {
    // All weights zero and desired columns summing to exactly zero: every solve yields zero
    // weights again, so each iteration's error equals the starting error of exactly 1.
    Problem problem(4, 2, 2, 2);
    problem.fit.hiddenKind = 0;
    problem.fit.outputKind = 2;
    for (int p = 0; p < 6; ++p) problem.fit.hiddenWeights[p] = problem.fit.outputWeights[p] = 0.0;
    const double desired[4][2] = {{1.0, 0.5}, {-1.0, 0.25}, {2.0, -0.5}, {-2.0, -0.25}};
    for (int m = 0; m < 4; ++m)
        for (int i = 0; i < 2; ++i) problem.fit.desiredOutputs[m][i] = desired[m][i];
    ASSERT_EQ(problem.error(), 1.0);

    Destination destination(problem.fit);
    destination.runOn(problem.fit);
    EXPECT_TRUE(destination.all(0.0));
}

}  // namespace
}  // namespace rnnkit
