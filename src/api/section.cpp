// The section file of the public interface, on the core's reader.
#include "environment/error.hpp"
#include "environment/section_reader.hpp"
// The public header after the internal ones: its using-directive must not meet their names.
#include "pemarch/section.hpp"

#include <utility>

namespace pemarch::api {

Section read_section(const std::string& path, const Grid& grid)
{
    check_grid(grid);
    pemarch::SectionFile file;
    try {
        file = pemarch::read_section_file(path, grid.depth_points, grid.depth_step);
    } catch (const pemarch::Error& error) {
        throw InputError(error.what());
    }
    return Section{std::move(file.ranges), grid.depth_points, std::move(file.speeds),
                   std::move(file.warnings)};
}

}  // namespace pemarch::api
