// Every implementation of the step arithmetic gives the bits of the literal order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/random_generator.h"

using namespace rnnkit;
using namespace rnnkit::kernel_variants;

namespace {

// Values of every size and full precision, with signed zeros, subnormals, large magnitudes and non-finite ones.
std::vector<double> values(std::size_t n, bool special) {
    std::vector<double> v(n);
    for (double& x : v) {
        int u = drawRandom();
        // Three draws give a 45-bit mantissa: with one draw's 15 bits every product would be
        // exact, and a fused multiply-add would give the same bits as a product then a sum.
        double mantissa = (u - 16384) + drawRandom() / 32768.0 + drawRandom() / 1073741824.0;
        x = std::ldexp(mantissa / 16384.0, drawRandom() % 40 - 20);
        if (special && u % 97 == 0) {
            const double odd[] = {0.0, -0.0, 1e-310, -1e300, std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
            x = odd[u % 6];
        }
    }
    return v;
}

// Bit for bit, except that any NaN equals any NaN: which operand's payload survives an add of
// two NaNs is the processor's choice, and nothing in the library tells NaNs apart.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

struct Shape {
    int rows;  // outputs of the forward layer (m)
    int cols;  // inputs (k)
};

// The network's layers, odd sizes that leave partial vectors, and sizes beyond what one pass
// of accumulator registers holds (more than 96 or 32 values), which split into blocks.
const Shape shapes[] = {{72, 36}, {54, 72}, {36, 54}, {36, 36}, {18, 36}, {2, 18},  {72, 72}, {54, 36}, {1, 1},
                        {5, 3},   {33, 7},  {17, 40}, {8, 8},   {9, 16},  {3, 1},   {97, 5},  {130, 9}, {3, 97},
                        {2, 130}, {104, 2}, {0, 4},   {4, 0}};

}  // namespace

TEST(Kernels, ForwardVariantsMatchTheLiteralOrder) {
    seedRandomGenerator(31);
    using Variant = std::function<void(const double*, const double*, double*, int, int, int)>;
    std::vector<std::pair<std::string, Variant>> variants = {{"portable", propagatePortable}};
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx2()) variants.push_back({"avx2", propagateAvx2});
    if (haveAvx512()) variants.push_back({"avx512", propagateAvx512});
#endif
    for (bool special : {false, true}) {
        for (Shape shape : shapes) {
            std::vector<double> w = values(static_cast<std::size_t>(shape.rows * shape.cols), special);
            std::vector<double> x = values(static_cast<std::size_t>(shape.cols), special);
            std::vector<double> y0 = values(static_cast<std::size_t>(shape.rows), special);
            std::vector<double> expected = y0;
            propagateFull(w.data(), x.data(), expected.data(), shape.rows, shape.cols);
            std::vector<double> wT(static_cast<std::size_t>(transposedStride(shape.rows) * shape.cols), -1.0);
            transposeWeights(w.data(), wT.data(), shape.rows, shape.cols);
            for (const auto& [name, variant] : variants) {
                std::vector<double> y = y0;
                variant(wT.data(), x.data(), y.data(), shape.rows, shape.cols, transposedStride(shape.rows));
                EXPECT_TRUE(sameBits(y, expected)) << name << " " << shape.rows << "x" << shape.cols;
            }
            std::vector<double> y = y0;
            propagateTransposed(wT.data(), x.data(), y.data(), shape.rows, shape.cols);
            EXPECT_TRUE(sameBits(y, expected));
        }
    }
}

TEST(Kernels, BackwardVariantsMatchTheLiteralOrder) {
    seedRandomGenerator(32);
    using ErrorVariant = std::function<void(const double*, const double*, double*, int, int)>;
    using OuterVariant = std::function<void(double*, const double*, int, const double*, int, int, int, int)>;
    struct Variant {
        std::string name;
        ErrorVariant error;
        OuterVariant outer;
    };
    std::vector<Variant> variants = {{"portable", backPropagateErrorPortable, accumulateOuterProductsPortable},
                                     {"dispatched", backPropagateError, accumulateOuterProducts}};
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx2()) variants.push_back({"avx2", backPropagateErrorAvx2, accumulateOuterProductsAvx2});
    if (haveAvx512()) variants.push_back({"avx512", backPropagateErrorAvx512, accumulateOuterProductsAvx512});
#endif
    const int steps = 7;
    for (bool special : {false, true}) {
        for (Shape shape : shapes) {
            const int m = shape.rows, k = shape.cols;
            std::vector<double> w = values(static_cast<std::size_t>(m * k), special);
            std::vector<double> g0 = values(static_cast<std::size_t>(m * k), special);
            std::vector<double> v0 = values(static_cast<std::size_t>(k), special);
            std::vector<double> u = values(static_cast<std::size_t>(steps * m), special);
            std::vector<double> x = values(static_cast<std::size_t>(steps * (k + 3)), special);
            // The literal order: one full backward step at a time.
            std::vector<double> expectedV = v0, expectedG = g0;
            for (int t = 0; t < steps; ++t)
                backPropagateFull(w.data(), u.data() + t * m, expectedV.data(), expectedG.data(), x.data() + t * (k + 3), m, k);
            for (const Variant& variant : variants) {
                std::vector<double> v = v0, g = g0;
                for (int t = 0; t < steps; ++t) variant.error(w.data(), u.data() + t * m, v.data(), m, k);
                variant.outer(g.data(), u.data(), m, x.data(), k + 3, steps, m, k);
                EXPECT_TRUE(sameBits(v, expectedV)) << variant.name << " " << m << "x" << k;
                EXPECT_TRUE(sameBits(g, expectedG)) << variant.name << " " << m << "x" << k;
            }
        }
    }
}

