/*
 * Allocates the storage of a split-step march and loads a boundary kernel into it. The constructor
 * checks the number of sub-steps and sizes the arrays from three counts; set_pade_kernel then
 * reorders a kernel by sub-step lag and derives the boundary diagonal and the split real and
 * imaginary tables from it. Those depend on the stored kernel, so a changed kernel has to go
 * through set_pade_kernel again.
 */
#include "environment/pade_state.hpp"

#include <string>

#include "environment/error.hpp"

namespace pemarch {

namespace {

int checked_terms(int terms)
{
    if (terms < 1 || terms > PADE_MAX_TERMS)
        throw Error("split-step terms " + std::to_string(terms) + " outside 1.." +
                    std::to_string(PADE_MAX_TERMS));
    return terms;
}

}  // namespace

// For terms = 2 and range_steps = 100 the kernel has 404 entries but old_re and old_im 400 each,
// as they leave out the four of k = 0.
PadeState::PadeState(int terms, int depth_points, int range_steps)
    : n(checked_terms(terms)),
      NZ(depth_points),
      NR(range_steps),
      alpha("pade alpha", 1, terms),
      beta("pade beta", 1, terms),
      kernel("pade kernel", 0, terms * terms * (range_steps + 1) - 1),
      boundary_diagonal("pade boundary diagonal", 1, terms),
      old_re("pade kernel re", 0, terms * terms * range_steps - 1),
      old_im("pade kernel im", 0, terms * terms * range_steps - 1),
      c("pade profile", 1, depth_points),
      E("pade E", 1, depth_points),
      explicit_diagonal("pade explicit diagonal", 1, depth_points, 1, terms),
      pivots("pade pivots", 1, depth_points, 1, terms),
      multipliers("pade multipliers", 1, depth_points, 1, terms),
      pivot_reciprocals("pade pivot reciprocals", 1, depth_points, 1, terms),
      explicit_off("pade explicit off-diagonal", 1, terms),
      implicit_off("pade implicit off-diagonal", 1, terms),
      rhs("pade right-hand side", 1, depth_points),
      dE("pade dE", 1, depth_points),
      WB("pade WB", 1, depth_points),
      dc("pade direction", 1, depth_points),
      history("pade history", 0, (range_steps + 1) * terms - 1),
      history_d("pade history tangent", 0, (range_steps + 1) * terms - 1),
      history_b("pade history adjoint", 0, (range_steps + 1) * terms - 1),
      fields("pade fields", 1, depth_points, 0, range_steps),
      boundary_sums("pade boundary sums", 0, (range_steps + 1) * terms - 1),
      substep_fields("pade sub-step fields", 1, depth_points, 1, terms),
      tangent_a("pade tangent a", 1, depth_points),
      tangent_b("pade tangent b", 1, depth_points),
      adjoint_a("pade adjoint", 1, depth_points),
      boundary_sums_b("pade boundary sums adjoint", 0, (range_steps + 1) * terms - 1)
{
}

// Expects the flat layout of pade_kernel with terms 0..NR. The lag t = k n + (n - j') counts
// sub-steps back from the end of the current step: for n = 2, K_1[j][2] lands at t = 2 and the
// older K_1[j][1] at t = 3.
void set_pade_kernel(PadeState& s, const Array1<cplx>& kernel)
{
    const int n = s.n;
    for (int j = 1; j <= n; ++j)
        for (int k = 0; k <= s.NR; ++k)
            for (int jp = 1; jp <= n; ++jp)
                s.kernel(s.kernel_index(j, k * n + (n - jp))) =
                    kernel(((j - 1) * (s.NR + 1) + k) * n + jp - 1);
    // Lag n - j is k = 0, j' = j, so this is 1 - K_0[j][j]: the sub-step's own boundary value
    // moved to the left side.
    for (int j = 1; j <= n; ++j)
        s.boundary_diagonal(j) = csub(cplx{1.0, 0.0}, s.kernel(s.kernel_index(j, n - j)));
    // Lags from n on belong to earlier range steps (k >= 1). Here j runs fastest, so the values of
    // one lag for all sub-steps are adjacent.
    for (int t = n; t <= (s.NR + 1) * n - 1; ++t)
        for (int j = 1; j <= n; ++j) {
            const cplx k = s.kernel(s.kernel_index(j, t));
            s.old_re((t - n) * n + j - 1) = k.re;
            s.old_im((t - n) * n + j - 1) = k.im;
        }
}

}  // namespace pemarch
