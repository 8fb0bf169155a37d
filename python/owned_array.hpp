// Arrays handed to Python that own their memory.
#pragma once

#include <pybind11/numpy.h>

#include <utility>
#include <vector>

namespace pemarch_python {

// A numpy array that owns `values`, of `shape` and `strides` (in elements).
template <class T>
pybind11::array_t<T> owned(std::vector<T>&& values, const std::vector<pybind11::ssize_t>& shape,
                           const std::vector<pybind11::ssize_t>& strides)
{
    auto* held = new std::vector<T>(std::move(values));
    pybind11::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    std::vector<pybind11::ssize_t> bytes;
    for (pybind11::ssize_t s : strides) bytes.push_back(s * static_cast<pybind11::ssize_t>(sizeof(T)));
    return pybind11::array_t<T>(shape, bytes, held->data(), owner);
}

}  // namespace pemarch_python
