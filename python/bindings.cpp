// The Python module pemarch._core on the public interface <pemarch/pemarch.hpp>.
//
// Arrays in: any real numeric array-like (numpy arrays, lists), checked for shape and dtype
// here, for values by the library. Arrays out: float64 or complex128 numpy arrays that own their
// memory (depth fastest in memory, indexed [i-1, n-1]; a batch's [b, i-1, n-1], element b after
// element b - 1). The marches run without the GIL, on copies of their arguments taken before it is
// released, and end early with the exception of a pending signal handler (KeyboardInterrupt for
// Ctrl-C). An object made by __new__ alone, or unpickled without its state, refuses every use with
// a TypeError; __init__ and __setstate__ refuse an object already made.
#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "array_arguments.hpp"
#include "objects.hpp"
#include "owned_array.hpp"
#include "pemarch/pemarch.hpp"
#include "python_warnings.hpp"
#include "section_bindings.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using namespace pemarch_python;

// `value` as a float64 array of `shape`, depth fastest (Fortran order), checked as checked_array
// checks it: a private copy (integer arrays converted).
py::array_t<double, py::array::f_style> real_array(const py::object& value, const char* name,
                                                   const std::vector<py::ssize_t>& shape)
{
    return private_copy<py::array::f_style>(checked_array(value, name, shape), "F");
}

// A batch `value` of `shape` (B, ...) as float64 in the library's layout of a batch: element b
// after element b - 1, each depth fastest (a (B, NZ, NR) array is stored as a C-ordered
// (B, NR, NZ)). Checked as checked_array checks it; a private copy.
py::array_t<double, py::array::c_style> batch_array(const py::object& value, const char* name,
                                                    const std::vector<py::ssize_t>& shape)
{
    py::array a = checked_array(value, name, shape);
    if (a.ndim() == 3) a = a.attr("transpose")(0, 2, 1);
    return private_copy<py::array::c_style>(a, "C");
}

std::vector<py::ssize_t> shape_of(const py::array& a) { return {a.shape(), a.shape() + a.ndim()}; }

// `value` as a numpy array of a real dtype, of any shape; ValueError naming the argument otherwise.
py::array checked_array_any_shape(const py::object& value, const char* name)
{
    py::array a;
    try {
        a = py::module_::import("numpy").attr("asarray")(value);
    } catch (py::error_already_set&) {
        throw py::value_error(std::string(name) +
                              ": expected real numbers, got an object that is not an array");
    }
    return checked_array(a, name, shape_of(a));
}

template <int Order>
std::span<const double> span_of(const py::array_t<double, Order>& a)
{
    return {a.data(), static_cast<std::size_t>(a.size())};
}

using pemarch_python::owned;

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

#define SEED_DOC                                                                                       \
    "seed: dJ/dloss, a real array of shape (NZ, NR), element [i, n] for depth index i and range\n"     \
    "index n; or sparse, a tuple (depth_index, range_index, weight) of three 1-D arrays of one\n"      \
    "length (0-based integer indices): the dense seed of those entries, a pair given more than once\n" \
    "adding its weights in the order given. A dense seed is an array or a list, not a tuple of three."

