#include "section_bindings.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "pemarch/pemarch.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

void bind_section(py::module_& m)
{
    m.def(
        "read_section",
        [](const std::string& path, const pemarch::Grid& grid) {
            const pemarch::Section s = pemarch::read_section(path, grid);
            const py::ssize_t nz = s.depth_points, count = static_cast<py::ssize_t>(s.ranges.size());
            constexpr py::ssize_t bytes = sizeof(double);
            // Copies of the section's arrays; the speeds depth fastest, as the library stores them.
            py::array_t<double> ranges({count}, {bytes}, s.ranges.data());
            py::array_t<double> speeds({nz, count}, {bytes, nz * bytes}, s.speeds.data());
            return py::make_tuple(ranges, speeds);
        },
        "path"_a, "grid"_a = pemarch::Grid{},
        "The section file at `path` (docs/section_format.md) on the depth points of `grid`: (ranges,\n"
        "speeds), the M ranges in m, float64 (M,), and the sound speeds in m/s, float64 (NZ, M), column\n"
        "j the profile at ranges[j]. InputError (a ValueError) with the message naming the file's\n"
        "line and group; ArgumentError for an invalid grid.");
}
