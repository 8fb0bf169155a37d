// The Python module pemarch._core on the public interface <pemarch/pemarch.hpp>.
//
// Arrays in: any real numeric array-like (numpy arrays, lists), checked for shape and dtype
// here, for values by the library. Arrays out: float64 or complex128 numpy arrays that own their
// memory (depth fastest in memory, indexed [i-1, n-1]; a batch's [b, i-1, n-1], element b after
// element b - 1). The marches run without the GIL.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pemarch/pemarch.hpp"
#include "section_bindings.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// In an expected shape, the size of a batch's first axis: any size, shown as B.
constexpr py::ssize_t BATCH = -1;

std::string shape_text(const std::vector<py::ssize_t>& shape)
{
    std::string s = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        s += (k ? ", " : "") + (shape[k] == BATCH ? std::string("B") : std::to_string(shape[k]));
    return s + (shape.size() == 1 ? ",)" : ")");
}

// `value` as a numpy array of a real dtype and of `shape` (where a size BATCH matches any);
// ValueError naming the argument otherwise. Integer arrays pass; complex, boolean and other dtypes
// do not.
py::array checked_array(const py::object& value, const char* name, const std::vector<py::ssize_t>& shape)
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
    bool fits = got.size() == shape.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k) fits = shape[k] == BATCH || got[k] == shape[k];
    if (!fits) throw py::value_error(expected + ", got shape " + shape_text(got));
    return a;
}

// `value` as a float64 array of `shape`, depth fastest (Fortran order), checked as checked_array
// checks it. Integer arrays are converted.
py::array_t<double, py::array::f_style> real_array(const py::object& value, const char* name,
                                                   const std::vector<py::ssize_t>& shape)
{
    return py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(
        checked_array(value, name, shape));
}

// A batch `value` of `shape` (B, ...) as float64 in the library's layout of a batch: element b
// after element b - 1, each depth fastest (a (B, NZ, NR) array is stored as a C-ordered
// (B, NR, NZ)). Checked as checked_array checks it.
py::array_t<double, py::array::c_style> batch_array(const py::object& value, const char* name,
                                                    const std::vector<py::ssize_t>& shape)
{
    py::array a = checked_array(value, name, shape);
    if (a.ndim() == 3) a = a.attr("transpose")(0, 2, 1);
    return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
}

