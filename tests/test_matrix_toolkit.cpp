/*
 * Checks the matrix routines against small hand-worked inputs: LU and Gauss-Jordan solving,
 * inversion, products, quadratic forms, orthogonalization and the transfer functions. An owning
 * Matrix wrapper hands its row pointers to the routines, and the helpers then compare results
 * entry by entry or multiply an inverse back against its source. Several routines overwrite their
 * arguments, so tests that need the source afterwards keep a separate copy. Exact comparisons pin
 * pivot choices and untouched outputs, while tolerances are used where rounding or the ridge
 * shifts the result.
 */
#include "learning/matrix_toolkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace rnnkit {
namespace {

// Owned row-pointer matrix for the tests.
class Matrix {
public:
    // The members are initialized in declaration order, and the destructor needs the same row
    // count that was allocated. Several tests rely on the storage starting at zero, for example
    // those that build sums with += straight into a new Matrix.
    Matrix(int rows, int cols) : rows_(rows), cols_(cols), m_(allocateMatrix(rows, cols)) {}
    // The first inner list fixes the column count, so there must be at least one row and no row
    // may be longer than the first. A shorter row leaves its remaining entries as allocated.
    Matrix(std::initializer_list<std::initializer_list<double>> values)
        : Matrix(static_cast<int>(values.size()), static_cast<int>(values.begin()->size())) {
        int i = 0;
        for (const auto& row : values) {
            int j = 0;
            for (double v : row) m_[i][j++] = v;
            ++i;
        }
    }
    ~Matrix() { freeMatrix(m_, rows_); }
    // The destructor frees m_, so a copied object would release the same rows twice.
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    // Lets a Matrix be passed straight to the routines taking double**. Ownership stays here, and
    // even a const Matrix gives writable access to its entries.
    operator double**() const { return m_; }
    double* operator[](int i) const { return m_[i]; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    // Nothing is resized: other must have at least this matrix's rows and columns.
    void copyFrom(const Matrix& other) {
        for (int i = 0; i < rows_; ++i)
            for (int j = 0; j < cols_; ++j) m_[i][j] = other[i][j];
    }

private:
    int rows_;
    int cols_;
    double** m_;
};

// Plain product for checking results, independent of multiply.
void expectProductIsIdentity(const Matrix& a, const Matrix& inverse, double tolerance) {
    const int n = a.rows();
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k) sum += a[i][k] * inverse[k][j];
            EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, tolerance) << "entry (" << i << ", " << j << ")";
        }
    }
}

// Compares exactly, so infinities match infinities of the same sign, 0.0 matches -0.0, and NaN
// never matches. Only the listed entries are looked at.
void expectMatrixEq(const Matrix& actual, std::initializer_list<std::initializer_list<double>> expected) {
    int i = 0;
    for (const auto& row : expected) {
        int j = 0;
        for (double v : row) {
            EXPECT_EQ(actual[i][j], v) << "entry (" << i << ", " << j << ")";
            ++j;
        }
        ++i;
    }
}

TEST(LuDecompose, TiedCandidatesPickTheLaterRow) {
    Matrix a{{2.0, 1.0}, {4.0, 3.0}};
    int pivots[2] = {-1, -1};
    double parity = 0.0;
    luDecompose(a, 2, pivots, parity);
    // Scaled candidates 2/2 and 4/4 tie: row 1 wins, giving L = [[1,0],[0.5,1]], U = [[4,3],[0,-0.5]].
    EXPECT_EQ(pivots[0], 1);
    // An entry names the row swapped in at that step, not a permutation: at the last step only row
    // 1 is left, so it names itself. The single real swap makes the parity -1.
    EXPECT_EQ(pivots[1], 1);
    EXPECT_EQ(parity, -1.0);
    expectMatrixEq(a, {{4.0, 3.0}, {0.5, -0.5}});

    double b[2] = {1.0, 1.0};
    // The right-hand side is replaced by the solution. Swapping leaves (1, 1), the forward pass
    // gives 1 - 0.5 * 1 = 0.5, and back substitution gives 0.5 / -0.5 = -1 and (1 - 3 * -1) / 4 =
    // 1.
    luSolve(a, 2, pivots, b);
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], -1.0);
}

