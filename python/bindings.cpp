// The Python module pemarch._core on the public interface <pemarch/pemarch.hpp>.
//
// Arrays in: any real numeric array-like (numpy arrays, lists), checked for shape and dtype
// here, for values by the library. Arrays out: float64 or complex128 numpy arrays that own their
// memory (depth fastest in memory, indexed [i-1, n-1]). The marches run without the GIL.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pemarch/pemarch.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

std::string shape_text(const std::vector<py::ssize_t>& shape)
{
    std::string s = "(";
    for (std::size_t k = 0; k < shape.size(); ++k) s += (k ? ", " : "") + std::to_string(shape[k]);
    return s + (shape.size() == 1 ? ",)" : ")");
}

// `value` as a float64 array of `shape`, depth fastest (Fortran order); ValueError naming the
// argument otherwise. Integer arrays are converted; complex, boolean and other dtypes are not.
py::array_t<double, py::array::f_style> real_array(const py::object& value, const char* name,
                                                   const std::vector<py::ssize_t>& shape)
{
    const std::string expected = std::string(name) + ": expected a real array of shape " + shape_text(shape);
    py::array a;
    try {
        a = py::module_::import("numpy").attr("asarray")(value);
    } catch (py::error_already_set&) {
        throw py::value_error(expected + ", got an object that is not an array");
    }
    const char kind = a.dtype().kind();
    std::vector<py::ssize_t> got(a.shape(), a.shape() + a.ndim());
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::value_error(expected + ", got dtype " + py::str(a.dtype()).cast<std::string>());
    if (got != shape) throw py::value_error(expected + ", got shape " + shape_text(got));
    return py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(a);
}

