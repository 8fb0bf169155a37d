// A checked one-index array whose extent is known only at run time: indices 1..size().
//
// Elements are appended one at a time, so storage follows what has actually been filled and a
// large declared count costs nothing until its elements exist. Every access is checked against
// 1..size() with the same reporter as the fixed-extent arrays.
#pragma once

#include <cstddef>
#include <vector>

#include "environment/checked_array.hpp"

namespace pemarch {

template <class T>
class GrowableArray1 {
public:
    explicit GrowableArray1(const char* name) : name_(name) {}

    // Appends element size() + 1. The caller keeps size() within a 32-bit count.
    void push_back(const T& value) { data_.push_back(value); }

    int size() const { return static_cast<int>(data_.size()); }
    const char* name() const { return name_; }

    T& operator()(int i)
    {
        check_subscript(name_, 1, i, 1, size());
        return data_[static_cast<std::size_t>(i - 1)];
    }
    const T& operator()(int i) const
    {
        check_subscript(name_, 1, i, 1, size());
        return data_[static_cast<std::size_t>(i - 1)];
    }

private:
    const char* name_;
    std::vector<T> data_;
};

}  // namespace pemarch