TEST(LuDecompose, PivotsOnMagnitudeRelativeToTheRowsLargestEntry) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> a;
        std::vector<int> pivots;
        double parity;
    };
    const Case cases[] = {
        // Unscaled, row 0 (3 > 2) would win; relative to the row maxima 2/2 beats 3/1000.
        {"scaled", {{3.0, 1000.0}, {2.0, 1.0}}, {1, 1}, -1.0},
        // After the first swap, row 1 holds old row 0 and must carry its scale (1/100): then
        // row 2 wins column 1 (0.0475 against 0.009); with row 1's stale scale (1/10) it would not.
        {"scale follows swapped row", {{1.0, 1.0, 100.0}, {10.0, 1.0, 0.0}, {0.5, 1.0, 20.0}}, {1, 2, 2}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.a.size());
        Matrix a(n, n);
        // The decomposition overwrites a, so the untouched values are needed to build the
        // right-hand side below.
        Matrix original(n, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) a[i][j] = original[i][j] = c.a[i][j];
        std::vector<int> pivots(n, -1);
        double parity = 0.0;
        luDecompose(a, n, pivots.data(), parity);
        EXPECT_EQ(pivots, c.pivots);
        // Parity flips with each real interchange: pivots {1, 1} hold one swap and give -1, while
        // {1, 2, 2} hold two and return to +1.
        EXPECT_EQ(parity, c.parity);

        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) x[i] = 1.0 + i;
        std::vector<double> b = x;  // solve A x = b for b = A (1, 2, ...)
        // The copy of x only gives b its size; its values are replaced here. For the first case x
        // = (1, 2) gives b = (3 + 2000, 2 + 2) = (2003, 4), and solving must lead back to x.
        for (int i = 0; i < n; ++i) {
            b[i] = 0.0;
            for (int j = 0; j < n; ++j) b[i] += original[i][j] * x[j];
        }
        luSolve(a, n, pivots.data(), b.data());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-12);
    }
}

TEST(LuSolve, LeadingZerosOfTheRightHandSideAreSkipped) {
    // The multiplier 1e200 / 1e-200 overflows to +inf; multiplying it by the leading zero of b
    // would give NaN, so the forward pass must start at the first non-zero entry.
    Matrix a{{1e-200, 1e-300}, {1e200, 1e300}};
    int pivots[2];
    double parity;
    luDecompose(a, 2, pivots, parity);
    // Row 0 stays the pivot row despite the larger 1e200 below it, because the scaled candidates
    // are 1 for row 0 and 1e200 / 1e300 = 1e-100 for row 1. Without the infinite factor the rest
    // of the test would prove nothing, hence the assertion.
    ASSERT_TRUE(std::isinf(a[1][0]));
    double b[2] = {0.0, 1.0};
    luSolve(a, 2, pivots, b);
    EXPECT_EQ(b[0], 0.0);
    // Elimination turns the second pivot into 1e300 - inf * 1e-300 = -inf, so b[1] is 1 / -inf, a
    // negative zero that compares equal to 0.0.
    EXPECT_EQ(b[1], 0.0);  // the exact value, 1e-300, is lost to the infinite factor
}

TEST(InvertByLu, ExactZeroPivotIsReplacedByTinyValue) {
    Matrix a{{1.0, 0.0}, {1.0, 0.0}};
    Matrix out(2, 2);
    invertByLu(a, 2, out);
    // The tie in column 0 swaps the rows, and elimination leaves a second pivot of 0, replaced by
    // 1e-16. Solving for the first unit vector gives (0, 1 / 1e-16) = (0, 1e16), and for the
    // second (1, -1e16); these are the columns of out.
    expectMatrixEq(out, {{0.0, 1.0}, {1e16, -1e16}});
}

