// The split-step Padé coefficients against 60-digit reference roots (pasted below from
// tools/pade_reference.py), against the defining property of the (n, n) Padé approximant (the
// product's Taylor series agrees with exp(i sigma (sqrt(1 + X) - 1)) through degree 2n, checked
// against a long-double Taylor recursion of its own), unitarity for real X, the phase error of one
// step against the exact one-way propagator, the (1,1) scheme's bits, the order and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "environment/error.hpp"
#include "environment/pade_coefficients.hpp"
#include "environment/scheme.hpp"

namespace pemarch {
namespace {

using lcplx = std::complex<long double>;

// sigma = K0 DR at 250 Hz, 1500 m/s, DR = 5 m.
constexpr double SIGMA_250 = 5.235987755982989;

struct Root {
    double sigma;
    int n, j;
    cplx beta;  // 60-digit beta_j, rounded to 20 digits
};

// tools/pade_reference.py --betas
const Root REFERENCE[] = {
    {1.0, 1, 1, {0.25, -0.25}},
    {1.0, 2, 1, {0.064013789126802356049, -0.16689214533013040177}},
    {1.0, 2, 2, {0.62348621087319764395, -0.083107854669869598227}},
    {1.0, 3, 1, {0.014578049936744137099, -0.11351914352790979992}},
    {1.0, 3, 2, {0.34097956636860955319, -0.10490416563238511556}},
    {1.0, 3, 3, {0.79409636293340063497, -0.031576690839705084522}},
    {1.0, 4, 1, {-0.0022895401225235179771, -0.082271348334534356461}},
    {1.0, 4, 2, {0.2014904624136590268, -0.09909418696939991688}},
    {1.0, 4, 3, {0.55284356868474296305, -0.053709526870989597433}},
    {1.0, 4, 4, {0.87295931433353275848, -0.014924937825076129226}},
    {1.0, 5, 1, {-0.0088163721506139987119, -0.062870058843751385537}},
    {1.0, 5, 2, {0.1280217599585654477, -0.087870684784172581044}},
    {1.0, 5, 3, {0.38770186258275313582, -0.06077207175016698515}},
    {1.0, 5, 4, {0.68532808872354136, -0.030337716443350366098}},
    {1.0, 5, 5, {0.91443899416156566065, -0.0081494681785586821706}},
    {1.0, 6, 1, {-0.011434171508742031629, -0.050024249314406731362}},
    {1.0, 6, 2, {0.085924681315471481827, -0.07676104059091221009}},
    {1.0, 6, 3, {0.27969459241980356165, -0.061100215207431004209}},
    {1.0, 6, 4, {0.53008879337174306924, -0.038549034769253724501}},
    {1.0, 6, 5, {0.76884426523362373671, -0.018652343822070173172}},
    {1.0, 6, 6, {0.93866273904703251345, -0.004913116295926156666}},
    {1.0, 7, 1, {-0.012387355266940783561, -0.041038955763415796053}},
    {1.0, 7, 2, {0.060055143904799599812, -0.067035420426647236433}},
    {1.0, 7, 3, {0.20774910503420340541, -0.058750038971338084162}},
    {1.0, 7, 4, {0.41349498962395307285, -0.041975546089895543865}},
    {1.0, 7, 5, {0.63242274620450526614, -0.025785833027655869437}},
    {1.0, 7, 6, {0.82385499896138337789, -0.012232292091473109253}},
    {1.0, 7, 7, {0.95395863024498352346, -0.0031819136295743607956}},
    {1.0, 8, 1, {-0.012573716109865492163, -0.034470223516900970515}},
    {1.0, 8, 2, {0.043255490593979229964, -0.058829070253994120347}},
    {1.0, 8, 3, {0.15839497930807588783, -0.055432854241947971354}},
    {1.0, 8, 4, {0.32725924553284384941, -0.042779177641192286921}},
    {1.0, 8, 5, {0.51957469950133818575, -0.029857375033625430496}},
    {1.0, 8, 6, {0.70639416885925781615, -0.018022610464208003087}},
    {1.0, 8, 7, {0.86168706882700189249, -0.008433505223065169402}},
    {1.0, 8, 8, {0.96420609708797551762, -0.0021751836250660478779}},
    {5.235987755982989, 1, 1, {0.25, -1.3089969389957472057}},
    {5.235987755982989, 2, 1, {-0.19127622635356636619, -0.67228805060083893729}},
    {5.235987755982989, 2, 2, {0.71593465145366752816, -0.63670888839490826839}},
    {5.235987755982989, 3, 1, {-0.21233407030710052018, -0.39888092052895816204}},
    {5.235987755982989, 3, 2, {0.26356624777970802784, -0.58475263902745701119}},
    {5.235987755982989, 3, 3, {0.79241918887500103341, -0.32536337943933203246}},
    {5.235987755982989, 4, 1, {-0.18926819787756161602, -0.26870233735583218295}},
    {5.235987755982989, 4, 2, {0.08331363363400877417, -0.45621544473866639836}},
    {5.235987755982989, 4, 3, {0.47553261132195999093, -0.41267913075987151011}},
    {5.235987755982989, 4, 4, {0.83929211701318619098, -0.17140002614137711426}},
    {5.235987755982989, 5, 1, {-0.16462149029009173164, -0.19640563479025723604}},
    {5.235987755982989, 5, 2, {0.0066606970419019050524, -0.35680221414612876675}},
    {5.235987755982989, 5, 3, {0.28421652461997800553, -0.38760683664960505611}},
    {5.235987755982989, 5, 4, {0.59982522371783428171, -0.27472597077769236762}},
    {5.235987755982989, 5, 5, {0.8801274175079403216, -0.093456282632063779167}},
    {5.235987755982989, 6, 1, {-0.14389587679804635246, -0.15166300981721741683}},
    {5.235987755982989, 6, 2, {-0.028414018989851759607, -0.28573478670995082981}},
    {5.235987755982989, 6, 3, {0.17238050571485288174, -0.34093898721594584456}},
    {5.235987755982989, 6, 4, {0.42305772225821285446, -0.29799172093904541969}},
    {5.235987755982989, 6, 5, {0.68932331253365084877, -0.17875083483084036048}},
    {5.235987755982989, 6, 6, {0.91131169267938064171, -0.053917599482747334306}},
    {5.235987755982989, 7, 1, {-0.1271043690081518366, -0.1217734296573354614}},
    {5.235987755982989, 7, 2, {-0.045026990224946658542, -0.23440846707355600914}},
    {5.235987755982989, 7, 3, {0.10481493085179372855, -0.2956719900099955015}},
    {5.235987755982989, 7, 4, {0.30219351566013051936, -0.28893909000196194403}},
    {5.235987755982989, 7, 5, {0.52913580403445895634, -0.2179053451332623207}},
    {5.235987755982989, 7, 6, {0.75753219101698443509, -0.11721626828641943205}},
    {5.235987755982989, 7, 7, {0.93339510000782906968, -0.033082348833216536873}},
    {5.235987755982989, 8, 1, {-0.11348472931387958849, -0.10065418737470589987}},
    {5.235987755982989, 8, 2, {-0.05275102082987397821, -0.19638595388353524273}},
    {5.235987755982989, 8, 3, {0.062369814510290064382, -0.25677180500069560627}},
    {5.235987755982989, 8, 4, {0.21936134778217890841, -0.26869867978147968732}},
    {5.235987755982989, 8, 5, {0.40801766049059255078, -0.22964236688632850174}},
    {5.235987755982989, 8, 6, {0.61466037266952976552, -0.15643232264423308815}},
    {5.235987755982989, 8, 7, {0.80887079757543318222, -0.078951189317298976706}},
    {5.235987755982989, 8, 8, {0.94883405027200625877, -0.02146043410747020289}},
    {20.0, 1, 1, {0.25, -5.0}},
    {20.0, 2, 1, {-1.2139369545348613542, -2.5015880636086437374}},
    {20.0, 2, 2, {1.715797996718484183, -2.4984119363913562626}},
    {20.0, 3, 1, {-1.1465139648114145897, -1.4254653120233986338}},
    {20.0, 3, 2, {0.25048728926024444994, -2.1568811148200480356}},
    {20.0, 3, 3, {1.6534678339376944446, -1.4176535731565533306}},
    {20.0, 4, 1, {-0.96085276135891730764, -0.91818069101258404021}},
    {20.0, 4, 2, {-0.24492446123748004878, -1.5914206692376447807}},
    {20.0, 4, 3, {0.74830454952561778078, -1.5856405119933034826}},
    {20.0, 4, 4, {1.4760544861596958628, -0.90475812775646769646}},
    {20.0, 5, 1, {-0.80163119027129915034, -0.64332631977546285719}},
    {20.0, 5, 2, {-0.39960418545743266895, -1.1837107844832650888}},
    {20.0, 5, 3, {0.25173783583398203316, -1.3787711553785987855}},
    {20.0, 5, 4, {0.90845791933419849122, -1.1706093188882633058}},
    {20.0, 5, 5, {1.3281132145949636419, -0.62358242147440996267}},
    {20.0, 6, 1, {-0.67804635757181806611, -0.47831491413615514657}},
    {20.0, 6, 2, {-0.4352013080521086015, -0.90707842072058664765}},
    {20.0, 6, 3, {0.0006510649907712091209, -1.1425044146958455453}},
    {20.0, 6, 4, {0.50613911891059516688, -1.1347094628690008705}},
    {20.0, 6, 5, {0.95239379364673959365, -0.88561355727099085534}},
    {20.0, 6, 6, {1.2186568475814007648, -0.45177923030742093462}},
    {20.0, 7, 1, {-0.58283305628335556226, -0.37154076111900334183}},
    {20.0, 7, 2, {-0.42774008731991901796, -0.71628469707038670156}},
    {20.0, 7, 3, {-0.12571072558898164603, -0.94361073009764063811}},
    {20.0, 7, 4, {0.25411719744734240266, -1.0180281028014346325}},
    {20.0, 7, 5, {0.63869448042608578867, -0.92674270617702747017}},
    {20.0, 7, 6, {0.95593551070252409497, -0.6857685620434991375}},
    {20.0, 7, 7, {1.1401468035157148276, -0.33802444069100807831}},
    {20.0, 8, 1, {-0.50857236899382821483, -0.29843492792024772979}},
    {20.0, 8, 2, {-0.40522556498425865068, -0.58073654735473521031}},
    {20.0, 8, 3, {-0.18860639133361260809, -0.78675883138828640883}},
    {20.0, 8, 4, {0.098989764118139661185, -0.89223570118617008162}},
    {20.0, 8, 5, {0.41366713929454764844, -0.88294546478485632262}},
    {20.0, 8, 6, {0.71037945275797616346, -0.75998584798075112926}},
    {20.0, 8, 7, {0.94686488595817833796, -0.54081464669011492472}},
    {20.0, 8, 8, {1.0847784733854437496, -0.25808803269483819286}},
};

struct Case {
    double sigma;
    int n;
    double root_tol;    // max |beta_j - reference| / |reference|
    double series_tol;  // max |e_k - c_k| / max(1, |c_k|), k = 0..2n
};

void PrintTo(const Case& c, std::ostream* os) { *os << "sigma " << c.sigma << ", n = " << c.n; }

std::vector<Case> cases()
{
    // Measured: every beta_j within 2.5e-16 of the reference (its last bit), the series within
    // 7e-15 (sigma = 20, n = 8); the tolerances allow a factor of 4 and 7.
    std::vector<Case> v;
    for (double sigma : {1.0, SIGMA_250, 20.0})
        for (int n = 1; n <= 8; ++n) v.push_back({sigma, n, 1e-15, 5e-14});
    return v;
}

struct Coefficients {
    Array1<cplx> alpha, beta;
    explicit Coefficients(int n) : alpha("alpha", 1, n), beta("beta", 1, n) {}
};

Coefficients computed(int n, double sigma)
{
    Coefficients c(n);
    pade_coefficients(n, sigma, c.alpha, c.beta);
    return c;
}

// prod_j (1 + alpha_j x)/(1 + beta_j x) in long double.
lcplx step_factor(const Coefficients& c, long double x)
{
    lcplx r = 1.0L;
    for (int j = 1; j <= c.beta.upper(); ++j) {
        const lcplx a(c.alpha(j).re, c.alpha(j).im), b(c.beta(j).re, c.beta(j).im);
        r *= (1.0L + a * x) / (1.0L + b * x);
    }
    return r;
}

// Phase error of one step in degrees per km (DR = 5 m) against exp(i sigma (cos theta - 1)),
// X = -sin^2 theta.
double phase_error_deg_per_km(const Coefficients& c, double sigma, double theta_deg)
{
    const long double pi = 3.141592653589793238462643383279503L;
    const long double t = theta_deg * pi / 180.0L;
    const long double x = -std::sin(t) * std::sin(t);
    const lcplx exact = std::polar(1.0L, static_cast<long double>(sigma) * (std::cos(t) - 1.0L));
    const long double dphi = std::arg(step_factor(c, x) / exact);
    return static_cast<double>(std::fabs(dphi) * 180.0L / pi * (1000.0L / 5.0L));
}

class PadeCoefficients : public ::testing::TestWithParam<Case> {};

TEST_P(PadeCoefficients, RootsMatchTheHighPrecisionPade)
{
    const Case& k = GetParam();
    const Coefficients c = computed(k.n, k.sigma);
    int seen = 0;
    for (const Root& r : REFERENCE) {
        if (r.sigma != k.sigma || r.n != k.n) continue;
        ++seen;
        const double err = std::hypot(c.beta(r.j).re - r.beta.re, c.beta(r.j).im - r.beta.im);
        EXPECT_LE(err, k.root_tol * std::hypot(r.beta.re, r.beta.im)) << "beta_" << r.j;
    }
    EXPECT_EQ(seen, k.n);
}

// The defining property: the product's Taylor coefficients e_k equal c_k for k = 0..2n, with
// c_k of exp(i sigma (sqrt(1 + X) - 1)) by k c_k = sum_j j g_j c_{k-j}, g_j = i sigma binom(1/2, j).
TEST_P(PadeCoefficients, ProductAgreesWithTheSeriesThroughDegreeTwoN)
{
    const Case& k = GetParam();
    const Coefficients c = computed(k.n, k.sigma);
    const int m = 2 * k.n;
    std::vector<lcplx> g(m + 1), cs(m + 1), e(m + 1);
    long double binom = 1.0L;
    for (int j = 1; j <= m; ++j) {
        binom = binom * (0.5L - j + 1) / j;
        g[j] = lcplx(0.0L, k.sigma * binom);
    }
    cs[0] = 1.0L;
    for (int n = 1; n <= m; ++n) {
        lcplx s = 0.0L;
        for (int j = 1; j <= n; ++j) s += static_cast<long double>(j) * g[j] * cs[n - j];
        cs[n] = s / static_cast<long double>(n);
    }
    // e = prod_j (1 + alpha_j X) sum_i (-beta_j X)^i, truncated after degree m.
    e[0] = 1.0L;
    for (int j = 1; j <= k.n; ++j) {
        const lcplx a(c.alpha(j).re, c.alpha(j).im), b(c.beta(j).re, c.beta(j).im);
        for (int d = m; d >= 1; --d) e[d] += a * e[d - 1];
        for (int d = 1; d <= m; ++d) e[d] -= b * e[d - 1];
    }
    for (int d = 0; d <= m; ++d)
        EXPECT_LE(std::abs(e[d] - cs[d]), k.series_tol * std::fmax(1.0, static_cast<double>(std::abs(cs[d]))))
            << "degree " << d;
}

// alpha_j = conj(beta_j) bit for bit, so each factor has modulus 1 for real X; arg(beta) ascending;
// the same bits on a second call.
TEST_P(PadeCoefficients, UnitaryOrderedAndRepeatable)
{
    const Case& k = GetParam();
    const Coefficients c = computed(k.n, k.sigma);
    for (int j = 1; j <= k.n; ++j) {
        EXPECT_EQ(c.alpha(j), conj(c.beta(j))) << j;
        if (j > 1) {
            EXPECT_LE(std::atan2(c.beta(j - 1).im, c.beta(j - 1).re), std::atan2(c.beta(j).im, c.beta(j).re));
        }
    }
    for (int i = 0; i <= 100; ++i) {
        const long double x = -i / 100.0L;
        EXPECT_NEAR(static_cast<double>(std::abs(step_factor(c, x))), 1.0, 1e-15)
            << "X = " << static_cast<double>(x);
    }
    const Coefficients again = computed(k.n, k.sigma);
    EXPECT_TRUE(again.alpha == c.alpha && again.beta == c.beta);
}

INSTANTIATE_TEST_SUITE_P(Table, PadeCoefficients, ::testing::ValuesIn(cases()));

// n = 1 is the wide-angle (1,1) scheme, bit for bit: beta_1 its implicit a, alpha_1 its explicit b.
TEST(PadeCoefficientsOneFactor, BitsOfTheWideAngleScheme)
{
    const struct {
        double K0, DR;
    } grids[] = {{1.0471975511965976, 5.0}, {0.41887902047863906, 11.0}, {2.3, 0.7}, {0.2, 1.0}};
    for (const auto& g : grids) {
        const Scheme s = make_scheme(1, g.K0, 1.0, g.DR);
        const Coefficients c = computed(1, g.K0 * g.DR);
        EXPECT_EQ(c.beta(1), s.a) << g.K0 << " " << g.DR;
        EXPECT_EQ(c.alpha(1), s.b) << g.K0 << " " << g.DR;
        EXPECT_EQ(c.beta(1).re, 0.25);
        EXPECT_EQ(c.beta(1).im, 0.0 - 0.25 * (g.K0 * g.DR));
    }
}

// Phase error of one step in degrees per km at sigma = K0 DR of 250 Hz, DR = 5 m, against the
// 60-digit Padé step (tools/pade_reference.py --phase): it falls with n, and each value is the
// exact Padé one to 0.3% (the table's 3 digits) where that lies above the double-precision
// floor (1.5e-13 deg/km measured at 20 degrees, n = 8).
TEST(PadeCoefficientsPhase, ErrorFallsWithTheNumberOfFactors)
{
    const struct {
        double theta;
        double exact[4];  // n = 1, 2, 4, 8
    } rows[] = {{20.0, {32.9, 8.36e-2, 2.01e-7, 4.74e-19}}, {40.0, {1.60e3, 69.0, 4.62e-2, 9.78e-9}}};
    const int ns[4] = {1, 2, 4, 8};
    for (const auto& r : rows) {
        double previous = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 4; ++i) {
            const double err = phase_error_deg_per_km(computed(ns[i], SIGMA_250), SIGMA_250, r.theta);
            EXPECT_LT(err, previous) << r.theta << " deg, n = " << ns[i];
            EXPECT_NEAR(err, r.exact[i], 3e-3 * r.exact[i] + 1e-12) << r.theta << " deg, n = " << ns[i];
            previous = err;
        }
    }
}

TEST(PadeCoefficientsRefusals, BadNumberOfFactorsSigmaOrArrays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        int n;
        double sigma;
    } bad[] = {{0, 1.0}, {9, 1.0}, {-1, 1.0}, {2, 0.0}, {2, -0.0}, {2, -1.0}, {2, nan}, {2, inf}, {1, nan}};
    for (const auto& b : bad) {
        Array1<cplx> alpha("alpha", 1, 2), beta("beta", 1, 2);
        EXPECT_THROW(pade_coefficients(b.n, b.sigma, alpha, beta), Error) << b.n << " " << b.sigma;
        EXPECT_EQ(beta(1), cplx{}) << "nothing written";
    }
    Array1<cplx> three("alpha", 1, 3), two("beta", 1, 2), from0("beta", 0, 2);
    EXPECT_THROW(pade_coefficients(2, 1.0, three, two), Error);
    EXPECT_THROW(pade_coefficients(2, 1.0, two, from0), Error);
    // A sigma whose series under- or overflows is refused, not returned as numbers that are not:
    // in the elimination (n = 8) or in the roots (n = 2, 1e60).
    for (const auto& b :
         {std::pair{8, 1e300}, std::pair{8, 1e15}, std::pair{2, 1e60}, std::pair{2, 1e-160}}) {
        Array1<cplx> alpha("alpha", 1, b.first), beta("beta", 1, b.first);
        EXPECT_THROW(pade_coefficients(b.first, b.second, alpha, beta), Error) << b.first << " " << b.second;
    }
}

}  // namespace
}  // namespace pemarch
