#include "driver/run.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "driver/checks.hpp"
#include "driver/formats.hpp"
#include "driver/output_file.hpp"
#include "driver/task_pool.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"

namespace pemarch {

void forward_reset(Gridmod& g)
{
    g.UOBS.zero();
    g.POBS.zero();
    for (int i = 1; i <= g.NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
}

void write_loss_file(const Gridmod& g, const std::string& file)
{
    // The depth column is the same in every block: rendered once.
    std::vector<std::string> depth(static_cast<std::size_t>(NZ) + 1);
    for (int i = 1; i <= NZ; ++i) depth[static_cast<std::size_t>(i)] = fixed_field(static_cast<double>(i), 10, 1) + "  ";
    OutputFile out(file);
    for (int n = 10; n <= NR; n += 10) {
        out.record(" Range = " + freeform_double_field(n * 5.0));
        for (int i = 1; i <= NZ; ++i) out.record(depth[static_cast<std::size_t>(i)] + fixed_field(g.POBS(i, n), 20, 15));
    }
    out.close();
}

int run_lanes(int threads)
{
    // More lanes than the checks have marches would only idle.
    constexpr int most = 3 * CHECK_STEPS + 1;
    return std::clamp(threads > 0 ? threads : available_processors(), 1, most);
}

void MAIN(std::ostream& out, int threads)
{
    // The input is read and checked before the memory of the model state is taken.
    const std::string FILENM = "input.inp";
    const Environment environment = read_environment(FILENM);

    const GridmodPtr state = make_gridmod();
    Gridmod& g = *state;
    Profile CWATER("CWATER", g.NZ);
    Profile CWATERD("CWATERD", g.NZ);
    set_up_environment(g, environment, CWATER);

    // The boundary kernel, once for the environment; the perturbed forward marches start on the
    // pool with it while this thread makes the one full march: the unperturbed trajectory, which
    // every derivative march reads, and the loss of every step for the loss file.
    forward_reset(g);
    boundary_operators(g);
    make_direction(CWATERD);
    CheckMarches marches(g, CWATER, CWATERD, run_lanes(threads));
    pestep_on_boundary(g, CWATER);

    // The derivative marches start on the pool; the loss file is written meanwhile.
    marches.start_derivative_marches();
    write_loss_file(g, "loss.out");

    tangent_check(marches, out, "tangent.dat");
    adjoint_check(marches, CWATERD, out, "adjoint.dat");
    gradient_check(marches, CWATERD, out, "gradient.dat");
}

}  // namespace pemarch
