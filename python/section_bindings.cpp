/*
 * Registers the Python function that reads a section file and returns its ranges and sound speeds
 * as numpy arrays. Both arguments become C++ values while the GIL is held, the file is read
 * without it, and the warnings and arrays are made once it is held again.
 */
#include "section_bindings.hpp"

#include <pybind11/numpy.h>

#include <string>

#include "objects.hpp"
#include "pemarch/pemarch.hpp"
#include "python_warnings.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

void bind_section(py::module_& m)
{
    m.def(
        "read_section",
        [](const py::object& path, const py::object& grid) {
            const std::string name = pemarch_python::path_bytes(path);
            // A copy in either case, so the read below touches no Python-owned storage while other
            // threads run.
            const pemarch::Grid g =
                grid.is_none() ? pemarch::Grid{} : pemarch_python::made_as<pemarch::Grid>(grid, "grid");
            pemarch::Section s;
            {
                const py::gil_scoped_release release;  // a slow file blocks only this thread
                s = pemarch::read_section(name, g);
            }
            // Under an "error" warnings filter this throws, and the call returns no arrays.
            pemarch_python::issue_warnings(s.warnings);
            const py::ssize_t nz = s.depth_points, count = static_cast<py::ssize_t>(s.ranges.size());
            constexpr py::ssize_t bytes = sizeof(double);
            // Copies of the section's arrays; the speeds depth fastest, as the library stores them.
            py::array_t<double> ranges({count}, {bytes}, s.ranges.data());
            // Strides are in bytes: with nz = 100, speeds[k, j] lies 8k + 800j bytes in. No base
            // object is passed, so numpy copies and `s` may end here.
            py::array_t<double> speeds({nz, count}, {bytes, nz * bytes}, s.speeds.data());
            return py::make_tuple(ranges, speeds);
        },
        "path"_a, "grid"_a = py::none(),
        "The section file at `path` (str, bytes or os.PathLike, the name as given; read without the GIL)\n"
        "(docs/section_format.md) on the depth points of `grid` (default: Grid()): (ranges,\n"
        "speeds), the M ranges in m, float64 (M,), and the sound speeds in m/s, float64 (NZ, M), column\n"
        "j the profile at ranges[j]. InputError (a ValueError) with the message naming the file's\n"
        "line and group; ArgumentError for an invalid grid. The reader's warnings of the file are issued\n"
        "as PemarchWarning.");
}
