#include "driver/run.hpp"

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/background_task.hpp"
#include "driver/check_warnings.hpp"
#include "driver/checks.hpp"
#include "driver/formats.hpp"
#include "driver/input_coefficients.hpp"
#include "driver/loss_run.hpp"
#include "driver/netcdf_output.hpp"
#include "driver/output_file.hpp"
#include "driver/output_set.hpp"
#include "driver/progress.hpp"
#include "driver/task_pool.hpp"
#include "driver/warning.hpp"
#include "environment/environment_warnings.hpp"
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

namespace {

void write_loss_records(const LossGrid& grid, const std::function<double(int, int)>& loss, OutputFile& out)
{
    // The depth column is the same in every block: rendered once. Each depth record is built in
    // one buffer that keeps its capacity from record to record.
    std::vector<std::string> depth(static_cast<std::size_t>(grid.nz) + 1);
    for (int i = 1; i <= grid.nz; ++i)
        depth[static_cast<std::size_t>(i)] = fixed_field(i * grid.dz, 10, 1) + "  ";
    std::string record;
    for (int n = LOSS_FILE_STRIDE; n <= grid.nr; n += LOSS_FILE_STRIDE) {
        out.record(" Range = " + freeform_double_field(n * grid.dr));
        for (int i = 1; i <= grid.nz; ++i) {
            record.assign(depth[static_cast<std::size_t>(i)]);
            append_fixed_field(record, loss(i, n), 20, 15);
            out.record(record);
        }
    }
    out.close();
}

// The program's grid: i * 1.0 and n * 5.0 are the depth point and the range of step n.
const LossGrid program_grid{NZ, DZ, NR, DR};

}  // namespace

void write_loss_file(const Gridmod& g, OutputSet& outputs, const std::string& file)
{
    OutputFile out = outputs.open(file);
    write_loss_records(
        program_grid, [&g](int i, int n) { return g.POBS(i, n); }, out);
}

void write_loss_file(const Gridmod& g, const std::string& file)
{
    OutputFile out(file);
    write_loss_records(
        program_grid, [&g](int i, int n) { return g.POBS(i, n); }, out);
}

void write_loss_file(const LossGrid& grid, const std::function<double(int, int)>& loss, OutputSet& outputs,
                     const std::string& file)
{
    OutputFile out = outputs.open(file);
    write_loss_records(grid, loss, out);
}

std::vector<std::string> output_set_names(const RunOptions& options)
{
    std::vector<std::string> names = output_names();
    if (options.netcdf) names.push_back(NETCDF_FILE);
    return names;
}

int run_lanes(int threads)
{
    // More threads than the checks have groups of marches would only idle.
    constexpr int most = CheckMarches::TASKS;
    return std::clamp(threads > 0 ? threads : available_processors(), 1, most);
}

void MAIN(std::ostream& out, int threads)
{
    NoProgress none;
    MAIN(RunOptions{}, out, none, threads);
}

void MAIN(std::ostream& out, ProgressObserver& progress, int threads)
{
    MAIN(RunOptions{}, out, progress, threads);
}

std::vector<std::string> MAIN(const RunOptions& options, std::ostream& out, ProgressObserver& progress,
                              int threads)
{
    if (!options.checks()) return loss_run(options, progress);

    // The input is read and checked before the directory is locked; its values before the memory
    // of the model state is taken, the coefficients the marches form of them in that state.
    const std::string& FILENM = options.input;
    const Environment environment = read_named_environment(FILENM);
    const GridmodPtr state = make_gridmod();
    Gridmod& g = *state;
    Profile CWATER("CWATER", g.NZ);
    Profile CWATERD("CWATERD", g.NZ);
    set_up_environment(g, environment, CWATER);
    check_input_coefficients(FILENM, environment, g, CWATER);
    warn_all(environment_warnings(FILENM, environment, NZ, DZ));
    if (!options.output_dir.empty()) enter_output_directory(options.output_dir);
    OutputSet outputs(output_set_names(options));

    // The boundary kernel, once for the environment; the perturbed forward marches start on the
    // pool with it while this thread makes the one full march: the unperturbed trajectory, which
    // every derivative march reads, and the loss of every step for the loss file.
    // The state is new: UOBS and POBS hold the zeros of fresh pages, which the forward reset
    // would write again; only the starting field is placed. The boundary coefficients, once for
    // the environment; the kernel and the marches then run on the pool, the full march (which
    // keeps what the light derivative marches read and the loss of every tenth step) in lanes
    // beside other forward marches of the checks.
    progress.begin_run(1 + CheckMarches::MARCHES);
    progress.begin_stage("forward run");
    for (int i = 1; i <= g.NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
    // Of the loss and the pivots the run writes a tenth and one column: small pages for them.
    g.POBS.expect_sparse_writes();
    g.BET.expect_sparse_writes();
    g.GAM.expect_sparse_writes();
    boundary_coefficients(g);
    make_direction(CWATERD);
    CheckMarches marches(g, CWATER, CWATERD, run_lanes(threads), &progress);
    marches.wait_full_march();

    // The derivative marches run on the pool; the loss file is written meanwhile, on a thread of
    // its own, while this one runs marches until the checks' first ones are done: the file's
    // writing ends waiting for the disk, not for a processor. It is complete (or has failed)
    // before the checks' first record, so the outputs' operations come in the same order.
    progress.begin_stage("marches of the checks");
    {
        BackgroundTask loss_file([&g, &outputs] { write_loss_file(g, outputs, "loss.out"); });
        marches.perturbed_loss(0);
        marches.loss_tangent(0);
        loss_file.join();
    }

    const CheckFigures tangent = tangent_check(marches, out, outputs, "tangent.dat", progress);
    const CheckFigures adjoint = adjoint_check(marches, CWATERD, out, outputs, "adjoint.dat", progress);
    const CheckFigures gradient = gradient_check(marches, CWATERD, out, outputs, "gradient.dat", progress);
    out.flush();
    if (options.netcdf) {
        NetcdfContent content;
        content.environment = &environment;
        content.input = FILENM;
        content.nz = NZ;
        content.dz = DZ;
        content.nr = NR;
        content.dr = DR;
        content.loss = [&g](int i, int n) { return g.POBS(i, n); };
        content.tangent = &tangent;
        content.adjoint = &adjoint;
        content.gradient = &gradient;
        write_netcdf(outputs, NETCDF_FILE, content);
    }
    progress.end_run();
    warn_all(check_warnings(tangent, adjoint, gradient));
    return outputs.completed();
}

}  // namespace pemarch
