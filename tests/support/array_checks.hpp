// Element-wise facts about the model's fixed-extent arrays. Each check reports the first element
// that breaks it, by array name and subscripts.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch::test {

inline double magnitude(double x) { return std::fabs(x); }
inline double magnitude(cplx z) { return std::hypot(z.re, z.im); }
inline double difference(double a, double b) { return a - b; }
inline cplx difference(cplx a, cplx b) { return csub(a, b); }

inline std::string text_of(double x)
{
    std::ostringstream s;
    s.precision(17);
    s << x;
    return s.str();
}
inline std::string text_of(cplx z)
{
    std::ostringstream s;
    s.precision(17);
    s << '(' << z.re << ", " << z.im << ')';
    return s.str();
}

// The same bits, so +0 and -0 differ and a NaN equals itself.
template <class T>
bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A heap copy of a (possibly large) array or value, to compare a later state with.
template <class A>
std::unique_ptr<A> snapshot(const A& a)
{
    return std::make_unique<A>(a);
}

// Index boxes: rows i_lo..i_hi and columns j_lo..j_hi, inclusive.
struct Rows {
    int lo, hi;
};
struct Cols {
    int lo, hi;
};

template <class A>
constexpr Rows all_rows()
{
    return {A::lower1, A::upper1};
}
template <class A>
constexpr Cols all_cols()
{
    return {A::lower2, A::upper2};
}

// Every element of a(rows, cols) is zero (either sign).
template <class A>
::testing::AssertionResult zero_in(const A& a, Rows r, Cols c)
{
    for (int j = c.lo; j <= c.hi; ++j)
        for (int i = r.lo; i <= r.hi; ++i)
            if (magnitude(a(i, j)) != 0.0)
                return ::testing::AssertionFailure() << a.name() << "(" << i << ", " << j
                                                     << ") = " << text_of(a(i, j));
    return ::testing::AssertionSuccess();
}
template <class A>
::testing::AssertionResult all_zero(const A& a)
{
    return zero_in(a, all_rows<A>(), all_cols<A>());
}

// One-index arrays.
template <class A>
::testing::AssertionResult zero_in_1d(const A& a, int lo, int hi)
{
    for (int i = lo; i <= hi; ++i)
        if (magnitude(a(i)) != 0.0)
            return ::testing::AssertionFailure() << a.name() << "(" << i << ") = " << text_of(a(i));
    return ::testing::AssertionSuccess();
}
template <class A>
::testing::AssertionResult all_zero_1d(const A& a)
{
    return zero_in_1d(a, A::lower, A::upper);
}

// got and want agree bit for bit in every element.
template <class A>
::testing::AssertionResult bit_identical(const A& got, const A& want)
{
    for (int j = A::lower2; j <= A::upper2; ++j)
        for (int i = A::lower1; i <= A::upper1; ++i)
            if (!same_bits(got(i, j), want(i, j)))
                return ::testing::AssertionFailure() << got.name() << "(" << i << ", " << j
                                                     << ") = " << text_of(got(i, j)) << ", was "
                                                     << text_of(want(i, j));
    return ::testing::AssertionSuccess();
}
template <class A>
::testing::AssertionResult bit_identical_1d(const A& got, const A& want)
{
    for (int i = A::lower; i <= A::upper; ++i)
        if (!same_bits(got(i), want(i)))
            return ::testing::AssertionFailure() << got.name() << "(" << i << ") = " << text_of(got(i))
                                                 << ", was " << text_of(want(i));
    return ::testing::AssertionSuccess();
}

// In every column j of cols, max_i |got(i, j) - want(i, j)| <= tol * max_i |want(i, j)| over
// rows, with want(i, j) given by a function.
template <class A, class Want>
::testing::AssertionResult columns_close(const A& got, Want want, double tol, Rows r, Cols c)
{
    for (int j = c.lo; j <= c.hi; ++j) {
        double scale = 0.0;
        double error = 0.0;
        int worst = r.lo;
        for (int i = r.lo; i <= r.hi; ++i) {
            const auto w = want(i, j);
            scale = std::fmax(scale, magnitude(w));
            const double e = magnitude(difference(got(i, j), w));
            if (!(e <= error)) {
                error = e;
                worst = i;
            }
        }
        if (!(error <= tol * scale))
            return ::testing::AssertionFailure()
                   << got.name() << " column " << j << ": error " << error << " at row " << worst
                   << " (" << text_of(got(worst, j)) << " against " << text_of(want(worst, j))
                   << "), column scale " << scale << ", tolerance " << tol;
    }
    return ::testing::AssertionSuccess();
}
template <class A, class Want>
::testing::AssertionResult columns_close(const A& got, Want want, double tol)
{
    return columns_close(got, want, tol, all_rows<A>(), all_cols<A>());
}

}  // namespace pemarch::test
