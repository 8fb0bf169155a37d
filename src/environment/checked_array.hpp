// Fixed-extent arrays with inclusive index ranges and always-on subscript checks.
//
// Extents and index bases are template parameters, so a check is one compare against a
// compile-time constant and a call to the cold reporter. Storage is inline (std::array) and never
// reallocated, and zero on construction (two-index arrays of the model state are constructed in
// storage that is zero already). Two-index arrays run the first index fastest:
// element (i, j) lies at (i - Lo1) + (j - Lo2) * (Hi1 - Lo1 + 1).
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "environment/error.hpp"

namespace pemarch {

// Tag of the constructor for storage that is already zero.
struct in_zeroed_storage_t {
    explicit in_zeroed_storage_t() = default;
};
inline constexpr in_zeroed_storage_t in_zeroed_storage{};

[[gnu::always_inline]] inline void check_subscript(const char* name, int which, int value, int lo, int hi)
{
    if (value < lo || value > hi) [[unlikely]]
        subscript_error(name, which, value, lo, hi);
}

template <class T, int Lo, int Hi>
class Array1 {
    static_assert(Hi >= Lo, "empty index range");

public:
    static constexpr int lower = Lo;
    static constexpr int upper = Hi;
    static constexpr int extent = Hi - Lo + 1;

    explicit constexpr Array1(const char* name) : name_(name) {}

    T& operator()(int i)
    {
        check_subscript(name_, 1, i, Lo, Hi);
        return data_[static_cast<std::size_t>(i - Lo)];
    }
    const T& operator()(int i) const
    {
        check_subscript(name_, 1, i, Lo, Hi);
        return data_[static_cast<std::size_t>(i - Lo)];
    }

    // Elements first..last, contiguous.
    T* elements(int first, int last)
    {
        check_subscript(name_, 1, first, Lo, Hi);
        check_subscript(name_, 1, last, first, Hi);
        return data_.data() + (first - Lo);
    }
    const T* elements(int first, int last) const
    {
        check_subscript(name_, 1, first, Lo, Hi);
        check_subscript(name_, 1, last, first, Hi);
        return data_.data() + (first - Lo);
    }

    void fill(const T& value) { data_.fill(value); }
    const char* name() const { return name_; }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }

    friend bool operator==(const Array1& a, const Array1& b) { return a.data_ == b.data_; }

private:
    const char* name_;
    alignas(64) std::array<T, static_cast<std::size_t>(extent)> data_{};
};

template <class T, int Lo1, int Hi1, int Lo2, int Hi2>
class Array2 {
    static_assert(Hi1 >= Lo1 && Hi2 >= Lo2, "empty index range");
    static_assert(std::is_trivially_copyable_v<T>, "histories hold plain numbers");

public:
    static constexpr int lower1 = Lo1;
    static constexpr int upper1 = Hi1;
    static constexpr int lower2 = Lo2;
    static constexpr int upper2 = Hi2;
    static constexpr int extent1 = Hi1 - Lo1 + 1;
    static constexpr int extent2 = Hi2 - Lo2 + 1;

    explicit Array2(const char* name) : name_(name), data_{} {}
    // For an array placed in storage that is known to be zero (the model state, see
    // make_gridmod): writes nothing, so the storage is first touched when it is used.
    Array2(const char* name, in_zeroed_storage_t) : name_(name) {}

    T& operator()(int i, int j)
    {
        check_subscript(name_, 1, i, Lo1, Hi1);
        check_subscript(name_, 2, j, Lo2, Hi2);
        return data_[offset(i, j)];
    }
    const T& operator()(int i, int j) const
    {
        check_subscript(name_, 1, i, Lo1, Hi1);
        check_subscript(name_, 2, j, Lo2, Hi2);
        return data_[offset(i, j)];
    }

    // Rows first..last of column j, contiguous, for whole-column transfers.
    T* column_rows(int first, int last, int j)
    {
        check_subscript(name_, 1, first, Lo1, Hi1);
        check_subscript(name_, 1, last, first, Hi1);
        check_subscript(name_, 2, j, Lo2, Hi2);
        return data_.data() + offset(first, j);
    }
    const T* column_rows(int first, int last, int j) const
    {
        check_subscript(name_, 1, first, Lo1, Hi1);
        check_subscript(name_, 1, last, first, Hi1);
        check_subscript(name_, 2, j, Lo2, Hi2);
        return data_.data() + offset(first, j);
    }

    void fill(const T& value) { data_.fill(value); }
    // Every element set to all-zero bits (+0 for doubles and complex pairs).
    void zero() { std::memset(static_cast<void*>(data_.data()), 0, sizeof(data_)); }
    const char* name() const { return name_; }

    friend bool operator==(const Array2& a, const Array2& b) { return a.data_ == b.data_; }

private:
    static constexpr std::size_t offset(int i, int j)
    {
        return static_cast<std::size_t>(i - Lo1) +
               static_cast<std::size_t>(j - Lo2) * static_cast<std::size_t>(extent1);
    }

    const char* name_;
    alignas(64) std::array<T, static_cast<std::size_t>(extent1) * static_cast<std::size_t>(extent2)> data_;
};

}  // namespace pemarch
