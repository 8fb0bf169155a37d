// The boundary kernel of n sub-steps by the inverse z-transform of its symbol sampled on a circle:
//   K_k = rho^(-k) (1/L) sum_{l=0..L-1} K(x_l) w^(-lk),  x_l = rho w^l,  w = e^(2 pi i/L).
// Per sample, C(x_l) by Gauss-Jordan elimination with partial pivoting and the principal square
// root by the Denman-Beavers iteration with determinant scaling: only n x n inverses, and
// quadratic convergence to the principal root whenever no eigenvalue lies on the closed negative
// axis, as holds inside the circle (Im(Wb - 1 - chi) > 0 for every mode chi of a decaying field).
// Then one radix-2 transform of each of the n^2 entries. Everything runs in a fixed order on the
// model's complex arithmetic; the library calls (cos of exact binary fractions of 2 pi, pow, exp,
// log) take arguments formed the same way in every build, so the kernel has the same bits in each.
#include "environment/pade_kernel.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "environment/error.hpp"

namespace pemarch {

namespace {

[[noreturn]] [[gnu::cold]] void kernel_error(const std::string& problem)
{
    throw Error("boundary kernel of the sub-steps: " + problem);
}

// An n x n matrix, (i, j) in 1..n at (i - 1) n + (j - 1).
class Square {
public:
    Square(const char* name, int n) : n_(n), a_(name, 0, n * n - 1) {}
    int size() const { return n_; }
    cplx& operator()(int i, int j)
    {
        check_subscript(a_.name(), 1, i, 1, n_);
        check_subscript(a_.name(), 2, j, 1, n_);
        return a_((i - 1) * n_ + (j - 1));
    }
    cplx operator()(int i, int j) const
    {
        check_subscript(a_.name(), 1, i, 1, n_);
        check_subscript(a_.name(), 2, j, 1, n_);
        return a_((i - 1) * n_ + (j - 1));
    }
    // Row i as a view of (i, 1..n), for the loops along a row.
    CheckedView<cplx> row(int i)
    {
        check_subscript(a_.name(), 1, i, 1, n_);
        return {a_.name(), a_.elements((i - 1) * n_, i * n_ - 1), 1, n_};
    }
    void identity()
    {
        a_.fill(cplx{});
        for (int i = 1; i <= n_; ++i) (*this)(i, i) = {1.0, 0.0};
    }
    void copy(const Square& b) { a_ = b.a_; }

private:
    int n_;
    Array1<cplx> a_;
};

double magnitude2(cplx z) { return z.re * z.re + z.im * z.im; }

// Overwrites `rhs` by a^(-1) rhs (Gauss-Jordan, partial pivoting: the first row of largest |.|)
// and `a` by a scratch of its reduction; returns det(a).
cplx gauss_jordan(Square& a, Square& rhs)
{
    const int n = a.size();
    cplx det{1.0, 0.0};
    for (int c = 1; c <= n; ++c) {
        int p = c;
        for (int r = c + 1; r <= n; ++r)
            if (magnitude2(a(r, c)) > magnitude2(a(p, c))) p = r;
        if (magnitude2(a(p, c)) == 0.0) kernel_error("a singular matrix of a sample");
        if (p != c) {
            const CheckedView<cplx> ap = a.row(p), ac = a.row(c), rp = rhs.row(p), rc = rhs.row(c);
            for (int j = 1; j <= n; ++j) {
                std::swap(ap[j], ac[j]);
                std::swap(rp[j], rc[j]);
            }
            det = {0.0 - det.re, 0.0 - det.im};
        }
        const CheckedView<cplx> ac = a.row(c), rc = rhs.row(c);
        const cplx pivot = ac[c];
        det = cmul(det, pivot);
        const double r = cinvnorm(pivot);
        // Columns before c of `a` are done (never read again), so its rows are reduced from c on.
        for (int j = c; j <= n; ++j) ac[j] = cdiv_rec(ac[j], pivot, r);
        for (int j = 1; j <= n; ++j) rc[j] = cdiv_rec(rc[j], pivot, r);
        for (int i = 1; i <= n; ++i) {
            if (i == c) continue;
            const CheckedView<cplx> ai = a.row(i), ri = rhs.row(i);
            const cplx f = ai[c];
            for (int j = c; j <= n; ++j) ai[j] = csub(ai[j], cmul(f, ac[j]));
            for (int j = 1; j <= n; ++j) ri[j] = csub(ri[j], cmul(f, rc[j]));
        }
    }
    return det;
}

double max_part(const Square& a)
{
    double m = 0.0;
    for (int i = 1; i <= a.size(); ++i)
        for (int j = 1; j <= a.size(); ++j)
            m = std::fmax(m, std::fmax(std::fabs(a(i, j).re), std::fabs(a(i, j).im)));
    return m;
}

// Work matrices of one sample, allocated once per kernel.
struct SampleWork {
    explicit SampleWork(int n)
        : m("PADE_M", n),
          c("PADE_C", n),
          y("PADE_Y", n),
          z("PADE_Z", n),
          yi("PADE_YI", n),
          zi("PADE_ZI", n),
          work("PADE_WORK", n)
    {
    }
    Square m, c, y, z, yi, zi, work;
};

// y = (Wb - 1) I - C(x), C(x) = (A S - B)^(-1) (I - S).
void operator_of(const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, cplx x, SampleWork& s)
{
    const int n = s.m.size();
    // M = A S - B and C = I - S; S[j][j-1] = 1, S[1][n] = x (for n = 1 both are S = x).
    s.m.identity();
    s.c.identity();
    for (int i = 1; i <= n; ++i) s.m(i, i) = cplx{};
    for (int j = 2; j <= n; ++j) {
        s.m(j, j - 1) = alpha(j);
        s.c(j, j - 1) = {-1.0, 0.0};
    }
    s.m(1, n) = cadd(s.m(1, n), cmul(alpha(1), x));
    s.c(1, n) = csub(s.c(1, n), x);
    for (int j = 1; j <= n; ++j) s.m(j, j) = csub(s.m(j, j), beta(j));
    gauss_jordan(s.m, s.c);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) s.y(i, j) = csub(i == j ? Wb1 : cplx{}, s.c(i, j));
}

// s.y = principal sqrt(s.y) by the coupled Denman-Beavers iteration
//   Y' = (g Y + (g Z)^(-1))/2,  Z' = (g Z + (g Y)^(-1))/2,  Y -> sqrt, Z -> sqrt^(-1),
// g = |det Y det Z|^(-1/(2n)) while the relative change exceeds 1e-2, then g = 1. Once the change
// is below 1e-7, one more iteration brings the error, squared, to rounding.
void square_root(SampleWork& s)
{
    const int n = s.y.size();
    s.z.identity();
    bool scaled = true;
    bool last = false;
    for (int iteration = 0; iteration < 100; ++iteration) {
        s.work.copy(s.y);
        s.yi.identity();
        const cplx dy = gauss_jordan(s.work, s.yi);
        s.work.copy(s.z);
        s.zi.identity();
        const cplx dz = gauss_jordan(s.work, s.zi);
        double g = 1.0;
        // g from logarithms, so that no determinant's power overflows
        if (scaled) g = std::exp((std::log(magnitude2(dy)) + std::log(magnitude2(dz))) * (-0.25 / n));
        const double h = 0.5 / g;
        const double norm = max_part(s.y);
        double change = 0.0;
        for (int i = 1; i <= n; ++i) {
            const CheckedView<cplx> yr = s.y.row(i), zr = s.z.row(i), yir = s.yi.row(i), zir = s.zi.row(i);
            for (int j = 1; j <= n; ++j) {
                const cplx y = cadd(cscale(0.5 * g, yr[j]), cscale(h, zir[j]));
                const cplx z = cadd(cscale(0.5 * g, zr[j]), cscale(h, yir[j]));
                const cplx d = csub(y, yr[j]);
                change = std::fmax(change, std::fmax(std::fabs(d.re), std::fabs(d.im)));
                yr[j] = y;
                zr[j] = z;
            }
        }
        if (last) return;
        const double relative = change / norm;
        if (relative < 1e-2) scaled = false;
        if (relative < 1e-7) last = true;
    }
    kernel_error("the square root of a sample did not converge");
}

// e^(2 pi i m/L), m in 0..L-1, from cos_table(t) = cos(2 pi t/L), t = 0..L/4, by the symmetries of
// the quadrants (so w^(L/4) = i exactly and the roots are exact conjugates and negatives).
cplx unit_root(const Array1<double>& cos_table, int L, int m)
{
    const int q = L / 4;
    const int quadrant = m / q, t = m % q;
    const double c = cos_table(t), s = cos_table(q - t);
    switch (quadrant) {
        case 0:
            return {c, s};
        case 1:
            return {0.0 - s, c};
        case 2:
            return {0.0 - c, 0.0 - s};
        default:
            return {s, 0.0 - c};
    }
}

// In place, X_k = sum_l x_l w^(-lk), k = 0..L-1, over L contiguous values (L a power of two >= 4):
// bit-reversed order, then the butterflies of spans 1, 2, 4, .., L/2.
void forward_transform(const Array1<double>& cos_table, int L, cplx* x)
{
    for (int i = 1, j = 0; i < L; ++i) {
        int bit = L >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (int span = 1; span < L; span *= 2) {
        const int stride = L / (2 * span);
        for (int m = 0; m < span; ++m) {
            const cplx w = conj(unit_root(cos_table, L, m * stride));
            for (int start = m; start < L; start += 2 * span) {
                const cplx t = cmul(w, x[start + span]);
                x[start + span] = csub(x[start], t);
                x[start] = cadd(x[start], t);
            }
        }
    }
}

// Samples per poll of the interrupt between samples.
constexpr int SAMPLES_PER_POLL = 512;

}  // namespace

int pade_samples(int NR, const PadeSampling& sampling)
{
    if (NR < 1) kernel_error("NR = " + std::to_string(NR) + " is not at least 1");
    if (sampling.oversampling < 1 || !(sampling.digits > 0.0))
        kernel_error("the sampling needs digits > 0 and an oversampling of at least 1");
    const long long want = static_cast<long long>(sampling.oversampling) * (NR + 1LL);
    long long L = 4;
    while (L < want) L *= 2;
    if (L > (1LL << 30)) kernel_error("NR = " + std::to_string(NR) + " needs too many samples");
    return static_cast<int>(L);
}

void pade_symbol(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, double density_k0,
                 cplx x, Array1<cplx>& k)
{
    SampleWork s(n);
    operator_of(alpha, beta, Wb1, x, s);
    square_root(s);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            k((i - 1) * n + (j - 1)) = cmul(cscale(density_k0, s.y(i, j)), cplx{0.0, 1.0});
}

void pade_kernel(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, double density_k0,
                 int NR, Array1<cplx>& kernel, const InterruptPoll* poll)
{
    pade_kernel_sampled(n, alpha, beta, Wb1, density_k0, NR, PadeSampling{}, kernel, poll);
}

namespace {

// What a sample holds: the symbol i density_k0 Y^(1/2), or its derivative with respect to Wb,
// i (density_k0/2) Y^(-1/2) (Y and the inverse root commute), Y = (Wb - 1) I - C(x).
enum class Series { symbol, wb_derivative };

void series_of(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1, double density_k0,
               int NR, const PadeSampling& sampling, Array1<cplx>& kernel, const InterruptPoll* poll,
               Series series)
{
    if (n < 1 || n > 64) kernel_error("n = " + std::to_string(n) + " sub-steps is not within 1..64");
    const int L = pade_samples(NR, sampling);
    if (alpha.lower() != 1 || alpha.upper() != n || beta.lower() != 1 || beta.upper() != n)
        kernel_error("alpha and beta must hold 1.." + std::to_string(n));
    const long long terms = static_cast<long long>(n) * n * (NR + 1LL);
    if (terms > 2147483647LL) kernel_error("n*n*(NR + 1) terms do not fit an index");
    if (kernel.lower() != 0 || kernel.upper() != terms - 1)
        kernel_error("the kernel must hold 0.." + std::to_string(terms - 1));

    // cos(2 pi t/L), t = 0..L/4: t/L is exact, so each angle is one rounding of 2 pi t/L.
    Array1<double> cos_table("PADE_COS", 0, L / 4);
    for (int t = 0; t <= L / 4; ++t)
        cos_table(t) = std::cos(6.283185307179586 * (static_cast<double>(t) / L));
    const double rho = std::pow(10.0, (0.0 - sampling.digits) / NR);

    // Only the terms k = 0..NR are wanted, so the transform of length L is taken as G transforms of
    // length P = L/G >= NR + 1 over the samples l = G m + r of each residue r, combined as
    //   X_k = sum_r w^(-r k) Y_r(k),  Y_r(k) = sum_m x_(G m + r) w^(-G m k),
    // in the order r = 0, 1, ..: the samples of one residue at a time, P n^2 values, not L n^2.
    int P = 4;
    while (P < NR + 1) P *= 2;
    if (P > L) P = L;
    const int G = L / P;
    Array1<double> group_cos("PADE_GROUP_COS", 0, P / 4);
    for (int t = 0; t <= P / 4; ++t) group_cos(t) = cos_table(t * G);  // the same angles, exactly

    // group(m, e): entry e = (j - 1) n + (j' - 1) of K(x_(G m + r)); one entry's samples contiguous.
    const int entries = n * n;
    Array2<cplx> group("PADE_SAMPLES", 0, P - 1, 0, entries - 1);
    Array2<cplx> sum("PADE_TERMS", 0, NR, 0, entries - 1);
    SampleWork s(n);
    const bool symbol = series == Series::symbol;
    const double factor = symbol ? density_k0 : 0.5 * density_k0;
    for (int r = 0; r < G; ++r) {
        for (int m = 0; m < P; ++m) {
            const int l = G * m + r;
            if (l % SAMPLES_PER_POLL == 0) poll_interrupt(poll);
            operator_of(alpha, beta, Wb1, cscale(rho, unit_root(cos_table, L, l)), s);
            square_root(s);
            const Square& root = symbol ? s.y : s.z;
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j)
                    group(m, (i - 1) * n + (j - 1)) = cmul(cscale(factor, root(i, j)), cplx{0.0, 1.0});
        }
        for (int e = 0; e < entries; ++e) {
            poll_interrupt(poll);
            cplx* y = group.column_rows(0, P - 1, e);
            forward_transform(group_cos, P, y);
            cplx* x = sum.column_rows(0, NR, e);
            // w^(-r k) = conj(e^(2 pi i (r k mod L)/L))
            for (int k = 0; k <= NR; ++k) {
                const long long rk = (static_cast<long long>(r) * k) % L;
                x[k] = cadd(x[k], cmul(conj(unit_root(cos_table, L, static_cast<int>(rk))), y[k]));
            }
        }
    }

