// Tangent-linear split-step Padé march: each sub-step's derivative along a change of the profile,
//   (I + beta_j X) v'^(N,j) = (I + alpha_j X) v'^(N,j-1) + dX (alpha_j v^(N,j-1) - beta_j v^(N,j)),
// dX = diag(dW) on rows 1..NZ-1, with the boundary relation's constant kernel on the tangent's
// boundary values.
#include <cstddef>
#include <utility>

#include "forward/depth_terms.hpp"
#include "forward/loss_terms.hpp"
#include "forward/pade_step.hpp"
#include "forward/pade_substep.hpp"

namespace pemarch {

void pade_step_D(PadeState& s, const PadeSteps& steps, const Array2<double>& direction, double* loss_d,
                 const InterruptPoll* poll)
{
    const int nz = s.NZ, M = nz - 1, n = s.n;
    Array1<cplx>* v = &s.tangent_a;
    Array1<cplx>* w = &s.tangent_b;
    // The starting field's tangent: none unless the start depends on the profile.
    if (s.start_d != nullptr)
        *v = *s.start_d;
    else
        v->fill(cplx{});
    for (int j = 1; j <= n; ++j) s.history_d(s.time_index(0, j)) = cplx{};
    s.history_d(s.time_index(0, n)) = (*v)(nz);
    for (int N = 1; N <= s.NR; ++N) {
        poll_interrupt(poll, N);
        pade_operators_at(s, steps, N, N == 1);
        // dE = dW of the step's direction.
        section_column_at(direction, steps.places(N), s.dc);
        for (int I = 1; I <= M; ++I) s.dE(I) = squared_index_d(s.C0, s.c(I), s.dc(I), s.ATTW);
        pade_substeps_again(s, N);
        cplx old[PADE_MAX_TERMS];
        pade_history_old(s, s.history_d, N, old);
        for (int j = 1; j <= n; ++j) {
            const int p = s.time_index(N, j);
            const cplx* u0 = s.substep_input(N, j) - 1;
            const cplx* u1 = s.substep_output(N, j) - 1;
            pade_explicit(s, j, v->elements(1, nz), s.rhs);
            // (I + beta X) w' = (I + alpha X) v' + dX (alpha v - beta w), dX = diag(dE).
            const cplx a = s.alpha(j), b = s.beta(j);
            for (int I = 1; I <= M; ++I)
                s.rhs(I) = cadd(s.rhs(I), cmul(s.dE(I), csub(cmul(a, u0[I]), cmul(b, u1[I]))));
            s.rhs(nz) = pade_history_sum(s, s.history_d, N, j, old);
            if (s.forcing_d != nullptr) s.rhs(nz) = cadd(s.rhs(nz), (*s.forcing_d)(p));
            pade_solve(s, j, s.rhs, w->elements(1, nz));
            s.history_d(p) = (*w)(nz);
            std::swap(v, w);
        }
        const cplx* u = s.fields.column_rows(1, nz, N);
        const cplx* ud = v->elements(1, nz);
        double* out = loss_d + static_cast<std::size_t>(N - 1) * static_cast<std::size_t>(nz);
        for (int I = 0; I < nz; ++I) out[I] = transmission_loss_d(u[I], ud[I]);
    }
}

}  // namespace pemarch
