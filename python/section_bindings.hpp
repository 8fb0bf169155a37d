// pemarch.read_section: the section file of <pemarch/section.hpp>.
#pragma once

#include <pybind11/pybind11.h>

void bind_section(pybind11::module_& m);