std::span<const double> span_of(const py::array_t<double, py::array::f_style>& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// A numpy array that owns `values`, shape (rows, columns), first index fastest.
template <class T>
py::array_t<T> owned(std::vector<T>&& values, py::ssize_t rows, py::ssize_t columns)
{
    auto* held = new std::vector<T>(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const auto size = static_cast<py::ssize_t>(sizeof(T));
    return py::array_t<T>({rows, columns}, {size, size * rows}, held->data(), owner);
}

py::array_t<double> owned(std::vector<double>&& values)
{
    auto* held = new std::vector<double>(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return py::array_t<double>({static_cast<py::ssize_t>(held->size())}, {sizeof(double)}, held->data(),
                               owner);
}

py::array_t<double> owned(pemarch::Loss&& loss)
{
    return owned(std::move(loss.values), loss.depth_points, loss.range_steps);
}

// The profile argument: the model's own profile when None.
py::array_t<double, py::array::f_style> profile_of(pemarch::Model& model, const py::object& profile)
{
    if (profile.is_none()) return py::array_t<double, py::array::f_style>(py::cast(model.profile()));
    return real_array(profile, "profile", {model.grid().depth_points});
}

std::string repr(const pemarch::Grid& g)
{
    std::ostringstream s;
    s.precision(17);
    s << "pemarch.Grid(depth_points=" << g.depth_points << ", depth_step=" << g.depth_step
      << ", range_steps=" << g.range_steps << ", range_step=" << g.range_step << ")";
    return s.str();
}

py::tuple environment_state(const pemarch::Environment& e)
{
    return py::make_tuple(e.frequency(), e.source_depth(), e.c0(), e.profile_depths(), e.profile_speeds(),
                          e.water_density(), e.water_attenuation(), e.bottom_speed(), e.bottom_density(),
                          e.bottom_attenuation());
}

}  // namespace

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled part of the package pemarch; use the package.";

    py::register_exception<pemarch::InputError>(m, "InputError", PyExc_ValueError);
    py::register_exception<pemarch::ArgumentError>(m, "ArgumentError", PyExc_ValueError);

    py::class_<pemarch::Environment>(m, "Environment",
                                     "The environment of a run, checked as the input file's values are.")
        .def(py::init<double, double, double, std::vector<double>, std::vector<double>, double, double,
                      double, double, double>(),
             "frequency"_a, "source_depth"_a, "c0"_a, "profile_depths"_a, "profile_speeds"_a,
             "water_density"_a, "water_attenuation"_a, "bottom_speed"_a, "bottom_density"_a,
             "bottom_attenuation"_a,
             "Frequency in Hz, depths in m, sound speeds in m/s, attenuations in dB per wavelength; raises\n"
             "InputError (a ValueError) with the input file's wording for a value it would reject.")
        .def_property_readonly("frequency", &pemarch::Environment::frequency)
        .def_property_readonly("source_depth", &pemarch::Environment::source_depth)
        .def_property_readonly("c0", &pemarch::Environment::c0)
        .def_property_readonly("wavenumber", &pemarch::Environment::wavenumber)
        .def_property_readonly(
            "profile_depths",
            [](const pemarch::Environment& e) { return owned(std::vector(e.profile_depths())); })
        .def_property_readonly(
            "profile_speeds",
            [](const pemarch::Environment& e) { return owned(std::vector(e.profile_speeds())); })
        .def_property_readonly("water_density", &pemarch::Environment::water_density)
        .def_property_readonly("water_attenuation", &pemarch::Environment::water_attenuation)
        .def_property_readonly("bottom_speed", &pemarch::Environment::bottom_speed)
        .def_property_readonly("bottom_density", &pemarch::Environment::bottom_density)
        .def_property_readonly("bottom_attenuation", &pemarch::Environment::bottom_attenuation)
        .def("__eq__", [](const pemarch::Environment& a, const pemarch::Environment& b) { return a == b; })
        .def("__repr__",
             [](const pemarch::Environment& e) {
                 return "pemarch.Environment" + py::repr(environment_state(e)).cast<std::string>();
             })
        .def(py::pickle([](const pemarch::Environment& e) { return environment_state(e); },
                        [](const py::tuple& t) {
                            if (t.size() != 10) throw py::value_error("Environment: invalid pickled state");
                            return pemarch::Environment(t[0].cast<double>(), t[1].cast<double>(),
                                                        t[2].cast<double>(), t[3].cast<std::vector<double>>(),
                                                        t[4].cast<std::vector<double>>(), t[5].cast<double>(),
                                                        t[6].cast<double>(), t[7].cast<double>(),
                                                        t[8].cast<double>(), t[9].cast<double>());
                        }));

    m.def("read_input", &pemarch::read_input, "path"_a,
          "The environment of a file in the program's input format; InputError with the program's message.");

    py::class_<pemarch::Grid>(
        m, "Grid",
        "depth_points points depth_step m apart (sea floor at their product), range_steps steps "
        "of range_step m.")
        .def(py::init([](int depth_points, double depth_step, int range_steps, double range_step) {
                 const pemarch::Grid g{depth_points, depth_step, range_steps, range_step};
                 pemarch::check_grid(g);
                 return g;
             }),
             "depth_points"_a = 240, "depth_step"_a = 1.0, "range_steps"_a = 4000, "range_step"_a = 5.0)
        .def_readonly("depth_points", &pemarch::Grid::depth_points)
        .def_readonly("depth_step", &pemarch::Grid::depth_step)
        .def_readonly("range_steps", &pemarch::Grid::range_steps)
        .def_readonly("range_step", &pemarch::Grid::range_step)
        .def("__eq__", [](const pemarch::Grid& a, const pemarch::Grid& b) { return a == b; })
        .def("__repr__", &repr)
        .def(py::pickle(
            [](const pemarch::Grid& g) {
                return py::make_tuple(g.depth_points, g.depth_step, g.range_steps, g.range_step);
            },
            [](const py::tuple& t) {
                if (t.size() != 4) throw py::value_error("Grid: invalid pickled state");
                const pemarch::Grid g{t[0].cast<int>(), t[1].cast<double>(), t[2].cast<int>(),
                                      t[3].cast<double>()};
                pemarch::check_grid(g);
                return g;
            }));

    m.def("model_bytes", &pemarch::model_bytes, "grid"_a = pemarch::Grid{},
          "Bytes a Model of the grid holds for its histories (about 300 MB for the default grid).");

    py::class_<pemarch::Model>(
        m, "Model",
        "A model of an environment on a grid; about 300 MB on the default grid.\n"
        "Calls on one model are serialised; models in different threads are independent.")
        .def(py::init<const pemarch::Environment&, const pemarch::Grid&>(), "environment"_a,
             "grid"_a = pemarch::Grid{})
        .def_property_readonly("environment", &pemarch::Model::environment)
        .def_property_readonly("grid", &pemarch::Model::grid)
        .def_property_readonly(
            "depths", [](const pemarch::Model& model) { return owned(model.depths()); },
            "Depth of each depth point, m, shape (NZ,).")
        .def_property_readonly(
            "ranges", [](const pemarch::Model& model) { return owned(model.ranges()); },
            "Range of each range step, m, shape (NR,).")
        .def_property_readonly(
            "profile", [](const pemarch::Model& model) { return owned(std::vector(model.profile())); },
            "The environment's sound-speed profile on the depth points, m/s, shape (NZ,).")
        .def(
            "loss",
            [](pemarch::Model& model, const py::object& profile) {
                const auto c = profile_of(model, profile);
                pemarch::Loss loss;
                {
                    py::gil_scoped_release release;
                    loss = model.loss(span_of(c));
                }
                return owned(std::move(loss));
            },
            "profile"_a = py::none(),
            "Transmission loss in dB, shape (NZ, NR), of the profile (default: model.profile).")
        .def(
            "field",
            [](pemarch::Model& model, const py::object& profile) {
                const auto c = profile_of(model, profile);
                pemarch::Field field;
                {
                    py::gil_scoped_release release;
                    field = model.field(span_of(c));
                }
                return owned(std::move(field.values), field.depth_points, field.range_steps + 1);
            },
            "profile"_a = py::none(),
            "Complex field envelope, shape (NZ, NR+1), column 0 the starting field.")
        .def(
            "tangent",
            [](pemarch::Model& model, const py::object& direction, const py::object& profile) {
                const auto c = profile_of(model, profile);
                const auto d = real_array(direction, "direction", {model.grid().depth_points});
                pemarch::Loss loss;
                {
                    py::gil_scoped_release release;
                    loss = model.tangent(span_of(d), span_of(c));
                }
                return owned(std::move(loss));
            },
            "direction"_a, "profile"_a = py::none(),
            "Tangent-linear loss, dB, shape (NZ, NR): the first-order change of the loss along the\n"
            "profile direction (m/s, shape (NZ,)).")
        .def(
            "gradient",
            [](pemarch::Model& model, const py::object& seed, const py::object& profile) {
                const auto c = profile_of(model, profile);
                const auto s =
                    real_array(seed, "seed", {model.grid().depth_points, model.grid().range_steps});
                std::vector<double> gradient;
                {
                    py::gil_scoped_release release;
                    gradient = model.gradient(span_of(s), span_of(c));
                }
                return owned(std::move(gradient));
            },
            "seed"_a, "profile"_a = py::none(),
            "For a seed dJ/dloss of shape (NZ, NR), the gradient dJ/dc of shape (NZ,), units of J per m/s.")
        .def(py::pickle(
            [](const pemarch::Model& model) { return py::make_tuple(model.environment(), model.grid()); },
            [](const py::tuple& t) {
                if (t.size() != 2) throw py::value_error("Model: invalid pickled state");
                return std::make_unique<pemarch::Model>(t[0].cast<pemarch::Environment>(),
                                                        t[1].cast<pemarch::Grid>());
            }));
}