// Matrices that need row and column interchanges, for every inverse routine.
class InverseRoutines : public testing::TestWithParam<int> {
protected:
    static void fill(int which, Matrix& a) {
        const double values[2][3][3] = {
            {{4.0, -2.0, 1.0}, {-2.0, 4.0, -2.0}, {1.0, -2.0, 4.0}},
            {{0.0, 2.0, 0.0}, {0.0, 0.0, 3.0}, {4.0, 0.0, 1.0}},
        };
        // The second matrix has zeros at (0, 0) and (1, 1), so elimination straight down the
        // diagonal would divide by zero. The determinants are 36 and 24, so both matrices have an
        // inverse.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) a[i][j] = values[which][i][j];
    }
};

TEST_P(InverseRoutines, ProduceTheInverse) {
    Matrix original(3, 3);
    fill(GetParam(), original);
    {
        SCOPED_TRACE("invertByLu");
        Matrix work(3, 3);
        Matrix out(3, 3);
        work.copyFrom(original);
        invertByLu(work, 3, out);
        expectProductIsIdentity(original, out, 1e-14);
    }
    {
        SCOPED_TRACE("gaussJordanSolve");
        Matrix work(3, 3);
        work.copyFrom(original);
        // Two right-hand sides with solutions (1, 2, 3) and (-1, 0, 2).
        const double x[2][3] = {{1.0, 2.0, 3.0}, {-1.0, 0.0, 2.0}};
        // Solutions are stored as rows of x but right-hand sides as columns of b, which is why the
        // indices are reversed in the check. For the first matrix b[0][0] is 4 * 1 - 2 * 2 + 1 * 3
        // = 3.
        Matrix b(3, 2);
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < 3; ++k) b[i][c] += original[i][k] * x[c][k];
        // Both arguments are overwritten: work ends up holding the inverse and b the solutions.
        gaussJordanSolve(work, 3, b, 2);
        expectProductIsIdentity(original, work, 1e-14);
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 2; ++c) EXPECT_NEAR(b[i][c], x[c][i], 1e-14);
    }
    {
        SCOPED_TRACE("invertWithRidge");
        Matrix out(3, 3);
        invertWithRidge(original, 3, out);
        // The routine inverts A + 1e-6 I, so the product misses the identity by 1e-6 times that
        // inverse. With inverse entries up to 0.5 here, the error reaches about 5e-7, far above
        // the 1e-14 used for the other two routines.
        expectProductIsIdentity(original, out, 1e-5);
    }
}

// The values index the table in fill, so a further matrix needs both a larger table and another
// number here.
INSTANTIATE_TEST_SUITE_P(SymmetricAndPermuted, InverseRoutines, testing::Values(0, 1));

TEST(GaussJordanSolve, TiedCandidatesPickTheLastAndZeroPivotsGiveInfinities) {
    // Row 0 ties at 2: the later column wins, so the pivot (0, 1) forces a row and a column
    // interchange; the second pivot is then exactly zero. Taking (0, 0) first would give the
    // opposite signs.
    const double inf = std::numeric_limits<double>::infinity();
    Matrix a{{2.0, 2.0}, {1.0, 1.0}};
    // With no right-hand sides, the call only inverts.
    Matrix b(2, 0);
    gaussJordanSolve(a, 2, b, 0);
    expectMatrixEq(a, {{-inf, inf}, {inf, -inf}});
}

