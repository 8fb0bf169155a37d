// Array arguments of the module's calls: a real numpy array of an expected shape, checked before
// any value is read, with one wording for every call ("seed: expected a real array of shape
// (240, 4000), got shape (240,)").
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace pemarch_python {

namespace py = pybind11;

// In an expected shape, the size of a batch's first axis: any size, shown as B.
constexpr py::ssize_t BATCH = -1;

inline std::string shape_text(const std::vector<py::ssize_t>& shape)
{
    std::string s = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        s += (k ? ", " : "") + (shape[k] == BATCH ? std::string("B") : std::to_string(shape[k]));
    return s + (shape.size() == 1 ? ",)" : ")");
}

// `value` as a numpy array of a real dtype and of `shape` (where a size BATCH matches any);
// ValueError naming the argument otherwise. Integer arrays pass; complex, boolean and other dtypes
// do not.
inline py::array checked_array(const py::object& value, const char* name,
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
    bool fits = got.size() == shape.size();
    for (std::size_t k = 0; fits && k < shape.size(); ++k) fits = shape[k] == BATCH || got[k] == shape[k];
    if (!fits) throw py::value_error(expected + ", got shape " + shape_text(got));
    return a;
}

// A float64 array of `a`'s values in `order` ("F" or "C") that no one else holds: a march works on
// values that no other thread can change once they were checked.
template <int Order>
inline py::array_t<double, Order> private_copy(const py::array& a, const char* order)
{
    return py::module_::import("numpy")
        .attr("array")(a, py::arg("dtype") = "float64", py::arg("order") = order, py::arg("copy") = true)
        .template cast<py::array_t<double, Order>>();
}

}  // namespace pemarch_python
