#include "environment/section.hpp"

namespace pemarch {

SectionPlace section_place(const Array1<double>& ranges, double r)
{
    const int m = ranges.upper();
    if (m == 1 || !(r > ranges(1))) return {1, 0.0};
    if (!(r < ranges(m))) return {m, 0.0};
    int j = 1;
    while (!(r < ranges(j + 1))) ++j;
    return {j, (r - ranges(j)) / (ranges(j + 1) - ranges(j))};
}

void section_column_at(const Array2<double>& x, SectionPlace p, Array1<double>& out)
{
    const int nz = out.upper();
    const double* a = x.column_rows(1, nz, p.j);
    double* c = out.elements(1, nz);
    if (p.w == 0.0) {
        for (int i = 0; i < nz; ++i) c[i] = a[i];
        return;
    }
    const double* b = x.column_rows(1, nz, p.j + 1);
    for (int i = 0; i < nz; ++i) c[i] = a[i] + p.w * (b[i] - a[i]);
}

void section_places(const Array1<double>& ranges, const Grid& g, Array1<SectionPlace>& places)
{
    for (int n = 1; n <= g.NR; ++n) places(n) = section_place(ranges, n * g.DR);
}

}  // namespace pemarch