// The seed argument dJ/dloss of a model's adjoint calls, (NZ, NR) depth fastest: a dense array
// of that shape, or a sparse seed, a tuple (depth_index, range_index, weight) of three 1-D arrays
// of one length K: entry k adds weight[k] at [depth_index[k], range_index[k]] (0-based, numpy's
// indices: depth point depth_index + 1, range step range_index + 1). A pair given more than once
// adds its weights in the order given; a pair given once holds its weight bit for bit, so the
// result is that of the dense seed with those entries. ValueError naming the part at fault.
py::array_t<double, py::array::f_style> seed_of(const pemarch::Model& model, const py::object& seed)
{
    const py::ssize_t nz = model.grid().depth_points, nr = model.grid().range_steps;
    if (!py::isinstance<py::tuple>(seed) || py::len(seed) != 3) return real_array(seed, "seed", {nz, nr});
    const py::tuple parts = seed.cast<py::tuple>();
    const char* names[] = {"seed depth_index", "seed range_index", "seed weight"};
    std::vector<py::array> arrays;
    for (int k = 0; k < 3; ++k) {
        py::array a = checked_array(parts[static_cast<std::size_t>(k)], names[k], {BATCH});
        if (k < 2 && a.dtype().kind() == 'f')
            throw py::value_error(std::string(names[k]) + ": expected integer indices, got dtype " +
                                  py::str(a.dtype()).cast<std::string>());
        if (!arrays.empty() && a.shape(0) != arrays.front().shape(0))
            throw py::value_error(std::string(names[k]) + ": " + std::to_string(a.shape(0)) +
                                  " entries, but seed depth_index has " +
                                  std::to_string(arrays.front().shape(0)) +
                                  "; the three arrays of a sparse seed have one length");
        arrays.push_back(a);
    }
    const auto depth = py::array_t<long long, py::array::forcecast>::ensure(arrays[0]);
    const auto range = py::array_t<long long, py::array::forcecast>::ensure(arrays[1]);
    const auto weight = py::array_t<double, py::array::forcecast>::ensure(arrays[2]);
    py::array_t<double, py::array::f_style> dense({nz, nr});
    double* values = dense.mutable_data();
    std::fill(values, values + nz * nr, 0.0);
    std::vector<bool> given(static_cast<std::size_t>(nz * nr), false);
    for (py::ssize_t k = 0; k < depth.size(); ++k) {
        const long long i = depth.at(k), n = range.at(k);
        const double w = weight.at(k);
        auto entry = [k] { return "[" + std::to_string(k) + "] is "; };  // for a message only
        if (i < 0 || i >= nz)
            throw py::value_error("seed depth_index" + entry() + std::to_string(i) +
                                  "; depth indices run from 0 to " + std::to_string(nz - 1) + " (NZ - 1)");
        if (n < 0 || n >= nr)
            throw py::value_error("seed range_index" + entry() + std::to_string(n) +
                                  "; range indices run from 0 to " + std::to_string(nr - 1) + " (NR - 1)");
        if (!std::isfinite(w))
            throw py::value_error("seed weight" + entry() + py::repr(py::float_(w)).cast<std::string>() +
                                  "; weights must be finite");
        const std::size_t at = static_cast<std::size_t>(i + n * nz);
        values[at] = given[at] ? values[at] + w : w;
        given[at] = true;
    }
    return dense;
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

py::tuple grid_state(const pemarch::Grid& g)
{
    return py::make_tuple(g.depth_points, g.depth_step, g.range_steps, g.range_step);
}

// f(T&, args...) as a method whose `self` is checked by made_as.
template <class T, class F, class R, class Self, class... Args>
auto method_of(F f, R (F::*)(Self, Args...) const)
{
    return
        [f](py::handle self, Args... args) -> R { return f(made_as<T>(self), std::forward<Args>(args)...); };
}
template <class T, class F>
auto method(F f)
{
    return method_of<T>(f, &F::operator());
}
template <class T, class R>
auto read_only(R (T::*get)() const)
{
    return method<T>([get](const T& x) { return (x.*get)(); });
}

// The ranges of a section argument: 1-D, numbers.
std::vector<double> ranges_of(const py::object& profile_ranges)
{
    const py::array r = checked_array(profile_ranges, "profile_ranges", {BATCH});
    const auto ranges = py::array_t<double, py::array::forcecast>::ensure(r);
    return std::vector<double>(ranges.data(), ranges.data() + ranges.size());
}

// The points of a sea floor argument: (K, 2) real numbers, (range m, depth m).
std::vector<std::array<double, 2>> seafloor_of(const py::object& seafloor)
{
    const py::array a = checked_array(seafloor, "seafloor", {BATCH, 2});
    const auto points = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(a);
    std::vector<std::array<double, 2>> out(static_cast<std::size_t>(points.shape(0)));
    const double* v = points.data();
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = {v[2 * k], v[2 * k + 1]};
    if (out.empty())
        throw pemarch::ArgumentError("seafloor is empty; expected at least one (range, depth) point");
    return out;
}

// A model's given starting field as a new complex128 (NZ,) array.
py::array_t<std::complex<double>> start_array(const std::vector<std::complex<double>>& field)
{
    py::array_t<std::complex<double>> a(static_cast<py::ssize_t>(field.size()));
    std::copy(field.begin(), field.end(), a.mutable_data());
    return a;
}

// The class's __init__ made to refuse an object already made (the binding layer would ignore the
// call), __setstate__ as __init__ of the pickled state (pickles of earlier versions), and
// __reduce__ as the call T(*state(x)), so that every pickle protocol makes its object through
// __init__ and its checks. The binding layer treats a function named __init__ or __setstate__ as
// a constructor and skips it for an object already made, so these two bear other names.
template <class T, class State>
void made_once(py::class_<T>& cls, State state)
{
    const py::detail::type_info* t = info_of(typeid(T));
    const py::object init = cls.attr("__init__");
    const std::string doc = py::str(init.attr("__doc__")).cast<std::string>();
    cls.attr("__init__") = py::cpp_function(
        [init, t](py::handle self, const py::args& args, const py::kwargs& kwargs) {
            if (py::isinstance(self, py::handle(reinterpret_cast<PyObject*>(t->type))) && made(self, t))
                throw py::type_error(class_name(t) +
                                     ".__init__: the object is made already and cannot be made again; "
                                     "make a new one");
            init(self, *args, **kwargs);
        },
        py::name("init_once"), py::is_method(cls), py::doc(doc.c_str()));
    cls.attr("__setstate__") = py::cpp_function(
        [](py::handle self, const py::tuple& pickled) {
            py::type::handle_of(self).attr("__init__")(self, *pickled);
        },
        py::name("setstate_once"), py::is_method(cls));
    cls.def("__reduce__", [state](py::handle self) {
        return py::make_tuple(py::type::handle_of(self), state(made_as<T>(self)));
    });
}

// The interrupt poll of a model made in Python. In the interpreter's main thread, which alone
// runs signal handlers, it takes the GIL at most every POLL_INTERVAL to run the pending ones; a
// handler that raised (KeyboardInterrupt for Ctrl-C) ends the march, its exception left set for
// the call to raise. In other threads it does nothing.
class SignalPoll {
public:
    static constexpr std::chrono::milliseconds POLL_INTERVAL{50};

    SignalPoll()
        : main_thread_(
              py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>())
    {
    }

    bool operator()()
    {
        if (PyThread_get_thread_ident() != main_thread_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + POLL_INTERVAL;
        const py::gil_scoped_acquire gil;
        return PyErr_CheckSignals() != 0;
    }

private:
    unsigned long main_thread_;
    std::chrono::steady_clock::time_point next_{};
};

// f(), a call of a model's march, without the GIL. A march that the poll ended raises the
// exception of the signal handler.
template <class F>
auto marching(F f) -> decltype(f())
{
    try {
        const py::gil_scoped_release release;
        return f();
    } catch (const pemarch::Interrupted&) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
}

// An array of `count` x `each` values that fits the address space; ArgumentError naming `what`.
void check_result_size(py::ssize_t count, py::ssize_t each, std::size_t element, const std::string& what)
{
    const std::size_t limit = static_cast<std::size_t>(PTRDIFF_MAX) / element;
    if (each > 0 && static_cast<std::size_t>(count) > limit / static_cast<std::size_t>(each))
        throw pemarch::ArgumentError(what + ": " + std::to_string(count) + " x " + std::to_string(each) +
                                     " values are more than the address space holds");
}

}  // namespace

void bind_band(py::module_& m);  // band_bindings.cpp

PYBIND11_MODULE(_core, m)
{
    m.doc() = "The compiled part of the package pemarch; use the package.";

    py::register_exception<pemarch::InputError>(m, "InputError", PyExc_ValueError);
    py::register_exception<pemarch::ArgumentError>(m, "ArgumentError", PyExc_ValueError);
    bind_warning_category(m);
    m.attr("__version__") = PEMARCH_VERSION;

    using pemarch::Environment;
    using pemarch::Grid;
    using pemarch::Model;

    py::class_<Environment> environment_class(
        m, "Environment", "The environment of a run, checked as the input file's values are.");
    environment_class
        .def(py::init<double, double, double, std::vector<double>, std::vector<double>, double, double,
                      double, double, double>(),
             "frequency"_a, "source_depth"_a, "c0"_a, "profile_depths"_a, "profile_speeds"_a,
             "water_density"_a, "water_attenuation"_a, "bottom_speed"_a, "bottom_density"_a,
             "bottom_attenuation"_a,
             "Frequency in Hz, depths in m, sound speeds in m/s, attenuations in dB per wavelength; raises\n"
             "InputError (a ValueError) with the input file's wording for a value it would reject.")
        .def_property_readonly("frequency", read_only(&Environment::frequency))
        .def_property_readonly("source_depth", read_only(&Environment::source_depth))
        .def_property_readonly("c0", read_only(&Environment::c0))
        .def_property_readonly("wavenumber", read_only(&Environment::wavenumber))
        .def_property_readonly("profile_depths", method<Environment>([](const Environment& e) {
                                   return owned(std::vector(e.profile_depths()));
                               }))
        .def_property_readonly("profile_speeds", method<Environment>([](const Environment& e) {
                                   return owned(std::vector(e.profile_speeds()));
                               }))
        .def_property_readonly("water_density", read_only(&Environment::water_density))
        .def_property_readonly("water_attenuation", read_only(&Environment::water_attenuation))
        .def_property_readonly("bottom_speed", read_only(&Environment::bottom_speed))
        .def_property_readonly("bottom_density", read_only(&Environment::bottom_density))
        .def_property_readonly("bottom_attenuation", read_only(&Environment::bottom_attenuation))
        .def("replace", method<Environment>([](const Environment& e, const py::kwargs& changes) {
                 return replace_environment(e, changes);
             }),
             "A copy with the values named by keyword changed (the constructor's names), checked as the\n"
             "constructor checks them; TypeError for a name that is not one of them.")
        .def("__eq__", method<Environment>([](const Environment& a, const py::object& b) -> py::object {
                 if (!py::isinstance<Environment>(b))
                     return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(a == made_as<Environment>(b, "other"));
             }))
        .def("__repr__", method<Environment>([](const Environment& e) {
                 return "pemarch.Environment" + py::repr(environment_state(e)).cast<std::string>();
             }));
    made_once(environment_class, environment_state);

    m.def(
        "read_input",
        [](const py::object& path) {
            const std::string name = path_bytes(path);
            std::vector<std::string> warnings;
            std::optional<Environment> environment;
            {
                const py::gil_scoped_release release;  // a slow file or a FIFO blocks only this thread
                environment = pemarch::read_input(name, warnings);
            }
            issue_warnings(warnings);
            return std::move(*environment);
        },
        "path"_a,
        "The environment of a file in the program's input format (path: str, bytes or os.PathLike, the\n"
        "name exactly as given); InputError with the program's message. Reads without the GIL. The\n"
        "reader's warnings of the file are issued as PemarchWarning.");

    py::class_<Grid> grid_class(
        m, "Grid",
        "depth_points points depth_step m apart (sea floor at their product), range_steps steps "
        "of range_step m.");
    grid_class
        .def(py::init([](int depth_points, double depth_step, int range_steps, double range_step) {
                 const Grid g{depth_points, depth_step, range_steps, range_step};
                 pemarch::check_grid(g);
                 return g;
             }),
             "depth_points"_a = 240, "depth_step"_a = 1.0, "range_steps"_a = 4000, "range_step"_a = 5.0)
        .def_property_readonly("depth_points", method<Grid>([](const Grid& g) { return g.depth_points; }))
        .def_property_readonly("depth_step", method<Grid>([](const Grid& g) { return g.depth_step; }))
        .def_property_readonly("range_steps", method<Grid>([](const Grid& g) { return g.range_steps; }))
        .def_property_readonly("range_step", method<Grid>([](const Grid& g) { return g.range_step; }))
        .def("__eq__", method<Grid>([](const Grid& a, const py::object& b) -> py::object {
                 if (!py::isinstance<Grid>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(a == made_as<Grid>(b, "other"));
             }))
        .def("__repr__", method<Grid>([](const Grid& g) { return repr(g); }));
    made_once(grid_class, grid_state);

    py::class_<pemarch::Sediment> sediment_class(
        m, "Sediment",
        "A fluid sediment between the sea floor and the grid's last depth point (Model(..., sediment=)):\n"
        "speed (m/s) at the floor, speed_gradient (1/s) its increase per metre below it, density (in\n"
        "the unit of the environment's densities) and attenuation (dB per wavelength). Checked by the "
        "Model.");
    sediment_class
        .def(py::init([](double speed, double speed_gradient, double density, double attenuation) {
                 return pemarch::Sediment{speed, speed_gradient, density, attenuation};
             }),
             "speed"_a, "speed_gradient"_a = 0.0, "density"_a = 1.5, "attenuation"_a = 0.0)
        .def_property_readonly("speed",
                               method<pemarch::Sediment>([](const pemarch::Sediment& x) { return x.speed; }))
        .def_property_readonly("speed_gradient", method<pemarch::Sediment>([](const pemarch::Sediment& x) {
                                   return x.speed_gradient;
                               }))
        .def_property_readonly(
            "density", method<pemarch::Sediment>([](const pemarch::Sediment& x) { return x.density; }))
        .def_property_readonly("attenuation", method<pemarch::Sediment>(
                                                  [](const pemarch::Sediment& x) { return x.attenuation; }))
        .def("__eq__",
             method<pemarch::Sediment>([](const pemarch::Sediment& a, const py::object& b) -> py::object {
                 if (!py::isinstance<pemarch::Sediment>(b))
                     return py::reinterpret_borrow<py::object>(Py_NotImplemented);
                 return py::bool_(a == made_as<pemarch::Sediment>(b, "other"));
             }))
        .def("__repr__", method<pemarch::Sediment>([](const pemarch::Sediment& x) {
                 return "pemarch.Sediment(speed=" + py::repr(py::float_(x.speed)).cast<std::string>() +
                        ", speed_gradient=" + py::repr(py::float_(x.speed_gradient)).cast<std::string>() +
                        ", density=" + py::repr(py::float_(x.density)).cast<std::string>() +
                        ", attenuation=" + py::repr(py::float_(x.attenuation)).cast<std::string>() + ")";
             }));
    made_once(sediment_class, [](const pemarch::Sediment& x) {
        return py::make_tuple(x.speed, x.speed_gradient, x.density, x.attenuation);
    });

    m.def(
        "model_bytes",
        [](const py::object& g, const py::object& memory_limit) {
            const Grid grid = g.is_none() ? Grid{} : made_as<Grid>(g, "grid");
            if (memory_limit.is_none()) return pemarch::model_bytes(grid);
            return pemarch::model_bytes(grid, memory_limit_of(memory_limit));
        },
        "grid"_a = py::none(), "memory_limit"_a = py::none(),
        "Bytes a Model of the grid (default: Grid()) holds for its histories (about 300 MB for the\n"
        "default grid); with memory_limit (bytes) what a Model(..., memory_limit=memory_limit) holds,\n"
        "its work storage included: at most the limit (ValueError naming the least that works).");

    py::class_<Model> model_class(
        m, "Model",
        "A model of an environment on a grid; about 300 MB on the default grid.\n"
        "Calls on one model are serialised; models in different threads are independent.");
    model_class
        .def(py::init([](const py::object& e, const py::object& g, const py::object& profile_ranges,
                         const py::object& boundary_terms, const py::object& memory_limit,
                         const py::object& seafloor, const py::object& sediment, const py::object& wide_angle,
                         const py::object& start) {
                 const Environment& environment = made_as<Environment>(e, "environment");
                 const Grid grid = g.is_none() ? Grid{} : made_as<Grid>(g, "grid");
                 pemarch::ModelOptions options;
                 options.boundary_terms = boundary_terms_of(boundary_terms);
                 std::unique_ptr<Model> made_model;
                 if (!profile_ranges.is_none()) {
                     options.profile_ranges = ranges_of(profile_ranges);
                     // No ranges are a range-independent model's options, but not a section's
                     // argument: the section constructor refuses them with its message.
                     if (options.profile_ranges.empty())
                         made_model = std::make_unique<Model>(environment, grid, options.profile_ranges);
                 }
                 if (!memory_limit.is_none()) options.memory_limit = memory_limit_of(memory_limit);
                 if (!seafloor.is_none()) options.seafloor = seafloor_of(seafloor);
                 if (!sediment.is_none()) options.sediment = made_as<pemarch::Sediment>(sediment, "sediment");
                 options.wide_angle = wide_angle_of(wide_angle);
                 start_of(start, options);
                 made_model = std::make_unique<Model>(environment, grid, options);
                 made_model->set_interrupt(SignalPoll());
                 issue_warnings(made_model->warnings());
                 return made_model;
             }),
             "environment"_a, "grid"_a = py::none(), "profile_ranges"_a = py::none(),
             "boundary_terms"_a = py::none(), "memory_limit"_a = py::none(), "seafloor"_a = py::none(),
             "sediment"_a = py::none(), "wide_angle"_a = py::none(), "start"_a = py::none(),
             "A model of the environment on the grid (default: Grid()); with profile_ranges (1-D, strictly\n"
             "increasing, m) a range-dependent section of M = len(profile_ranges) profiles: profiles and\n"
             "directions of shape (NZ, M), column j the sound speed at profile_ranges[j], linear in range\n"
             "between them. boundary_terms: None (or 0) for the exact boundary convolution; an integer\n"
             "M in 1..64 for the fast one, its kernel's tail a sum of M decaying exponentials (O(M) per\n"
             "range step instead of O(NR); bottom_tangent and bottom_gradient are then refused). The\n"
             "program's warnings of the environment on the grid are issued as PemarchWarning (and kept\n"
             "in model.warnings). With memory_limit (bytes) a model that holds at most that "
             "(model_bytes(grid,\n"
             "memory_limit)): below what the whole trajectory needs it keeps checkpoints of the forward\n"
             "march and marches each stretch again for the derivative marches, one forward march more\n"
             "per derivative call (and per field()), with results bit for bit the whole trajectory's;\n"
             "ValueError for a limit below the least that works, naming it in bytes. seafloor: a float64\n"
             "array (K, 2) of (range m, depth m) points, ranges increasing, each depth in [0, (NZ - 1.5) "
             "DZ):\n"
             "a sea floor inside the grid, piecewise linear in range, with the sediment (a Sediment; None:\n"
             "the bottom half-space's material) below it (docs/sediment.md). Such a model marches forward\n"
             "only (loss, field; boundary_terms works): the derivative marches, the batches and\n"
             "memory_limit raise ValueError. wide_angle: None for the narrow-angle march, 1 for the\n"
             "wide-angle (1,1) form (1 + X/4) u_r = i (K0/2) X u with its own nonlocal boundary\n"
             "(docs/wide_angle.md), for every march and derivative; 2..8 for the split-step Pade form of\n"
             "that many terms (range-independent or a section, Gaussian or given start, or 'self' when\n"
             "range-independent; no seafloor, boundary_terms or memory_limit).\n"
             "start: None for the Gaussian starting\n"
             "field; 'self' for the self-starter of the march's own operator, a point source right near\n"
             "the floor too, formed of each march's profile (docs/self_starter.md; range-independent,\n"
             "no seafloor; losses, sensitivity and the bottom derivatives refused); or a\n"
             "complex (NZ,) array, the field at range 0.")
        .def_property_readonly("wide_angle", method<Model>([](const Model& model) -> py::object {
                                   if (model.options().wide_angle == 0) return py::none();
                                   return py::int_(model.options().wide_angle);
                               }),
                               "The wide-angle form (1); None for the narrow-angle march.")
        .def_property_readonly(
            "start", method<Model>([](const Model& model) -> py::object {
                if (model.options().start == pemarch::Start::self) return py::str("self");
                if (model.options().start != pemarch::Start::given) return py::none();
                return start_array(model.options().start_field);
            }),
            "The given starting field (a complex (NZ,) copy), 'self', or None for the Gaussian.")
        .def_property_readonly("boundary_terms", method<Model>([](const Model& model) -> py::object {
                                   if (model.options().boundary_terms == 0) return py::none();
                                   return py::int_(model.options().boundary_terms);
                               }),
                               "The exponentials of the fast boundary convolution; None for the exact one.")
        .def_property_readonly("memory_limit", method<Model>([](const Model& model) -> py::object {
                                   if (model.options().memory_limit == 0.0) return py::none();
                                   return py::float_(model.options().memory_limit);
                               }),
                               "The model's memory limit in bytes; None for none.")
        .def_property_readonly("bytes", method<Model>([](const Model& model) { return model.bytes(); }),
                               "Bytes the model holds: model_bytes(grid, memory_limit).")
        .def_property_readonly(
            "stretch_steps", method<Model>([](const Model& model) { return model.stretch_steps(); }),
            "Range steps between checkpoints of a model under a memory limit; 0 for a whole trajectory.")
        .def_property_readonly("recomputed_steps",
                               method<Model>([](const Model& model) { return model.recomputed_steps(); }),
                               "Range steps the model has marched again from its checkpoints so far.")
        .def_property_readonly("environment", read_only(&Model::environment))
        .def_property_readonly(
            "warnings",
            method<Model>([](const Model& model) { return py::tuple(py::cast(model.warnings())); }),
            "The program's warnings of the environment on the grid (tuple of str), issued as\n"
            "PemarchWarning when the model was made.")
        .def_property_readonly("grid", read_only(&Model::grid))
        .def_property_readonly("depths",
                               method<Model>([](const Model& model) { return owned(model.depths()); }),
                               "Depth of each depth point, m, shape (NZ,).")
        .def_property_readonly("ranges",
                               method<Model>([](const Model& model) { return owned(model.ranges()); }),
                               "Range of each range step, m, shape (NR,).")
        .def_property_readonly(
            "profile", method<Model>([](const Model& model) {
                return owned_profile(model, std::vector(model.profile()));
            }),
            "The environment's sound-speed profile on the depth points, m/s, shape (NZ,); for a "
            "section\n(NZ, M), every column the environment's profile.")
        .def_property_readonly(
            "profile_ranges", method<Model>([](const Model& model) -> py::object {
                if (model.profile_ranges().empty()) return py::none();
                return owned(std::vector(model.profile_ranges()));
            }),
            "The ranges of a section's profiles, m, shape (M,); None for a range-independent "
            "model.")
        .def("loss", method<Model>([](Model& model, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 return owned(marching([&] { return model.loss(span_of(c)); }));
             }),
             "profile"_a = py::none(),
             "Transmission loss in dB, shape (NZ, NR), of the profile (default: model.profile).")
        .def("field", method<Model>([](Model& model, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 pemarch::Field field = marching([&] { return model.field(span_of(c)); });
                 return owned(std::move(field.values), field.depth_points, field.range_steps + 1);
             }),
             "profile"_a = py::none(),
             "Complex field envelope, shape (NZ, NR+1), column 0 the starting field.")
        .def("loss_at",
             method<Model>([](Model& model, const py::object& depths, const py::object& ranges,
                              const py::object& profile) -> py::object {
                 const py::module_ numpy = py::module_::import("numpy");
                 const py::array z = checked_array_any_shape(depths, "depths");
                 const py::array r = checked_array_any_shape(ranges, "ranges");
                 py::tuple both;
                 try {
                     both = numpy.attr("broadcast_arrays")(z, r);
                 } catch (py::error_already_set&) {
                     throw py::value_error("depths of shape " + shape_text(shape_of(z)) +
                                           " and ranges of shape " + shape_text(shape_of(r)) +
                                           " do not broadcast to one shape");
                 }
                 const std::vector<py::ssize_t> shape = shape_of(both[0].cast<py::array>());
                 const auto zs = private_copy<py::array::c_style>(both[0].cast<py::array>(), "C");
                 const auto rs = private_copy<py::array::c_style>(both[1].cast<py::array>(), "C");
                 const auto c = profile_of(model, profile);
                 std::vector<double> values = marching([&] {
                     const pemarch::Field field = model.field(span_of(c));
                     return pemarch::loss_at(field, model.grid(), span_of(zs), span_of(rs));
                 });
                 py::array result = owned(std::move(values)).attr("reshape")(py::cast(shape));
                 if (shape.empty()) return result[py::tuple()];
                 return result;
             }),
             "depths"_a, "ranges"_a, "profile"_a = py::none(),
             "Transmission loss in dB at the points (depths, ranges), m, broadcast together (numpy's\n"
             "rules; the result has their shape, a float for two scalars), of the profile (default:\n"
             "model.profile): the complex field envelope interpolated bilinearly between the four\n"
             "surrounding grid points, then 10 log10(r) - 10 log10|u|^2 at the point's range r (0 where\n"
             "the interpolated field is zero). On a grid point (model.depths[i], model.ranges[n]) it is\n"
             "model.loss()[i, n] bit for bit. ValueError naming the argument for a point outside\n"
             "model.depths[0] <= depth <= model.depths[-1], model.ranges[0] <= range <= model.ranges[-1].")
        .def("tangent",
             method<Model>([](Model& model, const py::object& direction, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 const auto d = real_array(direction, "direction", profile_shape(model));
                 return owned(marching([&] { return model.tangent(span_of(d), span_of(c)); }));
             }),
             "direction"_a, "profile"_a = py::none(),
             "Tangent-linear loss, dB, shape (NZ, NR): the first-order change of the loss along the\n"
             "profile direction (m/s, shape (NZ,)).")
        .def("gradient", method<Model>([](Model& model, const py::object& seed, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 const auto s = seed_of(model, seed);
                 return owned_profile(model,
                                      marching([&] { return model.gradient(span_of(s), span_of(c)); }));
             }),
             "seed"_a, "profile"_a = py::none(),
             "For a seed dJ/dloss, the gradient dJ/dc of shape (NZ,) (a section: (NZ, M)), units of J per\n"
             "m/s.\n\n" SEED_DOC)
        .def("sensitivity",
             method<Model>([](Model& model, const py::object& seed, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 const auto s = seed_of(model, seed);
                 return owned(marching([&] { return model.sensitivity(span_of(s), span_of(c)); }));
             }),
             "seed"_a, "profile"_a = py::none(),
             "The sensitivity kernel dJ/dc(z_i, r_n), shape (NZ, NR), per m/s: the gradient for a sound\n"
             "speed given independently at every depth point and range step, for a seed dJ/dloss; one\n"
             "adjoint march.\n\n" SEED_DOC)
        .def("bottom_tangent",
             method<Model>([](Model& model, const py::object& direction, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 const std::array<double, 3> d = bottom_direction(direction);
                 return owned(marching([&] { return model.bottom_tangent(d, span_of(c)); }));
             }),
             "direction"_a, "profile"_a = py::none(),
             "Tangent-linear loss, dB, shape (NZ, NR): the first-order change of the loss along a change\n"
             "(bottom_speed m/s, bottom_density, bottom_attenuation dB/wavelength) of the half-space, shape "
             "(3,).")
        .def("bottom_gradient",
             method<Model>([](Model& model, const py::object& seed, const py::object& profile) {
                 const auto c = profile_of(model, profile);
                 const auto s = seed_of(model, seed);
                 const std::array<double, 3> gradient =
                     marching([&] { return model.bottom_gradient(span_of(s), span_of(c)); });
                 return owned(std::vector<double>(gradient.begin(), gradient.end()));
             }),
             "seed"_a, "profile"_a = py::none(),
             "For a seed dJ/dloss, the gradient with respect to the bottom half-space, shape (3,):\n"
             "dJ/dbottom_speed (per m/s), dJ/dbottom_density, dJ/dbottom_attenuation (per "
             "dB/wavelength).\n\n" SEED_DOC)
        .def("losses", method<Model>([](Model& model, const py::object& profiles) {
                 const py::ssize_t nz = model.grid().depth_points, nr = model.grid().range_steps;
                 std::vector<py::ssize_t> shape{BATCH};
                 for (py::ssize_t e : profile_shape(model)) shape.push_back(e);
                 // The result's size checked before the profiles are copied.
                 const py::ssize_t count = checked_array(profiles, "profiles", shape).shape(0);
                 check_result_size(count, nz * nr, sizeof(double), "losses");
                 const auto c = batch_array(profiles, "profiles", shape);
                 const std::size_t cells = static_cast<std::size_t>(nz * nr);
                 std::vector<double> all = marching([&] {
                     std::vector<pemarch::Loss> losses = model.losses(span_of(c));
                     std::vector<double> joined(static_cast<std::size_t>(count) * cells);
                     for (std::size_t b = 0; b < losses.size(); ++b) {
                         std::copy(losses[b].values.begin(), losses[b].values.end(),
                                   joined.begin() + b * cells);
                         std::vector<double>().swap(losses[b].values);
                     }
                     return joined;
                 });
                 return owned(std::move(all), {count, nz, nr}, {nz * nr, 1, nz});
             }),
             "profiles"_a,
             "Transmission loss in dB, shape (B, NZ, NR), of each of the B profiles of shape (B, NZ):\n"
             "element b is bit for bit model.loss(profiles[b]). Marched four at a time in vector lanes;\n"
             "the model's stored trajectory stays as it was.")
        .def(
            "gradients", method<Model>([](Model& model, const py::object& seeds, const py::object& profiles) {
                const py::ssize_t nz = model.grid().depth_points, nr = model.grid().range_steps;
                const auto s = batch_array(seeds, "seeds", {BATCH, nz, nr});
                const py::ssize_t count = s.shape(0);
                std::vector<std::vector<double>> gradients;
                if (profiles.is_none()) {
                    gradients = marching([&] { return model.gradients(span_of(s)); });
                } else {
                    std::vector<py::ssize_t> shape{count};
                    for (py::ssize_t e : profile_shape(model)) shape.push_back(e);
                    const auto c = batch_array(profiles, "profiles", shape);
                    gradients = marching([&] { return model.gradients(span_of(s), span_of(c)); });
                }
                std::vector<double> all;
                const py::ssize_t columns = columns_of(model);
                all.reserve(static_cast<std::size_t>(count * nz * std::max<py::ssize_t>(columns, 1)));
                for (const auto& g : gradients) all.insert(all.end(), g.begin(), g.end());
                if (columns > 0) return owned(std::move(all), {count, nz, columns}, {nz * columns, 1, nz});
                return owned(std::move(all), {count, nz}, {nz, 1});
            }),
            "seeds"_a, "profiles"_a = py::none(),
            "For B seeds dJ_b/dloss of shape (B, NZ, NR), the gradients dJ_b/dc of shape (B, NZ): element b\n"
            "is bit for bit model.gradient(seeds[b], profiles[b]), profiles of shape (B, NZ) (default:\n"
            "model.profile for every element). One forward march for each distinct profile, then the\n"
            "adjoint marches of its seeds four at a time in vector lanes: batch seeds that share a profile.");
    made_once(model_class, [](const Model& x) {
        py::object ranges = py::none();
        if (!x.profile_ranges().empty()) ranges = py::cast(x.profile_ranges());
        py::object terms = py::none();
        if (x.options().boundary_terms > 0) terms = py::int_(x.options().boundary_terms);
        py::object limit = py::none();
        if (x.options().memory_limit != 0.0) limit = py::float_(x.options().memory_limit);
        py::object floor = py::none();
        if (!x.options().seafloor.empty()) {
            py::array_t<double> points(
                {static_cast<py::ssize_t>(x.options().seafloor.size()), py::ssize_t{2}});
            auto p = points.mutable_unchecked<2>();
            for (py::ssize_t k = 0; k < p.shape(0); ++k)
                for (py::ssize_t c = 0; c < 2; ++c)
                    p(k, c) = x.options().seafloor[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)];
            floor = points;
        }
        py::object sediment = py::none();
        if (x.options().sediment) sediment = py::cast(*x.options().sediment);
        py::object wide = py::none();
        if (x.options().wide_angle > 0) wide = py::int_(x.options().wide_angle);
        py::object start = py::none();
        if (x.options().start == pemarch::Start::given) start = start_array(x.options().start_field);
        if (x.options().start == pemarch::Start::self) start = py::str("self");
        return py::make_tuple(x.environment(), x.grid(), ranges, terms, limit, floor, sediment, wide, start);
    });
    bind_section(m);

    bind_band(m);
}
