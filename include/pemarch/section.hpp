// pemarch: a section of the water column, sound-speed profiles at increasing ranges, from a
// section file (its format: docs/section_format.md). Included by <pemarch/pemarch.hpp>.
#pragma once

#include <string>
#include <vector>

#include "pemarch/pemarch.hpp"

namespace pemarch {
namespace api {

// M sound-speed profiles on the depth points of a grid, at ranges r_1 < ... < r_M.
struct Section {
    std::vector<double> ranges;  // r_j, m, j = 1..M, strictly increasing
    int depth_points = 0;        // NZ
    // Sound speed, m/s, NZ x M depth fastest: speeds[(i - 1) + (j - 1)*NZ] at depth point i of
    // range j.
    std::vector<double> speeds;
    // The reader's warnings of the file (remarks that begin like a number, and the like), each a
    // line the program would print after "pemarch: warning: ". They stop nothing.
    std::vector<std::string> warnings;
};

// Reads the section file `path` onto the depth points of `grid`: each profile is put on the grid
// as the input file's profile is, its last point taken to lie at the sea floor NZ*DZ whatever its
// depth. Throws ArgumentError for an invalid grid (see check_grid) and InputError with the message
// "FILE: line L, group G (NAME): ..." of the first fault in the file.
Section read_section(const std::string& path, const Grid& grid = Grid{});

}  // namespace api
}  // namespace pemarch
