#include "driver/loss_run.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include "driver/directory_lock.hpp"
#include "driver/netcdf_output.hpp"
#include "driver/output_set.hpp"
#include "driver/progress.hpp"
#include "driver/run.hpp"
#include "driver/warning.hpp"
#include "environment/environment.hpp"
#include "environment/environment_warnings.hpp"
#include "environment/error.hpp"
// The public header after the internal ones: its using-directive must not meet their names.
#include "pemarch/pemarch.hpp"

namespace pemarch {

std::vector<std::string> loss_run(const RunOptions& options, ProgressObserver& progress)
{
    const pemarch::Environment e = read_named_environment(options.input);
    const GridOption grid = options.grid.value_or(GridOption{});
    const api::Grid model_grid{grid.depth_points, grid.depth_step, grid.range_steps, grid.range_step};

    std::optional<api::Environment> environment;
    try {
        environment.emplace(e.FREQ, e.ZS, e.C0, e.ZSVP, e.CSVP, e.RHOW, e.ATTW, e.CB, e.RHOB, e.ATTB);
    } catch (const std::invalid_argument& fault) {
        file_error(options.input, fault.what());
    }
    std::optional<api::Section> section;
    std::optional<api::Model> model;
    try {
        api::ModelOptions model_options;
        model_options.wide_angle = options.wide_angle;
        if (!options.section.empty()) {
            section = api::read_section(options.section, model_grid);
            model_options.profile_ranges = section->ranges;
        }
        model.emplace(*environment, model_grid, model_options);
    } catch (const std::invalid_argument& fault) {
        throw pemarch::Error(fault.what());
    }
    warn_all(environment_warnings(options.input, e, grid.depth_points, grid.depth_step, !section));

    if (!options.output_dir.empty()) enter_output_directory(options.output_dir);
    OutputSet outputs(output_set_names(options));
    progress.begin_run(1);
    progress.begin_stage("forward run");
    api::Loss loss;
    try {
        loss = section ? model->loss(section->speeds) : model->loss();
    } catch (const std::invalid_argument& fault) {
        throw pemarch::Error(fault.what());
    }
    progress.march_done();
    const auto value = [&loss](int i, int n) { return loss.at(i, n); };
    const LossGrid loss_grid{grid.depth_points, grid.depth_step, grid.range_steps, grid.range_step};
    write_loss_file(loss_grid, value, outputs, "loss.out");
    if (options.netcdf) {
        NetcdfContent content;
        content.environment = &e;
        content.input = options.input;
        content.section = options.section;
        if (section) content.section_ranges = section->ranges;
        content.wide_angle = options.wide_angle;
        content.nz = grid.depth_points;
        content.dz = grid.depth_step;
        content.nr = grid.range_steps;
        content.dr = grid.range_step;
        content.loss = value;
        write_netcdf(outputs, NETCDF_FILE, content);
    }
    progress.end_run();
    return outputs.completed();
}

}  // namespace pemarch
