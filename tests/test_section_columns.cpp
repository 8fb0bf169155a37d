// The pieces a section's marches read a step through: whether a step's profile is the one last
// formed (compared where it lies in the section, bit for bit), and a march's lane of a block read in
// place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "environment/error.hpp"
#include "environment/lanes.hpp"
#include "environment/section.hpp"

namespace pemarch {
namespace {

constexpr int NZ_ = 7;

// Three columns; the profile at place p as section_column_at forms it, then changed as each case
// says: section_column_is must tell exactly whether anything changed.
TEST(SectionColumns, AProfileIsTheOneFormedOnlyWhenEveryBitAgrees)
{
    Array2<double> x("x", 1, NZ_, 1, 3);
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= NZ_; ++i) x(i, j) = 1500.0 + 0.37 * i - 1.1 * j * j + (i == 4 ? 0.0 : 0.1);
    x(4, 2) = -0.0;  // a node whose sign of zero shows where the interpolation leaves it alone
    x(4, 3) = 0.0;
    struct Case {
        SectionPlace p;
        int row;       // element changed after forming (0: none)
        double value;  // its new value
        bool same;
    };
    const Case cases[] = {
        {{1, 0.0}, 0, 0.0, true},   {{2, 0.0}, 0, 0.0, true},    {{1, 0.25}, 0, 0.0, true},
        {{2, 0.625}, 0, 0.0, true}, {{1, 0.0}, NZ_, 1.0, false}, {{2, 0.625}, NZ_, 1.0, false},
        {{1, 0.25}, 1, 1.0, false}, {{2, 0.0}, 4, 0.0, false},  // -0 formed (the node as it is), +0 compared
        {{2, 0.5}, 4, -0.0, false},  // -0 + 0.5 (0 - (-0)) = +0 formed, -0 compared
    };
    for (const Case& c : cases) {
        Array1<double> formed("formed", 1, NZ_);
        section_column_at(x, c.p, formed);
        // The independent reference: the interpolation written out.
        for (int i = 1; i <= NZ_; ++i) {
            const double a = x(i, c.p.j);
            const double v = c.p.w == 0.0 ? a : a + c.p.w * (x(i, c.p.j + 1) - a);
            ASSERT_EQ(std::memcmp(&v, &formed(i), sizeof v), 0) << c.p.j << " " << c.p.w << " " << i;
        }
        if (c.row > 0) formed(c.row) = c.value;
        EXPECT_EQ(section_column_is(x, c.p, formed), c.same) << c.p.j << " " << c.p.w << " " << c.row;
    }
}

// Lane l of a column of lane4 and of cplx4, read in place, is each element's lane l; a subscript
// outside the view's rows, or a lane outside 0..3, stops the call.
TEST(SectionColumns, ALaneViewReadsItsLaneOfEveryElementAndChecksItsRows)
{
    Array1<lane4> r("r", 1, NZ_);
    Array1<cplx4> z("z", 1, NZ_);
    for (int k = 1; k <= NZ_; ++k)
        for (int l = 0; l < LANES; ++l) {
            set_lane_at(r(k), l, 10.0 * k + l);
            set_lane_at(z(k), l, cplx{100.0 * k + l, -(100.0 * k + l) - 0.5});
        }
    for (int l = 0; l < LANES; ++l) {
        const LaneView<double> rv(r, 2, NZ_ - 1, l);
        const LaneView<cplx> zv(z, 2, NZ_ - 1, l);
        for (int k = 2; k <= NZ_ - 1; ++k) {
            EXPECT_EQ(rv[k], 10.0 * k + l);
            EXPECT_EQ(zv[k].re, 100.0 * k + l);
            EXPECT_EQ(zv[k].im, -(100.0 * k + l) - 0.5);
        }
        EXPECT_THROW((void)rv[1], Error);
        EXPECT_THROW((void)zv[NZ_], Error);
    }
    EXPECT_THROW(LaneView<double>(r, 1, NZ_, LANES), Error);
    EXPECT_THROW(LaneView<cplx>(z, 1, NZ_ + 1, 0), Error);
}

}  // namespace
}  // namespace pemarch
