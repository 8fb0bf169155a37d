// Adjoint split-step Padé march: the sub-steps in reverse, each the conjugate transpose of its
// forward map v^(N,j-1), H_j -> v^(N,j) (implicit solve, explicit side, boundary history), and the
// adjoint of X's diagonal dX = diag(dW) gathered per step:
//   WB_i += y_i conj(alpha_j v_i^(N,j-1) - beta_j v_i^(N,j)),  y = T_j^-H (the sub-step's adjoint).
#include <cstddef>

#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"
#include "forward/pade_step.hpp"
#include "forward/pade_substep.hpp"

namespace pemarch {

void pade_step_B(PadeState& s, const PadeSteps& steps, const double* seed, double* kernel,
                 const InterruptPoll* poll)
{
    const int nz = s.NZ, M = nz - 1, n = s.n;
    s.history_b.fill(cplx{});
    Array1<cplx>& ub = s.adjoint_a;  // the adjoint of the field after the sub-step at hand
    ub.fill(cplx{});
    cplx* y = s.rhs.elements(1, nz) - 1;
    for (int N = s.NR; N >= 1; --N) {
        poll_interrupt(poll, s.NR - N + 1);
        pade_operators_at(s, steps, N, N == s.NR);
        pade_substeps_again(s, N);
        // The loss's seed on u^N: uB += h u for each factor of u conj(u).
        const cplx* u = s.fields.column_rows(1, nz, N) - 1;
        const double* pb = seed + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(nz) - 1;
        for (int I = 1; I <= nz; ++I) {
            const double h = transmission_loss_b(u[I], pb[I]);
            ub(I) = cadd(ub(I), cadd(cscale(h, u[I]), cscale(h, u[I])));
        }
        s.WB.fill(cplx{});
        cplx HB[PADE_MAX_TERMS];
        for (int j = n; j >= 1; --j) {
            const int p = s.time_index(N, j);
            // The sub-step's output adjoint, with its boundary value's from the later histories.
            for (int I = 1; I <= nz; ++I) y[I] = ub(I);
            y[nz] = cadd(y[nz], s.history_b(p));
            pade_solve_adjoint(s, j, y + 1);
            pade_explicit_adjoint(s, j, y + 1, ub.elements(1, nz));
            const cplx* u0 = s.substep_input(N, j) - 1;
            const cplx* u1 = s.substep_output(N, j) - 1;
            const cplx a = s.alpha(j), b = s.beta(j);
            for (int I = 1; I <= M; ++I)
                s.WB(I) = cadd(s.WB(I), cmulc(y[I], csub(cmul(a, u0[I]), cmul(b, u1[I]))));
            HB[j - 1] = y[nz];
            if (s.forcing_b != nullptr) (*s.forcing_b)(p) = y[nz];
            pade_history_scatter(s, s.history_b, N, j, y[nz]);
        }
        pade_history_scatter_old(s, s.history_b, N, HB);
        double* out = kernel + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(nz) - 1;
        // squared_index_b is the negative of what WB adds to the adjoint of c; point NZ has no row.
        for (int I = 1; I <= nz; ++I)
            out[I] = I <= M ? 0.0 - squared_index_b(s.C0, s.c(I), s.WB(I), s.ATTW) : 0.0;
    }
}

}  // namespace pemarch
