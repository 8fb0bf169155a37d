// The wide-angle range step against two independent references: its statements, given the
// narrow-angle factors a = -i K0 DR/4 and b = i K0 DR/4, are the narrow-angle march (forward,
// tangent-linear and adjoint) up to rounding; and its boundary kernel is the power series of the
// closed form it is derived from, sqrt(q(z))/R with q(z) = (Wb - 1) + (z - 1)/(a z - b).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <ostream>

#include "adjoint/pestep_B.hpp"
#include "forward/depth_terms.hpp"
#include "forward/pestep.hpp"
#include "support/scheme_cases.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

using test::SCHEME_CASES;
using Case = test::SchemeCase;

class WideAngleScheme : public ::testing::TestWithParam<Case> {
protected:
    GridmodPtr make(const Scheme* scheme) const { return test::scheme_case_model(GetParam(), scheme); }
    Profile profile() const { return test::scheme_case_profile(GetParam().grid.NZ); }
};

template <class T>
const T* first_element(const Array1<T>& a)
{
    return a.data();
}
template <class T>
std::size_t count(const Array1<T>& a)
{
    return static_cast<std::size_t>(a.upper() - a.lower() + 1);
}
template <class T>
std::size_t count(const Array2<T>& a)
{
    return a.size();
}
template <class T>
const T* first_element(const Array2<T>& a)
{
    return a.column_rows(a.lower1(), a.upper1(), a.lower2());
}

// The largest |x - y| over two arrays, relative to the largest |y|.
template <class A>
double relative_difference(const A& x, const A& y)
{
    double diff = 0.0, size = 0.0;
    const auto* p = first_element(x);
    const auto* q = first_element(y);
    for (std::size_t k = 0; k < count(x); ++k) {
        diff = std::max(diff, std::abs(p[k] - q[k]));
        size = std::max(size, std::abs(q[k]));
    }
    return diff / size;
}

TEST_P(WideAngleScheme, NarrowFactorsThroughTheWideStatementsGiveTheNarrowMarch)
{
    GridmodPtr narrow = make(nullptr);
    const double K0 = narrow->K0, DR = narrow->DR, DZ = narrow->DZ;
    // The narrow angle's a and b run through the wide-angle statements.
    Scheme s = make_scheme(0, K0, DZ, DR);
    s.terms = 1;
    GridmodPtr wide = make(&s);
    const Profile c = profile();
    PESTEP(*narrow, c);
    PESTEP(*wide, c);
    EXPECT_LT(relative_difference(wide->POBS, narrow->POBS), 1e-10);
    EXPECT_LT(std::abs(wide->BCOEF.re - narrow->BCOEF.re) + std::abs(wide->BCOEF.im - narrow->BCOEF.im),
              1e-14 * std::hypot(narrow->BCOEF.re, narrow->BCOEF.im));

    Profile d("CWATERD", c.upper());
    for (int i = 1; i <= d.upper(); ++i) d(i) = std::cos(0.37 * i);
    PESTEP_D(*narrow, c, d);
    PESTEP_D(*wide, c, d);
    EXPECT_LT(relative_difference(wide->POBSD, narrow->POBSD), 1e-10);

    for (Gridmod* g : {narrow.get(), wide.get()})
        for (int n = 1; n <= g->NR; ++n)
            for (int i = 1; i <= g->NZ; ++i) g->POBSB(i, n) = std::sin(0.3 * i + 0.7 * n);
    Profile gn("CWATERB", c.upper()), gw("CWATERB", c.upper());
    PESTEP_B(*narrow, c, gn);
    PESTEP_B(*wide, c, gw);
    EXPECT_LT(relative_difference(gw, gn), 1e-10);
}

TEST_P(WideAngleScheme, KernelIsThePowerSeriesOfItsClosedForm)
{
    const Scheme s =
        make_scheme(1, 6.283185307179586 * GetParam().freq / 1500.0, GetParam().grid.DZ, GetParam().grid.DR);
    GridmodPtr g = make(&s);
    boundary_operators(*g);
    using C = std::complex<double>;
    const auto std_c = [](cplx z) { return C{z.re, z.im}; };
    const HalfSpaceTerms h = half_space_terms(*g);
    const C a = std_c(s.a), b = std_c(s.b), Wb1 = std_c(h.Wb1), R = std_c(h.R);
    EXPECT_GT(std::imag(R), 0.0);  // the root that decays below the interface
    // sum_k G0(k) z^-k on |z| = 1.3: the series converges geometrically, so NR terms are the sum.
    for (double phi : {0.0, 0.7, 2.0, 3.1, -1.4}) {
        const C z = 1.3 * std::exp(C{0.0, phi});
        C series = 0.0, power = 1.0;
        for (int k = 0; k <= g->NR; ++k, power /= z) series += std_c(g->G0(k)) * power;
        const C q = Wb1 + (z - 1.0) / (a * z - b);
        const C closed = std::sqrt(q) / R;
        EXPECT_LT(std::abs(series - closed), 1e-11 * std::abs(closed)) << "phi " << phi;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WideAngleScheme, ::testing::ValuesIn(SCHEME_CASES),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

}  // namespace
}  // namespace pemarch
