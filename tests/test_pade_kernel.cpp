// The boundary kernel of n sub-steps per range step against independent references: for n = 1 the
// wide-angle march's binomial-product kernel BCOEF G0(k); for n >= 2 the closed form of K_0 (the
// square root of a triangular matrix by its recurrence), the symbol at an inner point (its square
// against the operator formed here with std::complex), kernel terms of the same symbol formed from
// the modes' roots and eigenvectors in numpy, and a second sampling of the circle.
#include "environment/pade_kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>
#include <vector>

#include "environment/error.hpp"
#include "forward/pestep.hpp"

namespace pemarch {
namespace {

using C = std::complex<double>;
C std_c(cplx z) { return {z.re, z.im}; }

int at(int n, int NR, int k, int j, int jp) { return ((j - 1) * (NR + 1) + k) * n + (jp - 1); }

// ---- n = 1: the wide-angle kernel -------------------------------------------------------------

struct WideCase {
    const char* name;
    Grid grid;
    double freq, cb, rhob, attb;
};

const WideCase WIDE_CASES[] = {
    {"default grid, lossy sand", DEFAULT_GRID, 100.0, 1650.0, 1.8, 0.8},
    {"37 x 0.37 m, 259 x 11 m, fast lossless bottom", Grid{37, 0.37, 259, 11.0}, 310.0, 1900.0, 2.1, 0.0},
    {"60 x 2 m, 150 x 3 m, slow bottom", Grid{60, 2.0, 150, 3.0}, 45.0, 1450.0, 1.3, 1.5},
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class PadeKernelOneStep : public ::testing::TestWithParam<WideCase> {};

// K_0 = BCOEF and K_k = BCOEF G0(k) with beta_1 = a, alpha_1 = b of the two-level scheme.
TEST_P(PadeKernelOneStep, IsTheWideAngleKernel)
{
    const WideCase& c = GetParam();
    GridmodPtr g = make_gridmod(c.grid);
    g->FREQ = c.freq;
    g->C0 = 1500.0;
    g->K0 = 6.283185307179586 * g->FREQ / g->C0;
    g->RHOW = 1.0;
    g->CB = c.cb;
    g->RHOB = c.rhob;
    g->ATTB = c.attb;
    g->scheme = make_scheme(1, g->K0, g->DZ, g->DR);
    boundary_coefficients(*g);
    kernel_terms(*g, 0, g->NR);
    const HalfSpaceTerms h = half_space_terms(*g);

    Array1<cplx> alpha("ALPHA", 1, 1), beta("BETA", 1, 1);
    alpha(1) = g->scheme.b;
    beta(1) = g->scheme.a;
    Array1<cplx> kernel("KERNEL", 0, g->NR);
    pade_kernel(1, alpha, beta, h.Wb1, h.density_k0, g->NR, kernel);

    double largest = 0.0, worst = 0.0;
    for (int k = 0; k <= g->NR; ++k) largest = std::max(largest, std::abs(std_c(g->BCOEF) * std_c(g->G0(k))));
    for (int k = 0; k <= g->NR; ++k)
        worst = std::max(worst, std::abs(std_c(kernel(k)) - std_c(g->BCOEF) * std_c(g->G0(k))) / largest);
    EXPECT_LT(worst, 2e-13);
    EXPECT_LT(std::abs(std_c(kernel(0)) - std_c(g->BCOEF)), 1e-14 * std::abs(std_c(g->BCOEF)));
}

INSTANTIATE_TEST_SUITE_P(Grids, PadeKernelOneStep, ::testing::ValuesIn(WIDE_CASES));

// ---- n >= 2 ------------------------------------------------------------------------------------

// beta_j of the (n, n) rational approximation of exp(i K0 DR (sqrt(1 + X) - 1)), K0 DR = 5 pi/3
// (250 Hz, 1500 m/s, 5 m), in the order of arg beta; alpha_j = conj(beta_j).
const std::vector<C> BETA2 = {{-0.19127622635356645, -0.6722880506008382},
                              {0.715934651453667, -0.6367088883949079}};
const std::vector<C> BETA3 = {{-0.21233407030710003, -0.3988809205289578},
                              {0.2635662477797085, -0.5847526390274571},
                              {0.7924191888750011, -0.32536337943933136}};
const std::vector<C> BETA4 = {{-0.18926819787756463, -0.26870233735582844},
                              {0.08331363363400218, -0.45621544473866693},
                              {0.47553261132195435, -0.4126791307598761},
                              {0.8392921170131833, -0.17140002614137992}};
const std::vector<C> BETA8 = {
    {-0.1134847292418405, -0.1006541874193075}, {-0.05275102072034052, -0.19638595385134733},
    {0.06236981459607763, -0.2567718048876474}, {0.21936134781432767, -0.2686986796139417},
    {0.40801766047756, -0.22964236669609367},   {0.6146603726463267, -0.15643232247338007},
    {0.8088707975635882, -0.07895118921161678}, {0.9488340502694228, -0.021460434075486076}};

struct SubStepCase {
    const char* name;
    const std::vector<C>* beta;
    C Wb1;
    double density_k0;
    int NR;
};

// Relative agreement of K_0 and of the summed series with their direct forms (measured: below
// 2e-15 in every case), and of two samplings, whose rounding grows to eps 10^digits at k = NR
// (measured: below 7e-13 with 10^4).
constexpr double DIRECT_BOUND = 1e-14;
constexpr double SAMPLING_BOUND = 3e-12;

const SubStepCase SUB_STEP_CASES[] = {
    {"n = 2, fast lossy bottom", &BETA2, {-0.11, 0.004}, 0.7, 200},
    {"n = 3, slow bottom", &BETA3, {0.07, 0.002}, 1.3, 150},
    {"n = 4, fast lossy bottom", &BETA4, {-0.11, 0.004}, 0.7, 200},
    {"n = 4, fast lossless bottom", &BETA4, {-0.2, 0.0}, 0.4, 300},
    {"n = 8, fast lossy bottom", &BETA8, {-0.11, 0.004}, 0.7, 120},
};

void PrintTo(const SubStepCase& c, std::ostream* os) { *os << c.name; }

using Matrix = std::vector<std::vector<C>>;

Matrix zeros(int n) { return Matrix(n, std::vector<C>(n)); }

// (Wb - 1) I - C(x), C(x) = (A S - B)^(-1) (I - S), by Gaussian elimination with partial pivoting.
Matrix half_space_operator(const std::vector<C>& beta, C Wb1, C x)
{
    const int n = static_cast<int>(beta.size());
    Matrix m = zeros(n), r = zeros(n);
    for (int i = 0; i < n; ++i) {
        m[i][i] = -beta[i];
        r[i][i] = 1.0;
        if (i > 0) {
            m[i][i - 1] += std::conj(beta[i]);
            r[i][i - 1] -= 1.0;
        }
    }
    m[0][n - 1] += std::conj(beta[0]) * x;
    r[0][n - 1] -= x;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int i = c + 1; i < n; ++i)
            if (std::abs(m[i][c]) > std::abs(m[p][c])) p = i;
        std::swap(m[p], m[c]);
        std::swap(r[p], r[c]);
        for (int i = c + 1; i < n; ++i) {
            const C f = m[i][c] / m[c][c];
            for (int j = 0; j < n; ++j) {
                m[i][j] -= f * m[c][j];
                r[i][j] -= f * r[c][j];
            }
        }
    }
    Matrix y = zeros(n);
    for (int j = 0; j < n; ++j)
        for (int i = n - 1; i >= 0; --i) {
            C s = r[i][j];
            for (int k = i + 1; k < n; ++k) s -= m[i][k] * y[k][j];
            y[i][j] = s / m[i][i];
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) y[i][j] = (i == j ? Wb1 : C{}) - y[i][j];
    return y;
}

double max_abs(const Matrix& a)
{
    double m = 0.0;
    for (const auto& row : a)
        for (C v : row) m = std::max(m, std::abs(v));
    return m;
}

class PadeKernelSubSteps : public ::testing::TestWithParam<SubStepCase> {
protected:
    void SetUp() override
    {
        const SubStepCase& c = GetParam();
        n = static_cast<int>(c.beta->size());
        NR = c.NR;
        for (int j = 1; j <= n; ++j) {
            const C b = (*c.beta)[j - 1];
            beta(j) = {b.real(), b.imag()};
            alpha(j) = {b.real(), -b.imag()};
        }
        kernel_of(PadeSampling{}, kernel);
    }
    void kernel_of(const PadeSampling& sampling, Array1<cplx>& k) const
    {
        const SubStepCase& c = GetParam();
        pade_kernel_sampled(n, alpha, beta, {c.Wb1.real(), c.Wb1.imag()}, c.density_k0, NR, sampling, k);
    }
    C K(int k, int j, int jp) const { return std_c(kernel(at(n, NR, k, j, jp))); }

