// The module's objects and paths as the library takes them: an object of a bound class that was
// made (checked before the binding layer reads its storage), and a path argument as the bytes
// the system is given.
#pragma once

#include <pybind11/pybind11.h>

#include <complex>
#include <string>
#include <typeinfo>

#include "pemarch/pemarch.hpp"

namespace py = pybind11;

namespace pemarch_python {

// Objects of the module's classes: made whole by __init__ (or __setstate__) once, or never. An
// object that __new__ alone made holds no value, and every use of it is refused here, before
// the binding layer would read the storage it has not filled.

inline const py::detail::type_info* info_of(const std::type_info& t) { return py::detail::get_type_info(t); }

inline std::string class_name(const py::detail::type_info* t)
{
    return "pemarch." + py::handle(reinterpret_cast<PyObject*>(t->type)).attr("__name__").cast<std::string>();
}

// Whether `object`, an instance of the class of `t`, has its value: it owns one that __init__
// made, or it refers to an object of the library (a result returned by reference).
inline bool made(py::handle object, const py::detail::type_info* t)
{
    auto* instance = reinterpret_cast<py::detail::instance*>(object.ptr());
    return !instance->owned || instance->get_value_and_holder(t).holder_constructed();
}

// `object` as a T that was made: TypeError naming `name` for another type or an object never made.
template <class T>
T& made_as(py::handle object, const char* name = "self")
{
    const py::detail::type_info* t = info_of(typeid(T));
    if (!py::isinstance(object, py::handle(reinterpret_cast<PyObject*>(t->type))))
        throw py::type_error(std::string(name) + ": expected a " + class_name(t) + ", got " +
                             py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
    if (!made(object, t))
        throw py::type_error(std::string(name) + ": this " + class_name(t) +
                             " was never initialised (made by __new__ without __init__, or unpickled "
                             "without its state); make one with " +
                             class_name(t) + "(...)");
    return *static_cast<T*>(
        reinterpret_cast<py::detail::instance*>(object.ptr())->get_value_and_holder(t).value_ptr());
}

// A path argument (str, bytes or os.PathLike) as the bytes the system is given, unchanged.
inline std::string path_bytes(const py::object& path)
{
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

// An optional whole-number argument `name` of a model: None is 0, else an integer in 0..largest
// (TypeError for what is not an integer, a bool included; ArgumentError outside, saying
// `expected`).
inline int count_of(const py::object& value, const char* name, int largest, const std::string& expected)
{
    if (value.is_none()) return 0;
    if (py::isinstance<py::bool_>(value) || !py::isinstance<py::int_>(value))
        throw py::type_error(std::string(name) + " must be None or an integer, not " +
                             py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    if (value < py::int_(0) || value > py::int_(largest))
        throw pemarch::ArgumentError(std::string(name) + " is " + py::str(value).cast<std::string>() +
                                     "; expected " + expected);
    return value.cast<int>();
}

// The boundary_terms argument of a model: None is 0 (the exact convolution), else 1..64.
inline int boundary_terms_of(const py::object& terms)
{
    return count_of(terms, "boundary_terms", pemarch::MAX_BOUNDARY_TERMS,
                    "None (the exact boundary convolution) or 1.." +
                        std::to_string(pemarch::MAX_BOUNDARY_TERMS) + " exponentials");
}

// The wide_angle argument of a model: None is 0 (the narrow-angle march), 1 the (1,1) form, 2..8
// the split-step Padé form of that many terms.
inline int wide_angle_of(const py::object& terms)
{
    return count_of(terms, "wide_angle", pemarch::MAX_WIDE_ANGLE_TERMS,
                    "None (the narrow-angle march), 1 (the wide-angle (1,1) form) or 2.." +
                        std::to_string(pemarch::MAX_WIDE_ANGLE_TERMS) + " (split-step Padé terms)");
}

// The start argument of a model into its options: None the Gaussian, "self" the self-starter,
// else a complex (NZ,) array (real arrays are converted), checked by the model for its length and
// values.
inline void start_of(const py::object& start, pemarch::ModelOptions& options)
{
    if (start.is_none()) return;
    if (py::isinstance<py::str>(start)) {
        if (start.cast<std::string>() == "self") {
            options.start = pemarch::Start::self;
            return;
        }
        throw pemarch::ArgumentError("start is '" + start.cast<std::string>() +
                                     "'; expected None (the Gaussian), 'self' or a complex (NZ,) array");
    }
    const auto field =
        py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>::ensure(start);
    if (!field)
        throw py::type_error("start must be None or a complex (NZ,) array, not " +
                             py::str(py::type::handle_of(start).attr("__name__")).cast<std::string>());
    if (field.ndim() != 1)
        throw pemarch::ArgumentError("start has " + std::to_string(field.ndim()) +
                                     " dimensions; expected a complex (NZ,) array");
    options.start = pemarch::Start::given;
    options.start_field.assign(field.data(), field.data() + field.size());
}

// The memory_limit argument of a model in bytes: None is 0 (no limit), else a real number (an int
// or a float; TypeError for what is not a number); the model checks its value.
inline double memory_limit_of(const py::object& limit)
{
    if (limit.is_none()) return 0.0;
    if (py::isinstance<py::bool_>(limit) ||
        !(py::isinstance<py::int_>(limit) || py::isinstance<py::float_>(limit)))
        throw py::type_error("memory_limit must be a number of bytes or None, not " +
                             py::str(py::type::handle_of(limit).attr("__name__")).cast<std::string>());
    return limit.cast<double>();
}

}  // namespace pemarch_python
