// Lanes: several independent marches of one kind advancing in lockstep, one per lane of a vector
// of doubles.
//
// A march is written once over its value type V: a double for one march, or lane4, four doubles
// side by side, for a group of four. Every arithmetic operation on lane4 applies the IEEE operation
// of the single march to each lane on its own (no horizontal operation, no reassociation, no
// fusion), so lane i of a group gives bit for bit the march of its own inputs alone. Values shared
// by the marches of a group (the operators of a common environment, a common forward trajectory)
// are broadcast to the lanes with splat.
//
// Code over lane4 compiles to two SSE2 operations per operation by default, and to one AVX
// operation inside a function built for AVX2 (never with FMA: see vector_clones.hpp). A lane4
// passed by value travels in a register where AVX is enabled and in memory where it is not, so
// no call may pass one between functions built for different instruction sets: every function
// that takes or returns a lane value is always_inline, and so inlined into the variant that
// calls it in every build (the Debug build of the reliability checks shows it). A lambda's call
// operator is not: at -O0 it is a function of the default instruction set, called from the
// variant, so a lambda takes a lane4 only by reference. (A complex group, two lane4, travels in
// memory either way.)
#pragma once

#include <cstring>
#include <type_traits>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"

namespace pemarch {

inline constexpr int LANES = 4;  // marches in a group

// Four doubles in a GCC vector, aligned to their size in every function, with or without AVX, so
// that all agree on the layout of arrays of them. Arithmetic is lane by lane.
struct alignas(32) lane4 {
    typedef double raw __attribute__((vector_size(32)));
    raw v;

