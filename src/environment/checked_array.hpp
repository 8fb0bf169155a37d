// Arrays with inclusive index ranges chosen at run time and always-on subscript checks.
//
// A subscript outside its range stops the run through the cold reporter, which names the array,
// the subscript's position, its value and the bound it broke. Storage is allocated once, when the
// array is made, zero-filled, and never reallocated. Two-index arrays run the first index
// fastest: element (i, j) lies at (i - lo1) + (j - lo2) * (hi1 - lo1 + 1). Their storage is an
// anonymous mapping, zero-filled by the system, so a history costs no memory until a march
// writes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "environment/error.hpp"

namespace pemarch {

[[gnu::always_inline]] inline void check_subscript(const char* name, int which, int value, int lo, int hi)
{
    if (value < lo || value > hi) [[unlikely]]
        subscript_error(name, which, value, lo, hi);
}

// Zero-filled storage of `bytes` bytes from an anonymous mapping, page aligned; large pages
// advised where the system offers them. Throws pemarch::Error naming `name` and the size if the
// system refuses it.
class ZeroedPages {
public:
    ZeroedPages(const char* name, std::size_t bytes);
    ~ZeroedPages();
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;
    void* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    // Advice that only a small part of the storage will be written: small pages, so that a write
    // makes the system clear 4 KiB and not a large page. Advice only; contents unchanged.
    void expect_sparse_writes();
    // Bytes offset..offset+bytes-1 (those of whole pages around them within the storage) made
    // present, as a first write would make them, so that writing them later does not wait for the
    // system. Contents unchanged, and safe while other threads read or write the storage. False
    // where the system offers no such request.
    bool populate(std::size_t offset, std::size_t bytes) const;

private:
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t mapped_ = 0;
};

// Elements lo..hi of an array, contiguous, each subscript checked against lo..hi. The range is
// checked against the array's own when the view is taken; a hot loop takes its views with its own
// bounds, so that the compiler sees every subscript in range and drops the per-element checks.
template <class T>
class CheckedView {
public:
    CheckedView(const char* name, T* first, int lo, int hi) : name_(name), first_(first), lo_(lo), hi_(hi) {}
    T& operator[](int i) const
    {
        check_subscript(name_, 1, i, lo_, hi_);
        return first_[i - lo_];
    }

private:
    const char* name_;
    T* first_;
    int lo_, hi_;
};

template <class T>
class Array1 {
    static_assert(std::is_trivially_copyable_v<T>, "arrays hold plain numbers");

public:
    // Indices lo..hi (hi >= lo), every element zero.
    Array1(const char* name, int lo, int hi) : name_(name), lo_(lo), hi_(hi), data_(extent_of(name, lo, hi))
    {
    }

    int lower() const { return lo_; }
    int upper() const { return hi_; }
    int extent() const { return hi_ - lo_ + 1; }

    T& operator()(int i)
    {
        check_subscript(name_, 1, i, lo_, hi_);
        return data_[static_cast<std::size_t>(i - lo_)];
    }
    const T& operator()(int i) const
    {
        check_subscript(name_, 1, i, lo_, hi_);
        return data_[static_cast<std::size_t>(i - lo_)];
    }

    // Elements first..last, contiguous.
    T* elements(int first, int last)
    {
        check_subscript(name_, 1, first, lo_, hi_);
        check_subscript(name_, 1, last, first, hi_);
        return data_.data() + (first - lo_);
    }
    const T* elements(int first, int last) const
    {
        check_subscript(name_, 1, first, lo_, hi_);
        check_subscript(name_, 1, last, first, hi_);
        return data_.data() + (first - lo_);
    }

    // Elements lo..hi as a view.
    CheckedView<T> view(int lo, int hi) { return {name_, elements(lo, hi), lo, hi}; }
    CheckedView<const T> view(int lo, int hi) const { return {name_, elements(lo, hi), lo, hi}; }

    void fill(const T& value) { std::fill(data_.begin(), data_.end(), value); }
    const char* name() const { return name_; }
    // Element lower() at data()[0].
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }

    friend bool operator==(const Array1& a, const Array1& b)
    {
        return a.lo_ == b.lo_ && a.hi_ == b.hi_ &&
               std::memcmp(a.data_.data(), b.data_.data(), a.data_.size() * sizeof(T)) == 0;
    }

private:
    // An index range whose upper end lies below its lower end is refused naming the array.
    static std::size_t extent_of(const char* name, int lo, int hi)
    {
        if (hi < lo) subscript_error(name, 1, hi, lo, lo);
        return static_cast<std::size_t>(hi - lo) + 1;
    }

    const char* name_;
    int lo_, hi_;
    std::vector<T> data_;
};

template <class T>
class Array2 {
    static_assert(std::is_trivially_copyable_v<T>, "histories hold plain numbers");

public:
    // Indices (lo1..hi1, lo2..hi2), every element zero.
    Array2(const char* name, int lo1, int hi1, int lo2, int hi2)
        : name_(name),
          lo1_(lo1),
          hi1_(hi1),
          lo2_(lo2),
          hi2_(hi2),
          pages_(std::make_unique<ZeroedPages>(name, bytes_of(name, lo1, hi1, lo2, hi2))),
          data_(static_cast<T*>(pages_->data()))
    {
    }
    // A copy with storage of its own.
    Array2(const Array2& a) : Array2(a.name_, a.lo1_, a.hi1_, a.lo2_, a.hi2_)
    {
        std::memcpy(static_cast<void*>(data_), a.data_, size() * sizeof(T));
    }
    // Assignment between arrays of the same index ranges copies the elements.
    Array2& operator=(const Array2& a)
    {
        if (a.lo1_ != lo1_ || a.hi1_ != hi1_) subscript_error(name_, 1, a.hi1_, lo1_, hi1_);
        if (a.lo2_ != lo2_ || a.hi2_ != hi2_) subscript_error(name_, 2, a.hi2_, lo2_, hi2_);
        if (&a != this) std::memcpy(static_cast<void*>(data_), a.data_, size() * sizeof(T));
        return *this;
    }

