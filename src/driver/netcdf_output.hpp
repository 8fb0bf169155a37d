// The loss of a run, and the figures of its checks, as a NetCDF file (classic format with 64-bit
// offsets, CF conventions), written through the run's OutputSet like its text files.
//
// Layout: dimensions depth (NZ) and range (the loss file's blocks: steps 10, 20, ... <= NR);
// coordinate variables depth(depth) = i*DZ and range(range) = n*DR, in m; loss(range, depth) in
// dB, depth fastest, the values the loss file writes, as doubles. The environment and the grid
// are global attributes, each unit in the attribute's name. With the checks, a dimension
// check_step (21) and per check three variables, the figures of its file, beside check_eps.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "driver/checks.hpp"
#include "environment/environment.hpp"

namespace pemarch {

class OutputSet;

struct NetcdfContent {
    const Environment* environment = nullptr;  // the input's
    std::string input;                         // the input file's name
    std::string section;                       // the section file's name, or empty
    std::vector<double> section_ranges;        // its ranges, m
    int wide_angle = 0;                        // the range-step scheme: 0 narrow angle, 1 wide angle, 2..8 terms
    int nz = 0;
    double dz = 0.0;
    int nr = 0;
    double dr = 0.0;
    std::function<double(int i, int n)> loss;  // dB, depth point i, range step n
    // The checks' figures, or null without the checks.
    const CheckFigures* tangent = nullptr;
    const CheckFigures* adjoint = nullptr;
    const CheckFigures* gradient = nullptr;
};

// Writes `name` of `outputs`. pemarch::Error naming the file when the library fails ("NAME:
// cannot write: REASON", REASON the library's) or, in a build without the library, "NAME: this
// pemarch was built without the NetCDF library".
void write_netcdf(OutputSet& outputs, const std::string& name, const NetcdfContent& content);

}  // namespace pemarch