TEST(InvertWithRidge, AddsTheRidgeEvenToRegularMatrices) {
    Matrix zero(2, 2);
    Matrix out(2, 2);
    invertWithRidge(zero, 2, out);
    // A zero matrix becomes 1e-6 on the diagonal, whose reciprocal is 1e6. The comparison allows
    // for rounding, as 1e-6 has no exact binary form.
    EXPECT_DOUBLE_EQ(out[0][0], 1e6);
    EXPECT_DOUBLE_EQ(out[1][1], 1e6);
    EXPECT_EQ(out[0][1], 0.0);
    EXPECT_EQ(out[1][0], 0.0);
    EXPECT_EQ(zero[0][0], 0.0);  // input untouched when out is separate

    Matrix identity{{1.0, 0.0}, {0.0, 1.0}};
    invertWithRidge(identity, 2, identity);  // in place
    EXPECT_DOUBLE_EQ(identity[0][0], 1.0 / (1.0 + 1e-6));
    EXPECT_DOUBLE_EQ(identity[1][1], 1.0 / (1.0 + 1e-6));
    EXPECT_EQ(identity[0][1], 0.0);
}

TEST(RectangularOperations, RespectRowsAndColumns) {
    Matrix a{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};  // 2 x 3
    Matrix b{{1.0, 0.0}, {0.0, 1.0}, {2.0, -1.0}};  // 3 x 2

    Matrix product(2, 2);
    multiply(a, 2, 3, b, 3, 2, product);
    expectMatrixEq(product, {{7.0, -1.0}, {16.0, -1.0}});

    Matrix transposed(3, 2);
    transpose(a, 2, 3, transposed);
    expectMatrixEq(transposed, {{1.0, 4.0}, {2.0, 5.0}, {3.0, 6.0}});

    const double x[3] = {1.0, -1.0, 2.0};
    double y[2] = {0.0, 0.0};
    // The length of x comes before the length of y, the reverse of the rows-then-columns order
    // used by multiply. The results are 1 - 2 + 6 = 5 and 4 - 5 + 12 = 11.
    multiplyVector(x, 3, 2, a, y);
    EXPECT_EQ(y[0], 5.0);
    EXPECT_EQ(y[1], 11.0);

    const double v[6] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    Matrix square(2, 2);
    // The vector fills the matrix column by column, so v[2] = 3 lands at (0, 1). A row-by-row fill
    // would put 2 there.
    vectorToMatrix(v, 4, 2, 2, square);
    expectMatrixEq(square, {{1.0, 3.0}, {2.0, 4.0}});
    Matrix wide(2, 3);
    vectorToMatrix(v, 6, 2, 3, wide);
    expectMatrixEq(wide, {{1.0, 3.0, 5.0}, {2.0, 4.0, 6.0}});
}

TEST(SizeMismatch, PrintsTheMessageAndLeavesTheOutputUntouched) {
    Matrix a{{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}};  // 2 x 3
    Matrix b{{1.0, 2.0}, {3.0, 4.0}};            // 2 x 2
    Matrix out{{9.0, 9.0}, {9.0, 9.0}};

    testing::internal::CaptureStdout();
    // The inner sizes 3 and 2 disagree. The nines in out would reveal even a partial write.
    multiply(a, 2, 3, b, 2, 2, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "matrices sizes must match");
    expectMatrixEq(out, {{9.0, 9.0}, {9.0, 9.0}});

    const double v[3] = {1.0, 2.0, 3.0};
    testing::internal::CaptureStdout();
    // Three values cannot fill 2 x 2 entries. The earlier capture has already been ended by
    // reading it, which must happen before another one starts.
    vectorToMatrix(v, 3, 2, 2, out);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "the sizes of the matrix and of the vector must match");
    expectMatrixEq(out, {{9.0, 9.0}, {9.0, 9.0}});
}