    int lower1() const { return lo1_; }
    int upper1() const { return hi1_; }
    int lower2() const { return lo2_; }
    int upper2() const { return hi2_; }
    int extent1() const { return hi1_ - lo1_ + 1; }
    int extent2() const { return hi2_ - lo2_ + 1; }

    T& operator()(int i, int j)
    {
        check_subscript(name_, 1, i, lo1_, hi1_);
        check_subscript(name_, 2, j, lo2_, hi2_);
        return data_[offset(i, j)];
    }
    const T& operator()(int i, int j) const
    {
        check_subscript(name_, 1, i, lo1_, hi1_);
        check_subscript(name_, 2, j, lo2_, hi2_);
        return data_[offset(i, j)];
    }

    // Rows first..last of column j, contiguous, for whole-column transfers.
    T* column_rows(int first, int last, int j)
    {
        check_subscript(name_, 1, first, lo1_, hi1_);
        check_subscript(name_, 1, last, first, hi1_);
        check_subscript(name_, 2, j, lo2_, hi2_);
        return data_ + offset(first, j);
    }
    const T* column_rows(int first, int last, int j) const
    {
        check_subscript(name_, 1, first, lo1_, hi1_);
        check_subscript(name_, 1, last, first, hi1_);
        check_subscript(name_, 2, j, lo2_, hi2_);
        return data_ + offset(first, j);
    }

    // Rows lo..hi of column j as a view.
    CheckedView<T> column(int j, int lo, int hi) { return {name_, column_rows(lo, hi, j), lo, hi}; }
    CheckedView<const T> column(int j, int lo, int hi) const
    {
        return {name_, column_rows(lo, hi, j), lo, hi};
    }

    void fill(const T& value) { std::fill(data_, data_ + size(), value); }
    // The same storage indexed by columns lo2..lo2 + extent2() - 1 from now on (a window of
    // consecutive columns of a longer history that moves along it); elements keep their places.
    void rebase2(int lo2)
    {
        const int extent = extent2();
        if (lo2 > std::numeric_limits<int>::max() - (extent - 1)) [[unlikely]]
            subscript_error(name_, 2, lo2, std::numeric_limits<int>::min(),
                            std::numeric_limits<int>::max() - (extent - 1));
        lo2_ = lo2;
        hi2_ = lo2 + (extent - 1);
    }
    // Only a few columns will be written (see ZeroedPages::expect_sparse_writes).
    void expect_sparse_writes() { pages_->expect_sparse_writes(); }
    // The pages of columns first..last made present (see ZeroedPages::populate); false where
    // the system offers no such request.
    bool populate_columns(int first, int last) const
    {
        check_subscript(name_, 2, first, lo2_, hi2_);
        check_subscript(name_, 2, last, first, hi2_);
        const std::size_t column = static_cast<std::size_t>(extent1()) * sizeof(T);
        return pages_->populate(static_cast<std::size_t>(first - lo2_) * column,
                                static_cast<std::size_t>(last - first + 1) * column);
    }
    // Every element set to all-zero bits (+0 for doubles and complex pairs).
    void zero() { std::memset(static_cast<void*>(data_), 0, size() * sizeof(T)); }
    const char* name() const { return name_; }
    std::size_t size() const
    {
        return static_cast<std::size_t>(extent1()) * static_cast<std::size_t>(extent2());
    }

    friend bool operator==(const Array2& a, const Array2& b)
    {
        return a.lo1_ == b.lo1_ && a.hi1_ == b.hi1_ && a.lo2_ == b.lo2_ && a.hi2_ == b.hi2_ &&
               std::memcmp(a.data_, b.data_, a.size() * sizeof(T)) == 0;
    }

    // Bytes of storage of an array with these index ranges; pemarch::Error naming the array when
    // the product does not fit a size.
    static std::size_t bytes_of(const char* name, int lo1, int hi1, int lo2, int hi2)
    {
        if (hi1 < lo1) subscript_error(name, 1, hi1, lo1, lo1);
        if (hi2 < lo2) subscript_error(name, 2, hi2, lo2, lo2);
        std::size_t elements = 0, bytes = 0;
        if (__builtin_mul_overflow(static_cast<std::size_t>(hi1 - lo1) + 1,
                                   static_cast<std::size_t>(hi2 - lo2) + 1, &elements) ||
            __builtin_mul_overflow(elements, sizeof(T), &bytes))
            throw Error(std::string("cannot allocate the model state: ") + name +
                        " needs more bytes than a size can count");
        return bytes;
    }

private:
    std::size_t offset(int i, int j) const
    {
        return static_cast<std::size_t>(i - lo1_) +
               static_cast<std::size_t>(j - lo2_) * static_cast<std::size_t>(extent1());
    }

    const char* name_;
    int lo1_, hi1_, lo2_, hi2_;
    std::unique_ptr<ZeroedPages> pages_;
    T* data_;
};

}  // namespace pemarch
