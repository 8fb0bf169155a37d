#include "environment/gridmod.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <unistd.h>

namespace pemarch {

namespace {

// Whole MiB, rounded up.
std::string mib(double bytes) { return std::to_string(static_cast<long long>(std::ceil(bytes / (1 << 20)))); }

double physical_memory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return std::numeric_limits<double>::infinity();
    return static_cast<double>(pages) * static_cast<double>(page);
}

}  // namespace

std::string grid_problem(const Grid& g)
{
    if (g.NZ < 3) return "the grid needs at least 3 depth points, not " + std::to_string(g.NZ);
    if (g.NR < 1) return "the grid needs at least 1 range step, not " + std::to_string(g.NR);
    if (!(g.DZ > 0.0) || !std::isfinite(g.DZ)) return "the depth step must be positive and finite";
    if (!(g.DR > 0.0) || !std::isfinite(g.DR)) return "the range step must be positive and finite";
    // The kernel series has 2 NR + 1 terms and a history NZ (NR + 1) elements; both index with
    // 32-bit integers.
    if (g.NR > (std::numeric_limits<int>::max() - 1) / 2)
        return "too many range steps: " + std::to_string(g.NR);
    return {};
}

double gridmod_bytes(const Grid& g, int window)
{
    const double nz = g.NZ, nr = g.NR;
    // Per family: the field, three histories, two pivot histories (over `steps` steps) and the loss
    // (over `loss_steps`).
    const auto family = [&](double steps, double loss_steps) {
        const double field = nz * (steps + 1) * sizeof(cplx), history = nz * steps * sizeof(cplx);
        const double pivots = (nz - 1) * steps * sizeof(cplx);
        return field + 3 * history + 2 * pivots + nz * loss_steps * sizeof(double);
    };
    if (window == 0) return 3 * family(nr, nr);
    // The loss whole; its tangent and seed in the window; UOBSB column 0 alone.
    return family(window, nr) + family(window, window) + family(1, window) - nz * sizeof(cplx);
}

namespace {

// The last column of a per-step history: NR, or that of a window; and of the adjoint per-step
// histories, whose one column of a windowed state is never written.
int last_column(const Grid& g, int window) { return window == 0 ? g.NR : window; }
int last_adjoint_column(const Grid& g, int window) { return window == 0 ? g.NR : 1; }

}  // namespace

Gridmod::Gridmod(const Grid& g, int window)
    : NZ(g.NZ),
      NR(g.NR),
      DZ(g.DZ),
      DR(g.DR),
      USTART("USTART", 1, g.NZ),
      UOBS("UOBS", 1, g.NZ, 0, last_column(g, window)),
      POBS("POBS", 1, g.NZ, 1, g.NR),
      YMW("YMW", 1, g.NZ),
      C("C", 1, g.NZ, 1, 3),
      CR("CR", 1, g.NZ, 1, last_column(g, window)),
      UR("UR", 1, g.NZ, 1, last_column(g, window)),
      URM("URM", 1, g.NZ, 1, last_column(g, window)),
      GAM("GAM", 1, g.NZ - 1, 1, last_column(g, window)),
      BET("BET", 1, g.NZ - 1, 1, last_column(g, window)),
      G0("G0", 0, 2 * g.NR),
      UOBSD("UOBSD", 1, g.NZ, 0, last_column(g, window)),
      POBSD("POBSD", 1, g.NZ, 1, last_column(g, window)),
      YMWD("YMWD", 1, g.NZ),
      CD("CD", 1, g.NZ, 1, 3),
      CRD("CRD", 1, g.NZ, 1, last_column(g, window)),
      URD("URD", 1, g.NZ, 1, last_column(g, window)),
      URMD("URMD", 1, g.NZ, 1, last_column(g, window)),
      GAMD("GAMD", 1, g.NZ - 1, 1, last_column(g, window)),
      BETD("BETD", 1, g.NZ - 1, 1, last_column(g, window)),
      UOBSB("UOBSB", 1, g.NZ, 0, window == 0 ? g.NR : 0),
      POBSB("POBSB", 1, g.NZ, 1, last_column(g, window)),
      YMWB("YMWB", 1, g.NZ),
      CB0("CB0", 1, g.NZ, 1, 3),
      CRB("CRB", 1, g.NZ, 1, last_adjoint_column(g, window)),
      URB("URB", 1, g.NZ, 1, last_adjoint_column(g, window)),
      URMB("URMB", 1, g.NZ, 1, last_adjoint_column(g, window)),
      GAMB("GAMB", 1, g.NZ - 1, 1, last_adjoint_column(g, window)),
      BETB("BETB", 1, g.NZ - 1, 1, last_adjoint_column(g, window)),
      forward_work(g),
      tangent_work(g),
      adjoint_work(g)
{
}

GridmodPtr make_gridmod(const Grid& grid, int window)
{
    const std::string problem = grid_problem(grid);
    if (!problem.empty()) throw Error(problem);
    const std::string needed =
        "cannot allocate the model state: " + mib(gridmod_bytes(grid, window)) + " MiB needed";
    const double memory = physical_memory();
    if (gridmod_bytes(grid, window) > memory)
        throw Error(needed + ", the machine has " + mib(memory) + " MiB");
    // A history the system refuses (pemarch::Error naming it) or a small array (std::bad_alloc):
    // either way the message gives the size of the whole state.
    try {
        return std::make_unique<Gridmod>(grid, window);
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    throw Error(needed);
}

}  // namespace pemarch