    const double inverse_L = 1.0 / L;  // exact: L is a power of two
    for (int e = 0; e < entries; ++e) {
        const cplx* x = sum.column_rows(0, NR, e);
        const int j = e / n + 1, jp = e % n + 1;
        for (int k = 0; k <= NR; ++k) {
            // rho^(-k) = 10^(digits k/NR)
            const double scale = std::pow(10.0, (sampling.digits * k) / NR);
            cplx term = cscale(scale, cscale(inverse_L, x[k]));
            // K_0 = i density_k0 sqrt((Wb - 1) I - C(0)) with C(0) lower triangular: its upper
            // triangle is exactly zero, the transform's values there rounding (for every Wb, so
            // that of its derivative too).
            if (k == 0 && jp > j) term = cplx{};
            kernel(((j - 1) * (NR + 1) + k) * n + (jp - 1)) = term;
        }
    }
}

}  // namespace

void pade_kernel_sampled(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1,
                         double density_k0, int NR, const PadeSampling& sampling, Array1<cplx>& kernel,
                         const InterruptPoll* poll)
{
    series_of(n, alpha, beta, Wb1, density_k0, NR, sampling, kernel, poll, Series::symbol);
}

void pade_kernel_wb_derivative(int n, const Array1<cplx>& alpha, const Array1<cplx>& beta, cplx Wb1,
                               double density_k0, int NR, Array1<cplx>& kernel, const InterruptPoll* poll)
{
    series_of(n, alpha, beta, Wb1, density_k0, NR, PadeSampling{}, kernel, poll, Series::wb_derivative);
}

}  // namespace pemarch
