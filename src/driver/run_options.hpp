// What a run of the program is asked to do: its input, where its outputs go, its grid and section,
// and which outputs it writes. The defaults are the program's run without arguments.
#pragma once

#include <optional>
#include <string>

namespace pemarch {

// A grid of the command line: NZ depth points DZ metres apart, NR range steps of DR metres.
struct GridOption {
    int depth_points = 240;   // NZ
    double depth_step = 1.0;  // DZ, m
    int range_steps = 4000;   // NR
    double range_step = 5.0;  // DR, m

    friend bool operator==(const GridOption&, const GridOption&) = default;
};

struct RunOptions {
    std::string input = "input.inp";  // the input file, named as given
    std::string output_dir;           // the outputs' directory; empty: the working directory
    std::optional<GridOption> grid;   // absent: the program's grid
    std::string section;              // a section file for the water column; empty: none
    bool loss_only = false;           // the loss file alone, without the checks
    bool netcdf = false;              // also "loss.nc"
    int wide_angle = 0;               // 1: the wide-angle (1,1) march; 2..8 the split-step Padé terms

    // The checks are defined for the program's march on its grid of the input file's profile: they
    // run unless the loss alone is asked for, the grid is another, a section is given or the march
    // is the wide-angle one.
    bool checks() const
    {
        return !loss_only && wide_angle == 0 && section.empty() && (!grid || *grid == GridOption{});
    }
};

// The NetCDF output file's name.
inline constexpr const char* NETCDF_FILE = "loss.nc";

}  // namespace pemarch
