#include "environment/self_starter.hpp"

#include <cmath>
#include <numbers>

#include "environment/error.hpp"
#include "forward/depth_terms.hpp"

namespace pemarch {

namespace {

// A term c (I + d X)^(-1) of F.
struct StarterTerm {
    cplx c;
    cplx d;
};
inline constexpr int TERMS = SELF_STARTER_TERMS;

// F for alpha = 0 and alpha = 1/4, from tools/starter_study.py fit: pole p_j = -1/d_j, the second
// five the conjugates of the first; sum of the c_j is 1 to rounding (F(0) = 1).
inline constexpr StarterTerm NARROW_ANGLE[TERMS] = {
    {{0.016640481834194674, -0.12190247363795877}, {1.0867357661414594, 0.17666714219796997}},
    {{0.057862007392111281, 0.1258458696026101}, {1.1092764122758305, 0.15037273512881486}},
    {{0.11105911040376998, -3.1318829730246418e-05}, {0.89881351929904074, 0.62720142534428125}},
    {{0.15522492978032623, 0.015663502993722812}, {0.1871742447291555, 0.84276567871846753}},
    {{0.15921347058959792, 0.014585863956341533}, {-0.4423828893877626, 0.35714524791374258}},
    {{0.016640481834194674, 0.12190247363795877}, {1.0867357661414594, -0.17666714219796997}},
    {{0.057862007392111281, -0.1258458696026101}, {1.1092764122758305, -0.15037273512881486}},
    {{0.11105911040376998, 3.1318829730246418e-05}, {0.89881351929904074, -0.62720142534428125}},
    {{0.15522492978032623, -0.015663502993722812}, {0.1871742447291555, -0.84276567871846753}},
    {{0.15921347058959792, -0.014585863956341533}, {-0.4423828893877626, -0.35714524791374258}},
};
inline constexpr StarterTerm WIDE_ANGLE[TERMS] = {
    {{0.008410515865741687, -0.16143651940422313}, {1.0925712909040828, 0.17333963342387249}},
    {{0.072008406722210885, 0.16128904307338465}, {1.1105078873269125, 0.15071306440994367}},
    {{0.10811319163612215, -0.0074068648685814567}, {0.90215588102007171, 0.61858315328880775}},
    {{0.14704784756608166, 0.018333617152663087}, {0.1849058509234405, 0.83119164689212033}},
    {{0.16442003820984361, 0.022325570949241005}, {-0.45065439968754156, 0.35236716663014872}},
    {{0.008410515865741687, 0.16143651940422313}, {1.0925712909040828, -0.17333963342387249}},
    {{0.072008406722210885, -0.16128904307338465}, {1.1105078873269125, -0.15071306440994367}},
    {{0.10811319163612215, 0.0074068648685814567}, {0.90215588102007171, -0.61858315328880775}},
    {{0.14704784756608166, -0.018333617152663087}, {0.1849058509234405, -0.83119164689212033}},
    {{0.16442003820984361, -0.022325570949241005}, {-0.45065439968754156, -0.35236716663014872}},
};

// F of the split-step Padé form, whose one-way wavenumber is K0 sqrt(1 + X): P(X) = (1 + X)^(-1/4),
// fitted as the two above (F/P - 1 below 1.2e-4 on -0.6 <= X <= 0.5, |F| below 1.2e-4 for X <= -1).
inline constexpr StarterTerm SPLIT_STEP[TERMS] = {
    {{-0.013517025034618, -0.22010024989346211}, {1.0966932925284401, 0.16765879071706014}},
    {{0.095569792493184064, 0.21623895049716885}, {1.1099717309543107, 0.15056484181755064}},
    {{0.10556906434782447, -0.0070582628064765809}, {0.89993692046354068, 0.61631880416378815}},
    {{0.14827650565646699, 0.019563508365149709}, {0.18372658513159329, 0.83275438465589147}},
    {{0.16410166253714248, 0.020761715224633406}, {-0.44865672300514575, 0.35378830847780762}},
    {{-0.013517025034618, 0.22010024989346211}, {1.0966932925284401, -0.16765879071706014}},
    {{0.095569792493184064, -0.21623895049716885}, {1.1099717309543107, -0.15056484181755064}},
    {{0.10556906434782447, 0.0070582628064765809}, {0.89993692046354068, -0.61631880416378815}},
    {{0.14827650565646699, -0.019563508365149709}, {0.18372658513159329, -0.83275438465589147}},
    {{0.16410166253714248, -0.020761715224633406}, {-0.44865672300514575, -0.35378830847780762}},
};

// The scheme's alpha = Re(a + b)/2, read from a and b: 0 or 1/4.
double scheme_alpha(const SelfStarterScalars& s) { return 0.5 * (s.a.re + s.b.re); }

const StarterTerm* terms_of(const SelfStarterScalars& s)
{
    if (s.split_step) return SPLIT_STEP;
    return scheme_alpha(s) == 0.0 ? NARROW_ANGLE : WIDE_ANGLE;
}

void check_extent(const char* what, int lower, int upper, int NZ)
{
    if (lower != 1 || upper != NZ)
        throw Error(std::string("self-starter: ") + what + " has points " + std::to_string(lower) + ".." +
                    std::to_string(upper) + ", the grid 1.." + std::to_string(NZ));
}

void check(const SelfStarterScalars& s, const SelfStarterWork& w)
{
    const std::string problem = self_starter_problem(s);
    if (!problem.empty()) throw Error(problem);
    if (w.NZ != s.NZ) check_extent("the work storage", 1, w.NZ, s.NZ);
}

// R = sqrt((Wb - 1) + 1/d) of the solve (I + d X) v = f, its closure B = i (RHOW/RHOB) K0 DZ R,
// with Im R >= 0, the root decaying into the half-space (the principal root, negated where its
// imaginary part is negative).
cplx root_of(const SelfStarterScalars& s, cplx d)
{
    const cplx Wb = squared_index(s.C0, s.CB, s.ATTB);
    const cplx q = cadd(cplx{Wb.re - 1.0, Wb.im}, cdiv(cplx{1.0, 0.0}, d));
    cplx R = cpow_half(q);
    if (R.im < 0.0) R = {0.0 - R.re, 0.0 - R.im};
    return R;
}
cplx closure(const SelfStarterScalars& s, cplx d)
{
    return cmul(cmul(root_of(s, d), cplx{s.RHOW_RHOB * s.K0 * s.DZ, 0.0}), cplx{0.0, 1.0});
}

// The source delta_zs in w.e, rows 1..NZ-1: 1/DZ split linearly between the depth points i and
// i + 1 around ZS (i DZ <= ZS < (i + 1) DZ); no point 0 (the surface), the last cell's source at
// NZ-1.
void source(const SelfStarterScalars& s, SelfStarterWork& w)
{
    const int M = s.NZ - 1;
    w.e.fill(cplx{});
    const double t = s.ZS / s.DZ;
    int i = static_cast<int>(std::floor(t));
    double frac = t - i;
    if (i >= M) {
        i = M;
        frac = 0.0;
    }
    if (i >= 1) w.e(i) = {(1.0 - frac) / s.DZ, 0.0};
    if (frac > 0.0) w.e(i + 1) = {frac / s.DZ, 0.0};
}

// W - 1 (1..NZ-1) of the profile, the squared index as the march forms it.
void water_terms(const SelfStarterScalars& s, const Array1<double>& c, SelfStarterWork& w)
{
    for (int i = 1; i < s.NZ; ++i) {
        const cplx W = squared_index(s.C0, c(i), s.ATTW);
        w.W1(i) = {W.re - 1.0, W.im};
    }
}

// Pivots and multipliers of I + d X on rows 1..NZ-1 with the closure B folded into row NZ-1:
// diagonal 1 + d ((W_i - 1) - 2 kappa) [+ d kappa/(1 - B) on row NZ-1], off-diagonals d kappa.
void factor(const SelfStarterScalars& s, cplx d, cplx B, SelfStarterWork& w)
{
    const int M = s.NZ - 1;
    const double kappa = 1.0 / (s.K0 * s.K0 * s.DZ * s.DZ);
    const cplx off = cscale(kappa, d);
    const cplx base = csub(cplx{1.0, 0.0}, cscale(2.0 * kappa, d));
    const cplx fold = cdiv(off, csub(cplx{1.0, 0.0}, B));
    for (int i = 1; i <= M; ++i) {
        cplx D = cadd(base, cmul(d, w.W1(i)));
        if (i == M) D = cadd(D, fold);
        if (i == 1) {
            w.bet(i) = D;
        } else {
            w.gam(i) = cdiv(off, w.bet(i - 1));
            w.bet(i) = csub(D, cmul(off, w.gam(i)));
        }
    }
}

// x = (I + d X)^(-1) r on rows 1..NZ-1 from the pivots of `factor` (x may be r).
void solve(const SelfStarterScalars& s, cplx d, const SelfStarterWork& w, const Array1<cplx>& r,
           Array1<cplx>& x)
{
    const int M = s.NZ - 1;
    const cplx off = cscale(1.0 / (s.K0 * s.K0 * s.DZ * s.DZ), d);
    x(1) = cdiv(r(1), w.bet(1));
    for (int i = 2; i <= M; ++i) x(i) = cdiv(csub(r(i), cmul(off, x(i - 1))), w.bet(i));
    for (int i = M - 1; i >= 1; --i) x(i) = csub(x(i), cmul(w.gam(i + 1), x(i + 1)));
}

double source_scale(const SelfStarterScalars& s) { return std::sqrt(2.0 * std::numbers::pi / s.K0); }

// B = i (RHOW/RHOB) K0 DZ R of a closure.
void check_term(int j)
{
    if (j < 1 || j > TERMS) subscript_error("self-starter term", 1, j, 1, TERMS);
}

}  // namespace

cplx self_starter_pole(const SelfStarterScalars& s, int j)
{
    check_term(j);
    const cplx d = terms_of(s)[j - 1].d;
    const cplx p = cdiv(cplx{1.0, 0.0}, d);
    return {0.0 - p.re, 0.0 - p.im};
}

cplx self_starter_root(const SelfStarterScalars& s, int j)
{
    check_term(j);
    return root_of(s, terms_of(s)[j - 1].d);
}

std::string self_starter_problem(const SelfStarterScalars& s)
{
    const auto positive = [](double x) { return std::isfinite(x) && x > 0.0; };
    if (s.NZ < 3) return "self-starter: NZ = " + std::to_string(s.NZ) + ", at least 3 depth points needed";
    if (!positive(s.DZ)) return "self-starter: the depth step DZ must be positive";
    if (!positive(s.K0)) return "self-starter: the reference wavenumber K0 must be positive";
    if (!positive(s.C0)) return "self-starter: the reference sound speed C0 must be positive";
    if (!positive(s.CB)) return "self-starter: the half-space sound speed CB must be positive";
    if (!positive(s.RHOW_RHOB)) return "self-starter: the density ratio RHOW/RHOB must be positive";
    if (!std::isfinite(s.ATTW) || !std::isfinite(s.ATTB))
        return "self-starter: the attenuations ATTW and ATTB must be finite";
    if (!std::isfinite(s.ZS) || s.ZS < 0.0 || s.ZS > s.NZ * s.DZ)
        return "self-starter: the source depth ZS = " + std::to_string(s.ZS) +
               " m lies outside the water, 0.." + std::to_string(s.NZ * s.DZ) + " m";
    if (s.split_step) return {};
    const double alpha = scheme_alpha(s);
    if (s.a.re != s.b.re || (alpha != 0.0 && alpha != 0.25))
        return "self-starter: the scheme's a and b must have one real part, 0 or 1/4";
    return {};
}

SelfStarterWork::SelfStarterWork(int nz)
    : NZ(nz),
      W1("self-starter W - 1", 1, nz),
      AX("self-starter AX", 1, nz),
      e("self-starter e", 1, nz),
      bet("self-starter bet", 1, nz),
      gam("self-starter gam", 1, nz),
      v("self-starter v", 1, nz),
      y("self-starter y", 1, nz)
{
}

void self_starter(const SelfStarterScalars& s, const Array1<double>& c, SelfStarterWork& w, Array1<cplx>& u,
                  Array1<cplx>* tail)
{
    check(s, w);
    check_extent("the profile", c.lower(), c.upper(), s.NZ);
    check_extent("the field", u.lower(), u.upper(), s.NZ);
    if (tail != nullptr) check_extent("the amplitudes", tail->lower(), tail->upper(), TERMS);
    const int M = s.NZ - 1;
    const StarterTerm* terms = terms_of(s);
    source(s, w);
    water_terms(s, c, w);
    u.fill(cplx{});
    const double scale = source_scale(s);
    for (int j = 0; j < TERMS; ++j) {
        const cplx d = terms[j].d;
        const cplx B = closure(s, d);
        const cplx sc = cscale(scale, terms[j].c);
        factor(s, d, B, w);
        solve(s, d, w, w.e, w.v);
        // u += sqrt(2 pi/K0) c v, and u_NZ = u_(NZ-1)/(1 - B) term by term
        for (int i = 1; i <= M; ++i) u(i) = cadd(u(i), cmul(sc, w.v(i)));
        const cplx A = cmul(sc, cdiv(w.v(M), csub(cplx{1.0, 0.0}, B)));
        u(s.NZ) = cadd(u(s.NZ), A);
        if (tail != nullptr) (*tail)(j + 1) = A;
    }
}

void self_starter_d(const SelfStarterScalars& s, const Array1<double>& c, const Array1<double>& cd,
                    SelfStarterWork& w, Array1<cplx>& ud, Array1<cplx>* tail_d)
{
    check(s, w);
    check_extent("the profile", c.lower(), c.upper(), s.NZ);
    check_extent("the profile direction", cd.lower(), cd.upper(), s.NZ);
    check_extent("the field's tangent", ud.lower(), ud.upper(), s.NZ);
    if (tail_d != nullptr) check_extent("the amplitudes' tangent", tail_d->lower(), tail_d->upper(), TERMS);
    const int M = s.NZ - 1;
    const StarterTerm* terms = terms_of(s);
    source(s, w);
    water_terms(s, c, w);
    // W' = squared_index_d (forward/depth_terms.hpp)
    for (int i = 1; i <= M; ++i) w.AX(i) = squared_index_d(s.C0, c(i), cd(i), s.ATTW);
    ud.fill(cplx{});
    const double scale = source_scale(s);
    for (int j = 0; j < TERMS; ++j) {
        const cplx d = terms[j].d;
        const cplx B = closure(s, d);
        const cplx sc = cscale(scale, terms[j].c);
        factor(s, d, B, w);
        solve(s, d, w, w.e, w.v);
        // T v = e, T' = diag(d W'):  v' = -T^(-1) (d W' v)
        for (int i = 1; i <= M; ++i) w.y(i) = cmul(cmul(d, w.AX(i)), w.v(i));
        solve(s, d, w, w.y, w.y);
        for (int i = 1; i <= M; ++i) ud(i) = csub(ud(i), cmul(sc, w.y(i)));
        const cplx AD = cmul(sc, cdiv(w.y(M), csub(cplx{1.0, 0.0}, B)));
        ud(s.NZ) = csub(ud(s.NZ), AD);
        if (tail_d != nullptr) (*tail_d)(j + 1) = {0.0 - AD.re, 0.0 - AD.im};
    }
}

void self_starter_b(const SelfStarterScalars& s, const Array1<double>& c, const Array1<cplx>& ub,
                    SelfStarterWork& w, Array1<double>& cb, const Array1<cplx>* tail_b)
{
    check(s, w);
    check_extent("the profile", c.lower(), c.upper(), s.NZ);
    check_extent("the field's adjoint", ub.lower(), ub.upper(), s.NZ);
    check_extent("the profile's adjoint", cb.lower(), cb.upper(), s.NZ);
    if (tail_b != nullptr) check_extent("the amplitudes' adjoint", tail_b->lower(), tail_b->upper(), TERMS);
    const int M = s.NZ - 1;
    const StarterTerm* terms = terms_of(s);
    source(s, w);
    water_terms(s, c, w);
    w.AX.fill(cplx{});
    const double scale = source_scale(s);
    for (int j = 0; j < TERMS; ++j) {
        const cplx d = terms[j].d;
        const cplx B = closure(s, d);
        const cplx sc = cscale(scale, terms[j].c);
        factor(s, d, B, w);
        solve(s, d, w, w.e, w.v);
        // [u_i += sc v_i, u_NZ += sc v_(NZ-1)/(1 - B)]: vB_i = conj(sc) ub_i, vB_(NZ-1) += ub_NZ/conj(...)
        for (int i = 1; i <= M; ++i) w.y(i) = conj(cmulc(ub(i), sc));
        // [A_j = sc v_(NZ-1)/(1 - B)]: its adjoint, ub_NZ plus that of the forcing
        cplx AB = ub(s.NZ);
        if (tail_b != nullptr) AB = cadd(AB, (*tail_b)(j + 1));
        w.y(M) = cadd(w.y(M), conj(cmulc(AB, cdiv(sc, csub(cplx{1.0, 0.0}, B)))));
        // [v = T^(-1) e, T symmetric]: y = T^(-H) vB = conj(T^(-1) conj(vB)) (y holds conj(vB) here)
        solve(s, d, w, w.y, w.y);
        // [T_ii = ... + d (W_i - 1)]: T_iiB = -y conj(v_i);  WB_i += conj(d) T_iiB
        for (int i = 1; i <= M; ++i) {
            const cplx TB = {0.0 - cmulc(conj(w.y(i)), w.v(i)).re, 0.0 - cmulc(conj(w.y(i)), w.v(i)).im};
            w.AX(i) = cadd(w.AX(i), cmulc(TB, d));
        }
    }
    // [W_i = squared_index(c_i)]: squared_index_b is the negative of the amount added to cb
    for (int i = 1; i <= M; ++i) cb(i) = cb(i) - squared_index_b(s.C0, c(i), w.AX(i), s.ATTW);
}

}  // namespace pemarch