// The cases above must be able to catch a kernel that keeps the products but changes the
// order of a sum or fuses a multiply-add: on the network's layers both give other bits.
TEST(Kernels, TheCasesTellSummationOrdersApart) {
    seedRandomGenerator(31);
    struct Mutation {
        const char* name;
        std::function<double(const double* row, const double* x, double start, int n)> sum;
    };
    const Mutation mutations[] = {
        {"reversed inputs",
         [](const double* row, const double* x, double start, int n) {
             for (int i = n - 1; i >= 0; --i) start = row[i] * x[i] + start;
             return start;
         }},
        {"two partial sums",
         [](const double* row, const double* x, double start, int n) {
             double even = 0.0, odd = 0.0;
             for (int i = 0; i < n; i += 2) even = row[i] * x[i] + even;
             for (int i = 1; i < n; i += 2) odd = row[i] * x[i] + odd;
             return start + (even + odd);
         }},
        {"fused multiply-add",
         [](const double* row, const double* x, double start, int n) {
             for (int i = 0; i < n; ++i) start = std::fma(row[i], x[i], start);
             return start;
         }},
    };
    for (const Mutation& mutation : mutations) {
        int shapesTold = 0;
        for (int s = 0; s < 8; ++s) {
            const Shape shape = shapes[s];
            std::vector<double> w = values(static_cast<std::size_t>(shape.rows * shape.cols), false);
            std::vector<double> x = values(static_cast<std::size_t>(shape.cols), false);
            std::vector<double> y0 = values(static_cast<std::size_t>(shape.rows), false);
            std::vector<double> literal = y0, mutated = y0;
            propagateFull(w.data(), x.data(), literal.data(), shape.rows, shape.cols);
            for (int j = 0; j < shape.rows; ++j)
                mutated[j] = mutation.sum(w.data() + j * shape.cols, x.data(), y0[j], shape.cols);
            shapesTold += sameBits(literal, mutated) ? 0 : 1;
        }
        // A short sum dominated by one product can come out the same either way; most layers must not.
        EXPECT_GE(shapesTold, 6) << mutation.name;
    }
}

// Whole operations of the trainable network, fast paths against the literal order.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/training_network.h"
#include "scratch_folder.h"

namespace {

struct LiteralOrder {
    explicit LiteralOrder(bool on) { useLiteralOrder(on); }
    ~LiteralOrder() { useLiteralOrder(false); }
};

struct Outcome {
    std::vector<double> costs, validation, outputs, sensitivity, found;
    std::string file;
};

Outcome runEverything(bool literal) {
    LiteralOrder order(literal);
    TrainingNetwork network;
    network.initializeNetwork();
    network.seedRandom(2024);
    network.randomizeWeights();
    std::vector<double> inputs, desired;
    seedRandomGenerator(7);
    for (int r = 0; r < 200; ++r) {
        for (int i = 0; i < 36; ++i) inputs.push_back(std::sin(0.05 * (r - i)) + (drawRandom() - 16384) / 1e6);
        desired.push_back(std::sin(0.05 * (r + 1)));
        desired.push_back(std::cos(0.07 * r));
    }
    network.setCrossValidationEnabled(1);
    network.train(5, 150, inputs.data(), desired.data(), 50, inputs.data() + 150 * 36, desired.data() + 150 * 2);
    Outcome o;
    o.costs.resize(5);
    o.validation.resize(5);
    network.getCostData(o.costs.data());
    network.getCrossValidationCostData(o.validation.data());
    o.outputs.resize(40);
    network.getResponse(20, inputs.data(), o.outputs.data());
    o.sensitivity.resize(72);
    double* pointer = o.sensitivity.data();
    network.getSensitivity(3, inputs.data(), &pointer, 0.01);
    o.found.resize(36);
    network.getInput(inputs.data(), desired.data(), 1e-9, o.found.data());
    static rnnkit::testing::ScratchFolder scratch("rnnkit-literal");
    auto path = scratch / (literal ? "a.txt" : "b.txt");
    network.saveWeights(path.c_str());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    o.file = text.str();
    return o;
}

}  // namespace

TEST(Kernels, TrainingRecallSensitivityAndInputSearchKeepEveryBit) {
    Outcome fast = runEverything(false);
    Outcome literal = runEverything(true);
    EXPECT_TRUE(sameBits(fast.costs, literal.costs));
    EXPECT_TRUE(sameBits(fast.validation, literal.validation));
    EXPECT_TRUE(sameBits(fast.outputs, literal.outputs));
    EXPECT_TRUE(sameBits(fast.sensitivity, literal.sensitivity));
    EXPECT_TRUE(sameBits(fast.found, literal.found));
    EXPECT_EQ(fast.file, literal.file);
    EXPECT_GT(fast.costs[0], 0.0);
}
