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

double gridmod_bytes(const Grid& g)
{
    const double nz = g.NZ, nr = g.NR;
    const double field = nz * (nr + 1) * sizeof(cplx), history = nz * nr * sizeof(cplx);
    const double pivots = (nz - 1) * nr * sizeof(cplx), loss = nz * nr * sizeof(double);
    // Per family: the field, three histories, two pivot histories and the loss.
    return 3 * (field + 3 * history + 2 * pivots + loss);
}

Gridmod::Gridmod(const Grid& g)
    : NZ(g.NZ),
      NR(g.NR),
      DZ(g.DZ),
      DR(g.DR),
      USTART("USTART", 1, g.NZ),
      UOBS("UOBS", 1, g.NZ, 0, g.NR),
      POBS("POBS", 1, g.NZ, 1, g.NR),
      YMW("YMW", 1, g.NZ),
      C("C", 1, g.NZ, 1, 3),
      CR("CR", 1, g.NZ, 1, g.NR),
      UR("UR", 1, g.NZ, 1, g.NR),
      URM("URM", 1, g.NZ, 1, g.NR),
      GAM("GAM", 1, g.NZ - 1, 1, g.NR),
      BET("BET", 1, g.NZ - 1, 1, g.NR),
      G0("G0", 0, 2 * g.NR),
      UOBSD("UOBSD", 1, g.NZ, 0, g.NR),
      POBSD("POBSD", 1, g.NZ, 1, g.NR),
      YMWD("YMWD", 1, g.NZ),
      CD("CD", 1, g.NZ, 1, 3),
      CRD("CRD", 1, g.NZ, 1, g.NR),
      URD("URD", 1, g.NZ, 1, g.NR),
      URMD("URMD", 1, g.NZ, 1, g.NR),
      GAMD("GAMD", 1, g.NZ - 1, 1, g.NR),
      BETD("BETD", 1, g.NZ - 1, 1, g.NR),
      UOBSB("UOBSB", 1, g.NZ, 0, g.NR),
      POBSB("POBSB", 1, g.NZ, 1, g.NR),
      YMWB("YMWB", 1, g.NZ),
      CB0("CB0", 1, g.NZ, 1, 3),
      CRB("CRB", 1, g.NZ, 1, g.NR),
      URB("URB", 1, g.NZ, 1, g.NR),
      URMB("URMB", 1, g.NZ, 1, g.NR),
      GAMB("GAMB", 1, g.NZ - 1, 1, g.NR),
      BETB("BETB", 1, g.NZ - 1, 1, g.NR),
      forward_work(g),
      tangent_work(g),
      adjoint_work(g)
{
}

GridmodPtr make_gridmod(const Grid& grid)
{
    const std::string problem = grid_problem(grid);
    if (!problem.empty()) throw Error(problem);
    const std::string needed = "cannot allocate the model state: " + mib(gridmod_bytes(grid)) + " MiB needed";
    const double memory = physical_memory();
    if (gridmod_bytes(grid) > memory) throw Error(needed + ", the machine has " + mib(memory) + " MiB");
    // A history the system refuses (pemarch::Error naming it) or a small array (std::bad_alloc):
    // either way the message gives the size of the whole state.
    try {
        return std::make_unique<Gridmod>(grid);
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
    }
    throw Error(needed);
}

}  // namespace pemarch
