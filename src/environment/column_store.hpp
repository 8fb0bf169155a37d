// Whole-column transfers between the small per-step work columns and the range histories.
//
// A march computes each range step in work columns that stay in the first-level cache and then
// stores them into the histories with non-temporal stores: the histories are written once per
// march and read only by a later march, so they bypass the cache instead of evicting the working
// set. Bits are copied unchanged.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/lanes.hpp"

namespace pemarch {

static_assert(sizeof(cplx) == 16 && alignof(cplx) == 8, "cplx is a pair of doubles");

// Rows first..last of column j of `to` from elements first..last of `from`.
template <class A2, class A1>
inline void store_column(A2& to, int j, const A1& from, int first, int last)
{
    using T = std::remove_cv_t<std::remove_reference_t<decltype(*from.elements(first, last))>>;
    T* dst = to.column_rows(first, last, j);
    const T* src = from.elements(first, last);
    const int n = last - first + 1;
    if constexpr (sizeof(T) == 16) {
        // Every element of a 64-byte aligned history whose elements are 16 bytes is 16-byte aligned.
        for (int i = 0; i < n; ++i)
            _mm_stream_pd(reinterpret_cast<double*>(dst + i),
                          _mm_loadu_pd(reinterpret_cast<const double*>(src + i)));
    } else {
        static_assert(sizeof(T) == 8);
        int i = 0;
        if (reinterpret_cast<std::uintptr_t>(dst) % 16 != 0) {
            dst[0] = src[0];
            i = 1;
        }
        for (; i + 1 < n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
        for (; i < n; ++i) dst[i] = src[i];
    }
}

// Rows first..last of column j of `to` from the view `from`: of a work column (its elements
// first..last contiguous, as store_column stores them), or of a march's lane of a group's column.
template <class A2, class T>
inline void store_view_column(A2& to, int j, const CheckedView<T>& from, int first, int last)
{
    using E = std::remove_cv_t<T>;
    static_assert(sizeof(E) == 16);
    E* dst = to.column_rows(first, last, j);
    const E* src = &from[first];
    (void)from[last];  // the view holds every row stored
    for (int i = 0; i < last - first + 1; ++i)
        _mm_stream_pd(reinterpret_cast<double*>(dst + i),
                      _mm_loadu_pd(reinterpret_cast<const double*>(src + i)));
}
template <class A2>
inline void store_view_column(A2& to, int j, const LaneView<cplx>& from, int first, int last)
{
    cplx* dst = to.column_rows(first, last, j);
    for (int i = 0; i < last - first + 1; ++i) {
        const cplx z = from[first + i];
        _mm_stream_pd(reinterpret_cast<double*>(dst + i), _mm_set_pd(z.im, z.re));
    }
}

// Rows first..last of column j of `to` from lane `lane` of the group columns `from`.
template <class A2, class A1>
inline void store_lane_column(A2& to, int j, const A1& from, int first, int last, int lane)
{
    cplx* dst = to.column_rows(first, last, j);
    const auto* src = from.elements(first, last);
    const int n = last - first + 1;
    for (int i = 0; i < n; ++i)
        _mm_stream_pd(reinterpret_cast<double*>(dst + i), _mm_set_pd(src[i].im[lane], src[i].re[lane]));
}

// One double stored at `to` with a non-temporal store, its bits unchanged.
inline void store_past_cache(double* to, double value)
{
    long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long*>(to), bits);
}

// Makes the non-temporal stores of a march globally ordered before anything that follows.
inline void store_fence() { _mm_sfence(); }

}  // namespace pemarch
