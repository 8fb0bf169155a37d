#include "environment/section.hpp"

#include <cstring>

namespace pemarch {

SectionPlace section_place(const Array1<double>& ranges, double r)
{
    const int m = ranges.upper();
    if (m == 1 || !(r > ranges(1))) return {1, 0.0};
    if (!(r < ranges(m))) return {m, 0.0};
    // r_1 < r < r_M: the j with r_j <= r < r_(j+1), by bisection.
    int lo = 1, hi = m;  // r_lo <= r < r_hi
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        if (r < ranges(mid))
            hi = mid;
        else
            lo = mid;
    }
    return {lo, (r - ranges(lo)) / (ranges(lo + 1) - ranges(lo))};
}

void section_column_at(const Array2<double>& x, SectionPlace p, Array1<double>& out)
{
    const int nz = out.upper();
    const double* __restrict a = x.column_rows(1, nz, p.j);
    double* __restrict c = out.elements(1, nz);
    if (p.w == 0.0) {
        std::memcpy(c, a, sizeof(double) * static_cast<std::size_t>(nz));
        return;
    }
    const double* __restrict b = x.column_rows(1, nz, p.j + 1);
    for (int i = 0; i < nz; ++i) c[i] = a[i] + p.w * (b[i] - a[i]);
}

namespace {
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

bool section_column_is(const Array2<double>& x, SectionPlace p, const Array1<double>& c)
{
    const int nz = c.upper();
    const double* a = x.column_rows(1, nz, p.j);
    const double* to = c.elements(1, nz);
    if (p.w == 0.0) return std::memcmp(a, to, sizeof(double) * static_cast<std::size_t>(nz)) == 0;
    const double* b = x.column_rows(1, nz, p.j + 1);
    for (int i = 0; i < nz; ++i)
        if (!same_bits(a[i] + p.w * (b[i] - a[i]), to[i])) return false;
    return true;
}

void section_places(const Array1<double>& ranges, const Grid& g, Array1<SectionPlace>& places)
{
    for (int n = 1; n <= g.NR; ++n) places(n) = section_place(ranges, n * g.DR);
}

void section_gradient(const Array1<SectionPlace>& places, const double* kernel, Array2<double>& out)
{
    const int nz = out.upper1();
    out.zero();
    for (int n = 1; n <= places.upper(); ++n) {
        const SectionPlace p = places(n);
        const double* k = kernel + static_cast<std::size_t>(n - 1) * static_cast<std::size_t>(nz);
        double* a = out.column_rows(1, nz, p.j);
        const double wa = 1.0 - p.w;
        for (int i = 0; i < nz; ++i) a[i] += wa * k[i];
        if (p.w == 0.0) continue;
        double* b = out.column_rows(1, nz, p.j + 1);
        for (int i = 0; i < nz; ++i) b[i] += p.w * k[i];
    }
}

}  // namespace pemarch