TEST(QuadraticForms, WeightTheGivenMatrix) {
    const double x[2] = {1.0, 2.0};
    const double a[4] = {1.0, 2.0, 3.0, 4.0};  // [[1, 2], [3, 4]]
    // Both off-diagonal entries count: 1 + 1 * 2 * 2 + 2 * 1 * 3 + 2 * 4 * 2 = 27.
    EXPECT_EQ(quadraticForm(x, 2, a), 27.0);

    Matrix d{{1.0, 0.0}, {0.0, 1.0}};
    Matrix zero(2, 2);
    const double identity[4] = {1.0, 0.0, 0.0, 1.0};
    EXPECT_EQ(relativeError(d, d, 2, 2, identity), 0.0);
    // The weighted squared error is divided by the weighted size of the second matrix, here 2 / 2.
    // Exchanging the arguments would make the divisor zero.
    EXPECT_EQ(relativeError(zero, d, 2, 2, identity), 1.0);

    // Only the first row misses, on the channel weighted 2: 2 / (2 + 1).
    Matrix y{{0.0, 0.0}, {0.0, 1.0}};
    const double weighting[4] = {2.0, 0.0, 0.0, 1.0};
    EXPECT_DOUBLE_EQ(relativeError(y, d, 2, 2, weighting), 2.0 / 3.0);
}

TEST(Orthogonalize, FactorsIntoOrthonormalColumnsAndUpperTriangle) {
    Matrix a{{3.0, 1.0}, {4.0, 2.0}, {0.0, 5.0}};
    Matrix original(3, 2);
    original.copyFrom(a);
    Matrix r{{0.0, 0.0}, {7.0, 0.0}};  // the sentinel below the diagonal must survive
    // The columns of a are replaced by orthonormal ones. Column 0 has length 5 and becomes (0.6,
    // 0.8, 0), its product with column 1 is 0.6 + 1.6 = 2.2, and the remainder (-0.32, 0.24, 5)
    // has squared length 25.16.
    orthogonalize(a, 3, 2, r);

    EXPECT_DOUBLE_EQ(r[0][0], 5.0);
    EXPECT_DOUBLE_EQ(r[0][1], 2.2);
    EXPECT_DOUBLE_EQ(r[1][1], std::sqrt(25.16));
    EXPECT_EQ(r[1][0], 7.0);
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < 2; ++k) {
            double dot = 0.0;
            for (int m = 0; m < 3; ++m) dot += a[m][i] * a[m][k];
            EXPECT_NEAR(dot, i == k ? 1.0 : 0.0, 1e-15);
        }
    }
    // Multiplying back must restore the source. The entry r[1][0] is left out because it holds the
    // sentinel and is not part of the factor.
    for (int m = 0; m < 3; ++m) {
        EXPECT_NEAR(a[m][0] * r[0][0], original[m][0], 1e-14);
        EXPECT_NEAR(a[m][0] * r[0][1] + a[m][1] * r[1][1], original[m][1], 1e-14);
    }
}

TEST(MinimumNormSolve, MatchesTheClosedForm) {
    // A (3 x 2); the minimum-norm solution of A^T x = b is A (A^T A)^-1 b.
    const double values[3][2] = {{1.0, 2.0}, {0.0, 1.0}, {1.0, -1.0}};
    const double b[2] = {1.0, 2.0};
    Matrix q(3, 2);
    for (int m = 0; m < 3; ++m)
        for (int j = 0; j < 2; ++j) q[m][j] = values[m][j];
    Matrix r(2, 2);
    orthogonalize(q, 3, 2, r);
    double x[3] = {0.0, 0.0, 0.0};
    // The solver takes the factors from orthogonalize, not the matrix itself, so that call must
    // come first.
    minimumNormSolve(r, 3, 2, q, b, x);

    double g[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int m = 0; m < 3; ++m) g[i][j] += values[m][i] * values[m][j];
    const double det = g[0][0] * g[1][1] - g[0][1] * g[1][0];
    // Inverts the 2 x 2 matrix g = [[2, 1], [1, 6]] by its determinant 11, giving c = (4/11, 3/11)
    // and the expected x = (10/11, 3/11, 1/11).
    const double c[2] = {(g[1][1] * b[0] - g[0][1] * b[1]) / det, (g[0][0] * b[1] - g[1][0] * b[0]) / det};
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(x[m], values[m][0] * c[0] + values[m][1] * c[1], 1e-5);
}

