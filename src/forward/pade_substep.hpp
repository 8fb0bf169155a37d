// The statements of one sub-step of the split-step Padé march (environment/pade_state.hpp),
// shared by the forward, tangent-linear and adjoint marches.
#pragma once

#include <array>

#include "environment/pade_state.hpp"
#include "environment/vector_clones.hpp"

namespace pemarch {

// The boundary history of the sub-steps of step N in two parts. The part of the earlier steps,
// the same values b[0..N n - 1] for every sub-step j (t = n..(N + 1) n - 1 of K'_j), summed for
// all j in one pass, b[N n - 1] first, each j its own chain:
//   old[j] = sum_{t = n..(N+1)n-1} K'_j[t] b[N n + n - 1 - t]
// (forward/pade_history.cpp: the n chains side by side in vector lanes, each its own order).
void pade_history_old(const PadeState& s, const Array1<cplx>& b, int N, cplx (&old)[PADE_MAX_TERMS]);

// The whole sum of sub-step j: the values of this step's sub-steps before it, newest first
// (t = n-j+1..n-1), then the earlier steps' part.
[[gnu::always_inline]] inline cplx pade_history_sum(const PadeState& s, const Array1<cplx>& b, int N, int j,
                                                    const cplx (&old)[PADE_MAX_TERMS])
{
    const int n = s.n, top = N * n + n - 1;
    cplx H{};
    for (int t = n - j + 1; t <= n - 1; ++t) H = cadd(H, cmul(s.kernel(s.kernel_index(j, t)), b(top - t)));
    return cadd(H, old[j - 1]);
}

// The adjoints of those sums, in reverse: the part of this step's values for sub-step j, at once
// (their sub-steps come next in the reverse march), each value's adjoint gaining conj(K'_j[t]) HB;
[[gnu::always_inline]] inline void pade_history_scatter(const PadeState& s, Array1<cplx>& bb, int N, int j,
                                                        cplx HB)
{
    const int n = s.n, top = N * n + n - 1;
    for (int t = n - j + 1; t <= n - 1; ++t)
        bb(top - t) = cadd(bb(top - t), cmulc(HB, s.kernel(s.kernel_index(j, t))));
}

// and the earlier steps' part, once all HB[j - 1] of step N are known: each value's adjoint gains
// conj(K'_j[t]) HB_j for j = 1..n in turn (forward/pade_history.cpp, vector lanes over the values).
void pade_history_scatter_old(const PadeState& s, Array1<cplx>& bb, int N, const cplx (&HB)[PADE_MAX_TERMS]);

// The variants of the two for the instruction sets, for the tests (the same bits each).
using PadeHistoryOldFn = void(const PadeState&, const Array1<cplx>&, int, cplx (&)[PADE_MAX_TERMS]);
using PadeScatterOldFn = void(const PadeState&, Array1<cplx>&, int, const cplx (&)[PADE_MAX_TERMS]);
std::array<VectorClone<PadeHistoryOldFn>, 2> pade_history_old_clones();
std::array<VectorClone<PadeScatterOldFn>, 2> pade_history_scatter_old_clones();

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
    const double* r = s.pivot_reciprocals.column_rows(1, nz, j) - 1;  // cdiv's own reciprocals
    const cplx off = s.implicit_off(j);
    cplx* y = rhs.elements(1, nz) - 1;
    for (int i = 2; i <= nz; ++i) y[i] = csub(y[i], cmul(m[i], y[i - 1]));
    cplx* x = w - 1;
    x[nz] = cdiv_rec(y[nz], piv[nz], r[nz]);
    for (int i = nz - 1; i >= 1; --i) x[i] = cdiv_rec(csub(y[i], cmul(off, x[i + 1])), piv[i], r[i]);
}

// The conjugate-transposed solve T^H y = wb (wb 1..NZ overwritten by y), T = L U the implicit
// matrix: U^H t = wb from the top, then L^H y = t from the bottom.
[[gnu::always_inline]] inline void pade_solve_adjoint(const PadeState& s, int j, cplx* wb)
{
    const int nz = s.NZ;
    const cplx* m = s.multipliers.column_rows(1, nz, j) - 1;
    const cplx* piv = s.pivots.column_rows(1, nz, j) - 1;
    const double* r = s.pivot_reciprocals.column_rows(1, nz, j) - 1;
    const cplx off = s.implicit_off(j);
    cplx* y = wb - 1;
    y[1] = cdivc_rec(y[1], piv[1], r[1]);
    for (int i = 2; i <= nz; ++i) y[i] = cdivc_rec(csub(y[i], cmulc(y[i - 1], off)), piv[i], r[i]);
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
