#include "driver/run.hpp"

#include <memory>
#include <ostream>
#include <string>

#include "driver/check_warnings.hpp"
#include "driver/checks.hpp"
#include "driver/environment_warnings.hpp"
#include "driver/formats.hpp"
#include "driver/output_file.hpp"
#include "driver/output_set.hpp"
#include "driver/progress.hpp"
#include "driver/warning.hpp"
#include "environment/error.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"

namespace pemarch {

void forward_reset(Gridmod& g)
{
    g.UOBS.zero();
    g.POBS.zero();
    for (int i = 1; i <= g.NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
}

const std::vector<std::string>& output_names()
{
    static const std::vector<std::string> names = {"loss.out", "tangent.dat", "adjoint.dat", "gradient.dat"};
    return names;
}

void write_loss_file(const Gridmod& g, OutputSet& outputs, const std::string& file)
{
    OutputFile out = outputs.open(file);
    for (int n = 10; n <= NR; n += 10) {
        out.record(" Range = " + freeform_double_field(n * 5.0));
        for (int i = 1; i <= NZ; ++i)
            out.record(fixed_field(static_cast<double>(i), 10, 1) + "  " + fixed_field(g.POBS(i, n), 20, 15));
    }
    out.close();
}

void MAIN(std::ostream& out)
{
    NoProgress none;
    MAIN(out, none);
}

void MAIN(std::ostream& out, ProgressObserver& progress)
{
    // The input is read and checked before the directory is locked and before the memory of the
    // model state is taken.
    const std::string FILENM = "input.inp";
    const Environment environment = read_environment(FILENM);
    warn_all(environment_warnings(FILENM, environment, NZ, DZ));
    OutputSet outputs(output_names());

    const GridmodPtr state = make_gridmod();
    Gridmod& g = *state;
    const auto profiles = std::make_unique<DriverProfiles>();
    DriverProfiles& p = *profiles;
    set_up_environment(g, environment, p.CWATER);

    progress.begin_run(1 + TANGENT_CHECK_MARCHES + ADJOINT_CHECK_MARCHES + GRADIENT_CHECK_MARCHES);
    progress.begin_stage("forward run");
    forward_reset(g);
    PESTEP(g, p.CWATER);
    progress.march_done();
    write_loss_file(g, outputs, "loss.out");

    const CheckFigures tangent = tangent_check(g, p, out, outputs, "tangent.dat", progress);
    const CheckFigures adjoint = adjoint_check(g, p, out, outputs, "adjoint.dat", progress);
    const CheckFigures gradient = gradient_check(g, p, out, outputs, "gradient.dat", progress);
    out.flush();
    progress.end_run();
    warn_all(check_warnings(tangent, adjoint, gradient));
}

}  // namespace pemarch
