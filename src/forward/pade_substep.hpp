// The statements of one sub-step of the split-step Padé march (environment/pade_state.hpp),
// shared by the forward, tangent-linear and adjoint marches.
#pragma once

#include "environment/pade_state.hpp"

namespace pemarch {

// The boundary history of sub-step j whose own boundary value is at time index p:
//   H = sum_{t = n-j+1 .. p+n-j} K'_j[t] b[p + n - j - t]   (b[p - 1] first, back to b[0]).
[[gnu::always_inline]] inline cplx pade_history_sum(const PadeState& s, const Array1<cplx>& b, int j, int p)
{
    const int n = s.n;
    const int first = n - j + 1, last = p + n - j;
    const cplx* K = s.kernel.elements(s.kernel_index(j, first), s.kernel_index(j, last));
    const cplx* v = b.elements(0, p - 1);
    cplx H{};
    for (int t = 0; t <= last - first; ++t) H = cadd(H, cmul(K[t], v[p - 1 - t]));
    return H;
}

// The adjoint of that sum: each earlier value's adjoint gains conj(K'_j[t]) HB.
[[gnu::always_inline]] inline void pade_history_scatter(const PadeState& s, Array1<cplx>& bb, int j, int p,
                                                        cplx HB)
{
    const int n = s.n;
    const int first = n - j + 1, last = p + n - j;
    const cplx* K = s.kernel.elements(s.kernel_index(j, first), s.kernel_index(j, last));
    cplx* v = bb.elements(0, p - 1);
    for (int t = 0; t <= last - first; ++t) v[p - 1 - t] = cadd(v[p - 1 - t], cmulc(HB, K[t]));
}

// The explicit side (I + alpha_j X) v of rows 1..NZ-1 into rhs (v has NZ values; above point 1 the
// field is zero), the row NZ left to the caller.
[[gnu::always_inline]] inline void pade_explicit(const PadeState& s, int j, const cplx* v, Array1<cplx>& rhs)
{
    const int M = s.NZ - 1;
    const cplx* d = s.explicit_diagonal.column_rows(1, M, j) - 1;
    const cplx off = s.explicit_off(j);
    cplx* r = rhs.elements(1, s.NZ) - 1;
    const cplx* u = v - 1;
    r[1] = cadd(cmul(d[1], u[1]), cmul(off, u[2]));
    for (int i = 2; i <= M; ++i) r[i] = cadd(cmul(d[i], u[i]), cmul(off, cadd(u[i - 1], u[i + 1])));
}

// The solve of the implicit matrix of sub-step j for rhs (1..NZ, overwritten) into w (NZ values):
// elimination with the stored multipliers, then back substitution with the stored pivots.
[[gnu::always_inline]] inline void pade_solve(const PadeState& s, int j, Array1<cplx>& rhs, cplx* w)
{
    const int nz = s.NZ;
    const cplx* m = s.multipliers.column_rows(1, nz, j) - 1;
    const cplx* piv = s.pivots.column_rows(1, nz, j) - 1;
    const cplx off = s.implicit_off(j);
    cplx* y = rhs.elements(1, nz) - 1;
    for (int i = 2; i <= nz; ++i) y[i] = csub(y[i], cmul(m[i], y[i - 1]));
    cplx* x = w - 1;
    x[nz] = cdiv(y[nz], piv[nz]);
    for (int i = nz - 1; i >= 1; --i) x[i] = cdiv(csub(y[i], cmul(off, x[i + 1])), piv[i]);
}

// The conjugate-transposed solve T^H y = wb (wb 1..NZ overwritten by y), T = L U the implicit
// matrix: U^H t = wb from the top, then L^H y = t from the bottom.
[[gnu::always_inline]] inline void pade_solve_adjoint(const PadeState& s, int j, cplx* wb)
{
    const int nz = s.NZ;
    const cplx* m = s.multipliers.column_rows(1, nz, j) - 1;
    const cplx* piv = s.pivots.column_rows(1, nz, j) - 1;
    const cplx off = s.implicit_off(j);
    cplx* y = wb - 1;
    y[1] = cdivc(y[1], piv[1]);
    for (int i = 2; i <= nz; ++i) y[i] = cdivc(csub(y[i], cmulc(y[i - 1], off)), piv[i]);
    for (int i = nz - 1; i >= 1; --i) y[i] = csub(y[i], cmulc(y[i + 1], m[i + 1]));
}

// The adjoint of the explicit side: vb = R^H y for the rows 1..NZ-1 of y (R maps the NZ values of
// v to rows 1..NZ-1).
[[gnu::always_inline]] inline void pade_explicit_adjoint(const PadeState& s, int j, const cplx* yb, cplx* vb)
{
    const int M = s.NZ - 1;
    const cplx* d = s.explicit_diagonal.column_rows(1, M, j) - 1;
    const cplx off = s.explicit_off(j);
    const cplx* y = yb - 1;
    cplx* v = vb - 1;
    v[1] = cadd(cmulc(y[1], d[1]), cmulc(y[2], off));
    for (int i = 2; i < M; ++i) v[i] = cadd(cmulc(y[i], d[i]), cmulc(cadd(y[i - 1], y[i + 1]), off));
    v[M] = cadd(cmulc(y[M], d[M]), cmulc(y[M - 1], off));
    v[s.NZ] = cmulc(y[M], off);
}

}  // namespace pemarch