    int n = 0, NR = 0;
    Array1<cplx> alpha{"ALPHA", 1, static_cast<int>(GetParam().beta->size())};
    Array1<cplx> beta{"BETA", 1, static_cast<int>(GetParam().beta->size())};
    Array1<cplx> kernel{
        "KERNEL", 0,
        static_cast<int>(GetParam().beta->size() * GetParam().beta->size()) * (GetParam().NR + 1) - 1};
};

// K_0 is lower triangular, its upper triangle exactly zero, and is i density_k0 R with R the
// principal square root of the lower triangular Y = (Wb - 1) I - C(0):
// R_jj = sqrt(Y_jj), R_ij = (Y_ij - sum_{i>m>j} R_im R_mj)/(R_ii + R_jj).
TEST_P(PadeKernelSubSteps, FirstTermIsTheTriangularSquareRoot)
{
    const SubStepCase& c = GetParam();
    const Matrix y = half_space_operator(*c.beta, c.Wb1, 0.0);
    Matrix r = zeros(n);
    for (int i = 0; i < n; ++i) r[i][i] = std::sqrt(y[i][i]);
    for (int d = 1; d < n; ++d)
        for (int j = 0; j + d < n; ++j) {
            const int i = j + d;
            C s = y[i][j];
            for (int m = j + 1; m < i; ++m) s -= r[i][m] * r[m][j];
            r[i][j] = s / (r[i][i] + r[j][j]);
        }
    const C factor{0.0, c.density_k0};
    const double scale = c.density_k0 * max_abs(r);
    for (int j = 1; j <= n; ++j)
        for (int jp = 1; jp <= n; ++jp) {
            if (jp > j) {
                EXPECT_EQ(kernel(at(n, NR, 0, j, jp)), (cplx{0.0, 0.0})) << j << ", " << jp;
            } else {
                EXPECT_LT(std::abs(K(0, j, jp) - factor * r[j - 1][jp - 1]), DIRECT_BOUND * scale)
                    << j << ", " << jp;
            }
        }
}

// sum_k K_k x^k at x = 0.5 e^(0.3 i) (terms beyond NR below rounding) squares to
// -density_k0^2 ((Wb - 1) I - C(x)) and is the symbol formed at x directly.
TEST_P(PadeKernelSubSteps, SeriesSumsToTheSymbol)
{
    const SubStepCase& c = GetParam();
    const C x = std::polar(0.5, 0.3);
    Matrix sum = zeros(n);
    for (int j = 1; j <= n; ++j)
        for (int jp = 1; jp <= n; ++jp) {
            C power = 1.0;
            for (int k = 0; k <= NR; ++k, power *= x) sum[j - 1][jp - 1] += K(k, j, jp) * power;
        }
    const Matrix y = half_space_operator(*c.beta, c.Wb1, x);
    const double d2 = c.density_k0 * c.density_k0;
    Array1<cplx> direct("SYMBOL", 0, n * n - 1);
    pade_symbol(n, alpha, beta, {c.Wb1.real(), c.Wb1.imag()}, c.density_k0, {x.real(), x.imag()}, direct);
    const double scale = max_abs(sum);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            C square = 0.0;
            for (int m = 0; m < n; ++m) square += sum[i][m] * sum[m][j];
            EXPECT_LT(std::abs(square + d2 * y[i][j]), DIRECT_BOUND * scale * scale) << i << ", " << j;
            EXPECT_LT(std::abs(sum[i][j] - std_c(direct(i * n + j))), DIRECT_BOUND * scale) << i << ", " << j;
        }
}