template <int Order>
std::span<const double> span_of(const py::array_t<double, Order>& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

// A numpy array that owns `values`, of `shape` and `strides` (in elements).
template <class T>
py::array_t<T> owned(std::vector<T>&& values, const std::vector<py::ssize_t>& shape,
                     const std::vector<py::ssize_t>& strides)
{
    auto* held = new std::vector<T>(std::move(values));
    py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    std::vector<py::ssize_t> bytes;
    for (py::ssize_t s : strides) bytes.push_back(s * static_cast<py::ssize_t>(sizeof(T)));
    return py::array_t<T>(shape, bytes, held->data(), owner);
}

// A numpy array that owns `values`, shape (rows, columns), first index fastest.
template <class T>
py::array_t<T> owned(std::vector<T>&& values, py::ssize_t rows, py::ssize_t columns)
{
    return owned(std::move(values), {rows, columns}, {1, rows});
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

// Columns of a model's profile: M for a section, 0 for a range-independent model.
py::ssize_t columns_of(const pemarch::Model& model)
{
    return static_cast<py::ssize_t>(model.profile_ranges().size());
}

// The shape of a model's profile or direction: (NZ,), or (NZ, M) for a section.
std::vector<py::ssize_t> profile_shape(const pemarch::Model& model)
{
    const py::ssize_t nz = model.grid().depth_points, m = columns_of(model);
    return m == 0 ? std::vector<py::ssize_t>{nz} : std::vector<py::ssize_t>{nz, m};
}

// A profile-shaped result (NZ,) or (NZ, M), depth fastest.
py::array_t<double> owned_profile(const pemarch::Model& model, std::vector<double>&& values)
{
    const py::ssize_t nz = model.grid().depth_points, m = columns_of(model);
    if (m == 0) return owned(std::move(values));
    return owned(std::move(values), nz, m);
}

// The profile argument: the model's own profile when None.
py::array_t<double, py::array::f_style> profile_of(pemarch::Model& model, const py::object& profile)
{
    if (profile.is_none())
        return real_array(owned_profile(model, std::vector(model.profile())), "profile",
                          profile_shape(model));
    return real_array(profile, "profile", profile_shape(model));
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

// Environment.replace(**changes): each keyword one of the constructor's names.
pemarch::Environment replace_environment(const pemarch::Environment& e, const py::kwargs& changes)
{
    pemarch::EnvironmentChanges c;
    const std::pair<const char*, std::optional<double> pemarch::EnvironmentChanges::*> scalars[] = {
        {"frequency", &pemarch::EnvironmentChanges::frequency},
        {"source_depth", &pemarch::EnvironmentChanges::source_depth},
        {"c0", &pemarch::EnvironmentChanges::c0},
        {"water_density", &pemarch::EnvironmentChanges::water_density},
        {"water_attenuation", &pemarch::EnvironmentChanges::water_attenuation},
        {"bottom_speed", &pemarch::EnvironmentChanges::bottom_speed},
        {"bottom_density", &pemarch::EnvironmentChanges::bottom_density},
        {"bottom_attenuation", &pemarch::EnvironmentChanges::bottom_attenuation},
    };
    for (const auto& [key, value] : changes) {
        const std::string name = py::str(key).cast<std::string>();
        bool known = false;
        for (const auto& [scalar, member] : scalars)
            if (name == scalar) {
                c.*member = value.cast<double>();
                known = true;
            }
        if (name == "profile_depths") {
            c.profile_depths = value.cast<std::vector<double>>();
            known = true;
        } else if (name == "profile_speeds") {
            c.profile_speeds = value.cast<std::vector<double>>();
            known = true;
        }
        if (!known)
            throw py::type_error("Environment.replace() got an unexpected keyword argument '" + name + "'");
    }
    return e.replace(c);
}

// The bottom direction argument: three finite values (speed, density, attenuation).
std::array<double, 3> bottom_direction(const py::object& value)
{
    const auto d = real_array(value, "direction", {3});
    return {d.at(0), d.at(1), d.at(2)};
}

}  // namespace

void bind_band(py::module_& m);  // band_bindings.cpp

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
        .def("replace", &replace_environment,
             "A copy with the values named by keyword changed (the constructor's names), checked as the\n"
             "constructor checks them; TypeError for a name that is not one of them.")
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
        .def(py::init([](const pemarch::Environment& environment, const pemarch::Grid& grid,
                         const py::object& profile_ranges) {
                 if (profile_ranges.is_none()) return std::make_unique<pemarch::Model>(environment, grid);
                 const py::array r = checked_array(profile_ranges, "profile_ranges", {BATCH});
                 const auto ranges = py::array_t<double, py::array::forcecast>::ensure(r);
                 return std::make_unique<pemarch::Model>(
                     environment, grid, std::vector<double>(ranges.data(), ranges.data() + ranges.size()));
             }),
             "environment"_a, "grid"_a = pemarch::Grid{}, "profile_ranges"_a = py::none(),
             "A model of the environment on the grid; with profile_ranges (1-D, strictly increasing, m) a\n"
             "range-dependent section of M = len(profile_ranges) profiles: profiles and directions of shape\n"
             "(NZ, M), column j the sound speed at profile_ranges[j], linear in range between them.")
        .def_property_readonly("environment", &pemarch::Model::environment)
        .def_property_readonly("grid", &pemarch::Model::grid)
        .def_property_readonly(
            "depths", [](const pemarch::Model& model) { return owned(model.depths()); },
            "Depth of each depth point, m, shape (NZ,).")
        .def_property_readonly(
            "ranges", [](const pemarch::Model& model) { return owned(model.ranges()); },
            "Range of each range step, m, shape (NR,).")
        .def_property_readonly(
            "profile",
            [](const pemarch::Model& model) { return owned_profile(model, std::vector(model.profile())); },
            "The environment's sound-speed profile on the depth points, m/s, shape (NZ,); for a section\n"
            "(NZ, M), every column the environment's profile.")
        .def_property_readonly(
            "profile_ranges",
            [](const pemarch::Model& model) -> py::object {
                if (model.profile_ranges().empty()) return py::none();
                return owned(std::vector(model.profile_ranges()));
            },
            "The ranges of a section's profiles, m, shape (M,); None for a range-independent model.")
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
                const auto d = real_array(direction, "direction", profile_shape(model));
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
                return owned_profile(model, std::move(gradient));
            },
            "seed"_a, "profile"_a = py::none(),
            "For a seed dJ/dloss of shape (NZ, NR), the gradient dJ/dc of shape (NZ,) (a section: (NZ, M)),\n"
            "units of J per m/s.")
        .def(
            "sensitivity",
            [](pemarch::Model& model, const py::object& seed, const py::object& profile) {
                const auto c = profile_of(model, profile);
                const auto s =
                    real_array(seed, "seed", {model.grid().depth_points, model.grid().range_steps});
                pemarch::Loss kernel;
                {
                    py::gil_scoped_release release;
                    kernel = model.sensitivity(span_of(s), span_of(c));
                }
                return owned(std::move(kernel));
            },
            "seed"_a, "profile"_a = py::none(),
            "The sensitivity kernel dJ/dc(z_i, r_n), shape (NZ, NR), per m/s: the gradient for a sound "
            "speed\n"
            "given independently at every depth point and range step, for a seed dJ/dloss of shape (NZ, "
            "NR);\n"
            "one adjoint march.")
        .def(
            "bottom_tangent",
            [](pemarch::Model& model, const py::object& direction, const py::object& profile) {
                const auto c = profile_of(model, profile);
                const std::array<double, 3> d = bottom_direction(direction);
                pemarch::Loss loss;
                {
                    py::gil_scoped_release release;
                    loss = model.bottom_tangent(d, span_of(c));
                }
                return owned(std::move(loss));
            },
            "direction"_a, "profile"_a = py::none(),
            "Tangent-linear loss, dB, shape (NZ, NR): the first-order change of the loss along a change\n"
            "(bottom_speed m/s, bottom_density, bottom_attenuation dB/wavelength) of the half-space, shape "
            "(3,).")
        .def(
            "bottom_gradient",
            [](pemarch::Model& model, const py::object& seed, const py::object& profile) {
                const auto c = profile_of(model, profile);
                const auto s =
                    real_array(seed, "seed", {model.grid().depth_points, model.grid().range_steps});
                std::array<double, 3> gradient{};
                {
                    py::gil_scoped_release release;
                    gradient = model.bottom_gradient(span_of(s), span_of(c));
                }
                return owned(std::vector<double>(gradient.begin(), gradient.end()));
            },
            "seed"_a, "profile"_a = py::none(),
            "For a seed dJ/dloss of shape (NZ, NR), the gradient with respect to the bottom half-space,\n"
            "shape (3,): dJ/dbottom_speed (per m/s), dJ/dbottom_density, dJ/dbottom_attenuation (per "
            "dB/wavelength).")
        .def(
            "losses",
            [](pemarch::Model& model, const py::object& profiles) {
                const py::ssize_t nz = model.grid().depth_points, nr = model.grid().range_steps;
                std::vector<py::ssize_t> shape{BATCH};
                for (py::ssize_t e : profile_shape(model)) shape.push_back(e);
                const auto c = batch_array(profiles, "profiles", shape);
                const py::ssize_t count = c.shape(0);
                const std::size_t cells = static_cast<std::size_t>(nz * nr);
                std::vector<double> all;
                {
                    py::gil_scoped_release release;
                    std::vector<pemarch::Loss> losses = model.losses(span_of(c));
                    all.resize(static_cast<std::size_t>(count) * cells);
                    for (std::size_t b = 0; b < losses.size(); ++b) {
                        std::copy(losses[b].values.begin(), losses[b].values.end(), all.begin() + b * cells);
                        std::vector<double>().swap(losses[b].values);
                    }
                }
                return owned(std::move(all), {count, nz, nr}, {nz * nr, 1, nz});
            },
            "profiles"_a,
            "Transmission loss in dB, shape (B, NZ, NR), of each of the B profiles of shape (B, NZ):\n"
            "element b is bit for bit model.loss(profiles[b]). Marched four at a time in vector lanes;\n"
            "the model's stored trajectory stays as it was.")
        .def(
            "gradients",
            [](pemarch::Model& model, const py::object& seeds, const py::object& profiles) {
                const py::ssize_t nz = model.grid().depth_points, nr = model.grid().range_steps;
                const auto s = batch_array(seeds, "seeds", {BATCH, nz, nr});
                const py::ssize_t count = s.shape(0);
                std::vector<std::vector<double>> gradients;
                if (profiles.is_none()) {
                    py::gil_scoped_release release;
                    gradients = model.gradients(span_of(s));
                } else {
                    std::vector<py::ssize_t> shape{count};
                    for (py::ssize_t e : profile_shape(model)) shape.push_back(e);
                    const auto c = batch_array(profiles, "profiles", shape);
                    py::gil_scoped_release release;
                    gradients = model.gradients(span_of(s), span_of(c));
                }
                const py::ssize_t columns = columns_of(model);
                std::vector<double> all;
                all.reserve(static_cast<std::size_t>(count * nz * std::max<py::ssize_t>(columns, 1)));
                for (const auto& g : gradients) all.insert(all.end(), g.begin(), g.end());
                if (columns > 0) return owned(std::move(all), {count, nz, columns}, {nz * columns, 1, nz});
                return owned(std::move(all), {count, nz}, {nz, 1});
            },
            "seeds"_a, "profiles"_a = py::none(),
            "For B seeds dJ_b/dloss of shape (B, NZ, NR), the gradients dJ_b/dc of shape (B, NZ): element b\n"
            "is bit for bit model.gradient(seeds[b], profiles[b]), profiles of shape (B, NZ) (default:\n"
            "model.profile for every element). One forward march for each distinct profile, then the\n"
            "adjoint marches of its seeds four at a time in vector lanes: batch seeds that share a profile.")
        .def(py::pickle(
            [](const pemarch::Model& model) {
                py::object ranges = py::none();
                if (!model.profile_ranges().empty()) ranges = py::cast(model.profile_ranges());
                return py::make_tuple(model.environment(), model.grid(), ranges);
            },
            [](const py::tuple& t) {
                if (t.size() != 3) throw py::value_error("Model: invalid pickled state");
                if (t[2].is_none())
                    return std::make_unique<pemarch::Model>(t[0].cast<pemarch::Environment>(),
                                                            t[1].cast<pemarch::Grid>());
                return std::make_unique<pemarch::Model>(t[0].cast<pemarch::Environment>(),
                                                        t[1].cast<pemarch::Grid>(),
                                                        t[2].cast<std::vector<double>>());
            }));
    bind_section(m);

    bind_band(m);
}