// Marks a slope entry that the routine must leave alone; none of the expected slopes comes near
// it.
constexpr double kNotWritten = -99.0;

TEST(Transfer, FunctionsInversesAndSlopesPerCode) {
    // beta = 2 exposes which formulas carry the slope and which do not.
    const double beta = 2.0;
    const double x = 0.3;
    const double s = 1.0 / (1.0 + std::exp(-0.6));
    struct Case {
        int code;
        double forward;
        double inverse;
        double slope;
    };
    const Case cases[] = {
        {0, std::tanh(0.6), std::atanh(0.3) / 2.0, 2.0 * (1.0 - std::tanh(0.3) * std::tanh(0.3))},
        {1, s, std::log(0.3 / 0.7) / 2.0, s * (1.0 - s)},
        {2, 0.6, 0.15, 2.0},
        {3, 2.3, 0.3, 1.0},  // the bias is added, not removed
        {4, 0.3, 0.3, kNotWritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code);
        Matrix forward{{x}};
        applyTransfer(forward, 1, 1, c.code, beta);
        EXPECT_NEAR(forward[0][0], c.forward, 1e-15);

        Matrix inverse{{x}};
        invertTransfer(inverse, 1, 1, c.code, beta);
        EXPECT_NEAR(inverse[0][0], c.inverse, 1e-15);

        Matrix t{{x}};
        Matrix slope{{kNotWritten}};
        transferSlope(t, slope, 1, 1, c.code, beta);
        EXPECT_NEAR(slope[0][0], c.slope, 1e-15);
        EXPECT_EQ(t[0][0], x);
    }

    Matrix fresh(1, 2);
    Matrix t{{0.5, -0.5}};
    transferSlope(t, fresh, 1, 2, 4, 1.0);
    EXPECT_EQ(fresh[0][0], 0.0);  // a fresh matrix is zero-filled and identity leaves it so
    EXPECT_EQ(fresh[0][1], 0.0);
}

TEST(Transfer, InversesUndoTheFunctionsInsideTheirRanges) {
    Matrix m{{-0.6}};
    invertTransfer(m, 1, 1, 0, 1.0);
    EXPECT_NEAR(m[0][0], std::atanh(-0.6), 1e-15);

    for (int code : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "code " << code);
        Matrix values{{-1.5, -0.25, 0.0, 0.7, 2.0}};
        applyTransfer(values, 1, 5, code, 1.5);
        invertTransfer(values, 1, 5, code, 1.5);
        const double expected[5] = {-1.5, -0.25, 0.0, 0.7, 2.0};
        // At 2.0 the scaled argument is 3, where tanh is so flat that its inverse magnifies
        // rounding about a hundredfold, hence a wider tolerance than for single calls.
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(values[0][j], expected[j], 1e-13);
    }
}

TEST(Transfer, InversesOutsideTheirRangesGiveNonFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int code;
        double x;
        double expected;
    };
    // The ends of the open range, (-1, 1) for code 0 and (0, 1) for code 1, map to infinities;
    // beyond them the logarithm has a negative argument and gives NaN.
    const Case cases[] = {
        {0, 1.0, inf}, {0, -1.0, -inf}, {0, 1.5, nan}, {0, -3.0, nan},
        {1, 1.0, inf}, {1, 0.0, -inf},  {1, 2.0, nan}, {1, -0.5, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " at " << c.x);
        Matrix m{{c.x}};
        invertTransfer(m, 1, 1, c.code, 1.0);
        // NaN is unequal to itself, so an equality check could not pass.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(m[0][0])) << m[0][0];
        } else {
            EXPECT_EQ(m[0][0], c.expected);
        }
    }
}

}  // namespace
}  // namespace rnnkit
