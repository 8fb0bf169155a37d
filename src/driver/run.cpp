#include "driver/run.hpp"

#include <memory>
#include <ostream>

#include "driver/checks.hpp"
#include "driver/formats.hpp"
#include "driver/output_file.hpp"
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
    OutputFile out(file);
    for (int n = 10; n <= NR; n += 10) {
        out.record(" Range = " + freeform_double_field(n * 5.0));
        for (int i = 1; i <= NZ; ++i)
            out.record(fixed_field(static_cast<double>(i), 10, 1) + "  " + fixed_field(g.POBS(i, n), 20, 15));
    }
    out.close();
}

void MAIN(std::ostream& out)
{
    // The input is read and checked before the memory of the model state is taken.
    const std::string FILENM = "input.inp";
    const Environment environment = read_environment(FILENM);

    const GridmodPtr state = make_gridmod();
    Gridmod& g = *state;
    const auto profiles = std::make_unique<DriverProfiles>();
    DriverProfiles& p = *profiles;
    set_up_environment(g, environment, p.CWATER);

    forward_reset(g);
    PESTEP(g, p.CWATER);
    write_loss_file(g, "loss.out");

    tangent_check(g, p, out, "tangent.dat");
    adjoint_check(g, p, out, "adjoint.dat");
    gradient_check(g, p, out, "gradient.dat");
}

}  // namespace pemarch