// A circle of another radius (rho^NR = 1e-4) with twice as many samples per term gives the same
// terms to rounding, and a second call the same bits.
TEST_P(PadeKernelSubSteps, AnotherSamplingAgreesAndRepeatsAreIdentical)
{
    Array1<cplx> other("KERNEL", kernel.lower(), kernel.upper());
    kernel_of(PadeSampling{4.0, 16}, other);
    double largest = 0.0, worst = 0.0;
    for (int e = kernel.lower(); e <= kernel.upper(); ++e) {
        largest = std::max(largest, std::abs(std_c(kernel(e))));
        worst = std::max(worst, std::abs(std_c(kernel(e)) - std_c(other(e))));
    }
    EXPECT_LT(worst, SAMPLING_BOUND * largest);
    kernel_of(PadeSampling{}, other);
    EXPECT_TRUE(other == kernel);
}

// The derivative with respect to Wb: the series of K dK/dWb = (i density_k0)(i density_k0/2) I is
// -(density_k0^2/2) I at k = 0 and zero beyond (the convolution of the two series), and its terms
// are the central differences of the kernel in Wb (error h^2).
TEST_P(PadeKernelSubSteps, WbDerivativeIsTheDerivativeOfTheKernel)
{
    const SubStepCase& c = GetParam();
    Array1<cplx> d("DERIVATIVE", kernel.lower(), kernel.upper());
    const cplx Wb1{c.Wb1.real(), c.Wb1.imag()};
    pade_kernel_wb_derivative(n, alpha, beta, Wb1, c.density_k0, NR, d);
    const auto D = [&](int k, int j, int jp) { return std_c(d(at(n, NR, k, j, jp))); };
    const double half_d2 = 0.5 * c.density_k0 * c.density_k0;
    double worst = 0.0;
    for (int k = 0; k <= std::min(NR, 40); ++k)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) {
                C product = 0.0;
                for (int m = 0; m <= k; ++m)
                    for (int l = 1; l <= n; ++l) product += K(m, i, l) * D(k - m, l, j);
                const C want = k == 0 && i == j ? C{-half_d2, 0.0} : C{0.0, 0.0};
                worst = std::max(worst, std::abs(product - want));
            }
    EXPECT_LT(worst, DIRECT_BOUND * half_d2 * 100.0);
    const double h = 1e-5;
    Array1<cplx> up("UP", kernel.lower(), kernel.upper()), down("DOWN", kernel.lower(), kernel.upper());
    pade_kernel_sampled(n, alpha, beta, cadd(Wb1, cplx{h, 0.0}), c.density_k0, NR, PadeSampling{}, up);
    pade_kernel_sampled(n, alpha, beta, csub(Wb1, cplx{h, 0.0}), c.density_k0, NR, PadeSampling{}, down);
    double largest = 0.0, error = 0.0;
    for (int e = 0; e <= std::min(kernel.upper(), 40 * n * n); ++e) {
        const C difference = (std_c(up(e)) - std_c(down(e))) / (2.0 * h);
        largest = std::max(largest, std::abs(std_c(d(e))));
        error = std::max(error, std::abs(difference - std_c(d(e))));
    }
    EXPECT_LT(error, 1e-6 * largest);
    for (int j = 1; j <= n; ++j)
        for (int jp = j + 1; jp <= n; ++jp) EXPECT_EQ(d(at(n, NR, 0, j, jp)), (cplx{0.0, 0.0}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PadeKernelSubSteps, ::testing::ValuesIn(SUB_STEP_CASES));

// Terms of the symbol's modal form M diag(f(chi_m)) M^(-1), f = -density_k0 sqrt(chi - (Wb - 1)),
// M_jm = prod_{i<=j} (1 + alpha_i chi_m)/(1 + beta_i chi_m), chi_m the roots of
// prod(1 + beta chi) - x prod(1 + alpha chi) (companion eigenvalues), sampled and transformed by
// numpy: Wb - 1 = -0.11 + 0.004i, density_k0 = 0.7, NR = 200 (the first two cases above).
struct ModalTerm {
    int n, k, j, jp;
    C value;
};
const ModalTerm MODAL_TERMS[] = {
    {2, 0, 1, 1, {-0.6947085891666311, 0.4867023381037706}},
    {2, 0, 2, 1, {-0.24270456136217083, -0.7500846652839666}},
    {2, 0, 2, 2, {-0.2698725091718213, 0.6333177144671707}},
    {2, 1, 1, 1, {-0.12867299382225572, 0.3457733739463041}},
    {2, 1, 2, 1, {-0.3893866542737783, -0.07398773197322935}},
    {2, 1, 1, 2, {0.6171450705653366, -0.4905756527560958}},
    {2, 1, 2, 2, {0.47353417633593153, 0.3066853577231641}},
    {2, 7, 1, 1, {0.05466028978181039, 0.16351485327622237}},
    {2, 7, 1, 2, {0.053886726126745346, -0.1758262453332588}},
    {2, 60, 2, 1, {0.039336031469631, -0.044540038376540574}},
    {2, 60, 2, 2, {-0.05855413957911837, 0.011340595235637237}},
    {2, 200, 1, 1, {-0.023649952424786333, 0.02248420127424311}},
    {2, 200, 1, 2, {0.032510033175663984, -0.003341915077453304}},
    {4, 0, 1, 1, {-1.1037522770506416, 0.5530264507162292}},
    {4, 0, 4, 1, {0.46659359960765995, 0.6074726064798259}},
    {4, 0, 4, 4, {-0.08125610320475651, 0.7163475900432901}},
    {4, 1, 1, 4, {1.0569809701252717, -0.3741774070153852}},
    {4, 1, 4, 1, {-0.36839251226305797, -0.29442399799047353}},
    {4, 7, 4, 4, {-0.0015515184465417023, 0.17278559954173342}},
    {4, 60, 1, 4, {-0.010895028122317253, 0.05849813154065987}},
    {4, 60, 4, 1, {0.07099248921263154, -0.024735587281756278}},
    {4, 200, 1, 1, {-0.02192006336923338, 0.03507783838191811}},
    {4, 200, 4, 4, {0.020662206016622435, 0.02490968466913983}},
};

TEST(PadeKernel, AgreesWithTheModalForm)
{
    for (const int n : {2, 4}) {
        const std::vector<C>& b = n == 2 ? BETA2 : BETA4;
        Array1<cplx> alpha("ALPHA", 1, n), beta("BETA", 1, n);
        for (int j = 1; j <= n; ++j) {
            beta(j) = {b[j - 1].real(), b[j - 1].imag()};
            alpha(j) = {b[j - 1].real(), -b[j - 1].imag()};
        }
        const int NR = 200;
        Array1<cplx> kernel("KERNEL", 0, n * n * (NR + 1) - 1);
        pade_kernel(n, alpha, beta, {-0.11, 0.004}, 0.7, NR, kernel);
        for (const ModalTerm& t : MODAL_TERMS) {
            if (t.n != n) continue;
            EXPECT_LT(std::abs(std_c(kernel(at(n, NR, t.k, t.j, t.jp))) - t.value), 1e-12)
                << "n " << n << " k " << t.k << " [" << t.j << "][" << t.jp << "]";
        }
    }
}

// The poll is asked during the work and ends it by MarchInterrupted when it says so.
TEST(PadeKernel, PollEndsTheWork)
{
    struct Count {
        int calls = 0, stop_at = 0;
    };
    auto requested = [](void* context) {
        Count& c = *static_cast<Count*>(context);
        return ++c.calls == c.stop_at;
    };
    Array1<cplx> alpha("ALPHA", 1, 2), beta("BETA", 1, 2);
    for (int j = 1; j <= 2; ++j) {
        beta(j) = {BETA2[j - 1].real(), BETA2[j - 1].imag()};
        alpha(j) = {BETA2[j - 1].real(), -BETA2[j - 1].imag()};
    }
    const int NR = 400;
    Array1<cplx> kernel("KERNEL", 0, 4 * (NR + 1) - 1), reference("KERNEL", 0, 4 * (NR + 1) - 1);
    pade_kernel(2, alpha, beta, {-0.11, 0.004}, 0.7, NR, reference);

    Count never;
    const InterruptPoll counting{requested, &never};
    pade_kernel(2, alpha, beta, {-0.11, 0.004}, 0.7, NR, kernel, &counting);
    EXPECT_GT(never.calls, 4);  // between samples and between the entries' transforms
    EXPECT_TRUE(kernel == reference);

    for (const int stop_at : {1, never.calls}) {
        Count c{0, stop_at};
        const InterruptPoll poll{requested, &c};
        EXPECT_THROW(pade_kernel(2, alpha, beta, {-0.11, 0.004}, 0.7, NR, kernel, &poll), MarchInterrupted);
    }
}

// Arguments out of range are refused, naming the problem, before any work.
TEST(PadeKernel, RefusesInconsistentArguments)
{
    Array1<cplx> alpha("ALPHA", 1, 2), beta("BETA", 1, 2), short_beta("BETA", 1, 1);
    alpha(1) = alpha(2) = {0.2, 0.5};
    beta(1) = beta(2) = {0.2, -0.5};
    Array1<cplx> kernel("KERNEL", 0, 4 * 11 - 1), small("KERNEL", 0, 4 * 10 - 1);
    EXPECT_THROW(pade_kernel(2, alpha, beta, {-0.1, 0.0}, 0.5, 10, small), Error);
    EXPECT_THROW(pade_kernel(2, alpha, short_beta, {-0.1, 0.0}, 0.5, 10, kernel), Error);
    EXPECT_THROW(pade_kernel(2, alpha, beta, {-0.1, 0.0}, 0.5, 0, kernel), Error);
    EXPECT_THROW(pade_kernel(0, alpha, beta, {-0.1, 0.0}, 0.5, 10, kernel), Error);
    EXPECT_NO_THROW(pade_kernel(2, alpha, beta, {-0.1, 0.0}, 0.5, 10, kernel));
}

// On |x| = 1 the mode X = 0 of x = 1 of a lossless fast bottom makes (Wb - 1) I - C(1) = Wb - 1 < 0,
// where the principal root jumps: the square root is refused, not given on either side of the cut.
TEST(PadeKernel, RefusesASymbolOnTheBranchCut)
{
    Array1<cplx> alpha("ALPHA", 1, 1), beta("BETA", 1, 1), k("SYMBOL", 0, 0);
    alpha(1) = {0.25, 1.3};
    beta(1) = {0.25, -1.3};
    EXPECT_THROW(pade_symbol(1, alpha, beta, {-0.2, 0.0}, 0.5, {1.0, 0.0}, k), Error);
    pade_symbol(1, alpha, beta, {-0.2, 0.0}, 0.5, {0.5, 0.0}, k);
    // C(1/2) = (1/2)/(b/2 - a) with a = beta_1, b = alpha_1
    const C c = 0.5 / (0.5 * C{0.25, 1.3} - C{0.25, -1.3});
    EXPECT_LT(std::abs(std_c(k(0)) - C{0.0, 0.5} * std::sqrt(C{-0.2, 0.0} - c)), 1e-15);
}

}  // namespace
}  // namespace pemarch
