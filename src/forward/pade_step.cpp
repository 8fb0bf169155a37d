/*
 * Marches the field through NR range steps, each split into n tridiagonal solves, and turns each
 * step's final field into transmission loss. For every new profile the implicit matrices are
 * factored once, and the sub-steps then reuse the stored multipliers and pivots. The solves are
 * coupled through the boundary history: a sub-step's right side at row NZ sums earlier boundary
 * values, so sub-steps must run in order.
 */
#include "forward/pade_step.hpp"

#include <cstddef>

#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"
#include "forward/pade_substep.hpp"

namespace pemarch {

void pade_operators(PadeState& s)
{
    const int nz = s.NZ, M = nz - 1;
    const double two_kappa = 2.0 * s.kappa;
    const cplx one{1.0, 0.0};
    for (int I = 1; I <= nz; ++I) {
        const cplx W = squared_index(s.C0, s.c(I), s.ATTW);
        s.E(I) = {(W.re - 1.0) - two_kappa, W.im};
    }
    for (int j = 1; j <= s.n; ++j) {
        const cplx a = s.alpha(j), b = s.beta(j);
        s.explicit_off(j) = cscale(s.kappa, a);
        const cplx off = cscale(s.kappa, b);
        s.implicit_off(j) = off;
        cplx* d = s.explicit_diagonal.column_rows(1, nz, j) - 1;
        cplx* piv = s.pivots.column_rows(1, nz, j) - 1;
        cplx* m = s.multipliers.column_rows(1, nz, j) - 1;
        for (int I = 1; I <= M; ++I) d[I] = cadd(one, cmul(a, s.E(I)));
        // Row NZ has no explicit part; its right side is the history sum.
        d[nz] = cplx{};
        // Rows 1..NZ-1: diagonal 1 + beta_j E, off-diagonals beta_j kappa; row NZ: -1 and the
        // boundary diagonal.
        m[1] = cplx{};
        piv[1] = cadd(one, cmul(b, s.E(1)));
        // Elimination without row exchanges: each pivot needs the one above it.
        for (int I = 2; I <= M; ++I) {
            m[I] = cdiv(off, piv[I - 1]);
            piv[I] = csub(cadd(one, cmul(b, s.E(I))), cmul(m[I], off));
        }
        // With lower entry -1, the last pivot becomes the boundary diagonal plus off/piv[M].
        m[nz] = cdiv(cplx{-1.0, 0.0}, piv[M]);
        piv[nz] = csub(s.boundary_diagonal(j), cmul(m[nz], off));
        double* r = s.pivot_reciprocals.column_rows(1, nz, j) - 1;
        for (int I = 1; I <= nz; ++I) r[I] = cinvnorm(piv[I]);
    }
}

void pade_substeps_again(PadeState& s, int N)
{
    // Stops before sub-step n, whose output is u^N itself. The stored sums already include any
    // forcing, so it is not added again.
    for (int j = 1; j < s.n; ++j) {
        pade_explicit(s, j, s.substep_input(N, j), s.rhs);
        s.rhs(s.NZ) = s.boundary_sums(s.time_index(N, j));
        pade_solve(s, j, s.rhs, s.substep_output(N, j));
    }
}

void pade_operators_at(PadeState& s, const PadeSteps& steps, int N, bool first)
{
    // s.c records which profile the operators belong to, so both must change together.
    const SectionPlace p = steps.places(N);
    if (!first && section_column_is(steps.speeds, p, s.c)) return;
    section_column_at(steps.speeds, p, s.c);
    pade_operators(s);
}

void pade_step(PadeState& s, const PadeSteps& steps, const cplx* start, double* loss,
               const InterruptPoll* poll)
{
    const int nz = s.NZ, n = s.n;
    for (int I = 1; I <= nz; ++I) s.fields(I, 0) = start[I - 1];
    // Step 1 already reads n values from range 0: zeros, then the starting field's boundary value.
    for (int j = 1; j <= n; ++j) s.history(s.time_index(0, j)) = cplx{};
    s.history(s.time_index(0, n)) = s.fields(nz, 0);
    for (int N = 1; N <= s.NR; ++N) {
        poll_interrupt(poll, N);
        pade_operators_at(s, steps, N, N == 1);
        cplx old[PADE_MAX_TERMS];
        // Needs only earlier steps' values, so one pass serves all n sub-steps.
        pade_history_old(s, s.history, N, old);
        for (int j = 1; j <= n; ++j) {
            const int p = s.time_index(N, j);
            pade_explicit(s, j, s.substep_input(N, j), s.rhs);
            cplx H = pade_history_sum(s, s.history, N, j, old);
            if (s.forcing != nullptr) H = cadd(H, (*s.forcing)(p));
            s.boundary_sums(p) = H;
            s.rhs(nz) = H;
            cplx* w = s.substep_output(N, j);
            pade_solve(s, j, s.rhs, w);
            // Must be stored before sub-step j + 1, whose history sum reads it.
            s.history(p) = w[nz - 1];
        }
        // Loss -10 log10|u|^2 + 10 log10(r), r = DR N.
        const double spreading = spreading_loss(s.DR, N);
        const cplx* u = s.fields.column_rows(1, nz, N);
        // Step N starts at (N - 1) nz: with nz = 100, step 3 starts at 200.
        double* out = loss + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(nz);
        for (int I = 0; I < nz; ++I) out[I] = transmission_loss(u[I], spreading);
    }
}

}  // namespace pemarch
