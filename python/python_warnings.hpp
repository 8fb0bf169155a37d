// The library's warnings as Python warnings of the category pemarch.PemarchWarning, a
// UserWarning: the program's warnings of an input, issued where the object they concern is made.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace pemarch_python {

// The category, made once with the module (bind_warning_category) and kept as long as the process.
inline PyObject*& warning_category()
{
    static PyObject* category = nullptr;
    return category;
}

inline void bind_warning_category(pybind11::module_& m)
{
    warning_category() = PyErr_NewExceptionWithDoc(
        "pemarch.PemarchWarning",
        "A warning of the program's about an input it accepts but whose results mislead (a source\n"
        "outside the water, a grid too coarse for the frequency, a remark of an input file that\n"
        "begins like a number, ...): issued when the Environment (read_input) or the Model is made.",
        PyExc_UserWarning, nullptr);
    if (!warning_category()) throw pybind11::error_already_set();
    m.attr("PemarchWarning") = pybind11::handle(warning_category());
}

// Each text as a PemarchWarning, attributed to the Python line of the call; with the warnings
// filter "error", the call raises it.
inline void issue_warnings(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts)
        if (PyErr_WarnEx(warning_category(), text.c_str(), 1) < 0) throw pybind11::error_already_set();
}

}  // namespace pemarch_python