    double operator[](int i) const { return v[i]; }
};

#define PEMARCH_LANE4_OPERATOR(op)                                                             \
    [[gnu::always_inline]] inline lane4 operator op(lane4 a, lane4 b) { return {a.v op b.v}; } \
    [[gnu::always_inline]] inline lane4 operator op(double a, lane4 b)                         \
    {                                                                                          \
        return {lane4::raw{a, a, a, a} op b.v};                                                \
    }                                                                                          \
    [[gnu::always_inline]] inline lane4 operator op(lane4 a, double b)                         \
    {                                                                                          \
        return {a.v op lane4::raw{b, b, b, b}};                                                \
    }
PEMARCH_LANE4_OPERATOR(+)
PEMARCH_LANE4_OPERATOR(-)
PEMARCH_LANE4_OPERATOR(*)
PEMARCH_LANE4_OPERATOR(/)
#undef PEMARCH_LANE4_OPERATOR
[[gnu::always_inline]] inline lane4 operator-(lane4 a) { return {-a.v}; }

using cplx4 = basic_cplx<lane4>;

// A group has 1..LANES marches; any other count stops the call naming it.
inline void check_group_size(int count) { check_subscript("marches of a group", 1, count, 1, LANES); }

// Number of marches a value of type V carries.
template <class V>
inline constexpr int lanes_of = 1;
template <>
inline constexpr int lanes_of<lane4> = LANES;

// A value shared by every lane: each lane holds x's own bits (a lane of -0 stays -0).
template <class V>
[[gnu::always_inline]] inline V splat(double x)
{
    if constexpr (lanes_of<V> == 1)
        return x;
    else
        return V{typename V::raw{x, x, x, x}};
}
// A value of a march's lanes: itself when it holds them already, else x in every lane.
template <class V, class P>
[[gnu::always_inline]] inline V as_lanes(P x)
{
    if constexpr (std::is_same_v<P, V>)
        return x;
    else
        return splat<V>(x);
}

// Each part read from memory on its own: GCC otherwise loads the pair as one vector and
// broadcasts each half with two shuffles, where a broadcasting load needs none.
template <class V>
[[gnu::always_inline]] inline basic_cplx<V> splat(const cplx& z)
{
    if constexpr (lanes_of<V> == 1) {
        return z;
    } else {
        double re, im;
        std::memcpy(&re, &z.re, sizeof re);
        std::memcpy(&im, &z.im, sizeof im);
        return {splat<V>(re), splat<V>(im)};
    }
}

// Lane i of a value, and a value's lane i set.
[[gnu::always_inline]] inline double lane(double x, int) { return x; }
[[gnu::always_inline]] inline double lane(lane4 x, int i) { return x[i]; }
template <class V>
[[gnu::always_inline]] inline cplx lane(basic_cplx<V> z, int i)
{
    return {lane(z.re, i), lane(z.im, i)};
}
[[gnu::always_inline]] inline void set_lane(double& x, int, double v) { x = v; }
[[gnu::always_inline]] inline void set_lane(lane4& x, int i, double v) { x.v[i] = v; }
template <class V>
[[gnu::always_inline]] inline void set_lane(basic_cplx<V>& z, int i, cplx v)
{
    set_lane(z.re, i, v.re);
    set_lane(z.im, i, v.im);
}

// Lane l of a value and a value's lane l set, for l known only at run time: a load or a store at
// its place in memory (a lane4 holds its lanes in order, a complex group its real lanes, then
// its imaginary lanes).
[[gnu::always_inline]] inline double lane_at(const lane4& x, int l)
{
    double v;
    __builtin_memcpy(&v, reinterpret_cast<const char*>(&x) + sizeof(double) * static_cast<unsigned>(l),
                     sizeof v);
    return v;
}
[[gnu::always_inline]] inline void set_lane_at(lane4& x, int l, double v)
{
    __builtin_memcpy(reinterpret_cast<char*>(&x) + sizeof(double) * static_cast<unsigned>(l), &v, sizeof v);
}
[[gnu::always_inline]] inline cplx lane_at(const cplx4& z, int l)
{
    return {lane_at(z.re, l), lane_at(z.im, l)};
}
[[gnu::always_inline]] inline void set_lane_at(cplx4& z, int l, cplx v)
{
    set_lane_at(z.re, l, v.re);
    set_lane_at(z.im, l, v.im);
}

// Lane l of elements lo..hi of a group's column (a lane4 or a complex group each), read as the
// values of the march in lane l without copying them out: each subscript checked against lo..hi,
// as a CheckedView's. T is double for a column of lane4, cplx for one of cplx4.
template <class T>
class LaneView {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, cplx>);
    using Group = std::conditional_t<std::is_same_v<T, double>, lane4, cplx4>;

public:
    LaneView() = default;
    LaneView(const Array1<Group>& a, int lo, int hi, int l)
        : name_(a.name()), first_(a.elements(lo, hi)), lo_(lo), hi_(hi), lane_(l)
    {
        check_subscript("lane of a group", 1, l, 0, LANES - 1);
    }
    LaneView(const Array2<Group>& a, int column, int lo, int hi, int l)
        : name_(a.name()), first_(a.column_rows(lo, hi, column)), lo_(lo), hi_(hi), lane_(l)
    {
        check_subscript("lane of a group", 1, l, 0, LANES - 1);
    }
    [[gnu::always_inline]] T operator[](int i) const
    {
        check_subscript(name_, 1, i, lo_, hi_);
        return lane_at(first_[i - lo_], lane_);
    }

private:
    const char* name_ = "";
    const Group* first_ = nullptr;
    int lo_ = 1, hi_ = 0, lane_ = 0;
};

// Lane i of to(k), k = lo..hi, from (*from[i])(k) for the `count` marches of a group; the lanes past
// `count` repeat the first march's values.
template <class To, class From>
[[gnu::always_inline]] inline void pack_lanes(To& to, const From* const* from, int count, int lo, int hi)
{
    for (int k = lo; k <= hi; ++k) {
        lane4 v{};
        for (int i = 0; i < LANES; ++i) set_lane(v, i, (*from[i < count ? i : 0])(k));
        to(k) = v;
    }
}

// (*to[i])(k) from lane i of from(k), k = lo..hi, for the `count` marches of a group.
template <class To, class From>
[[gnu::always_inline]] inline void unpack_lanes(To* const* to, const From& from, int count, int lo, int hi)
{
    for (int i = 0; i < count; ++i)
        for (int k = lo; k <= hi; ++k) (*to[i])(k) = lane(from(k), i);
}

}  // namespace pemarch
