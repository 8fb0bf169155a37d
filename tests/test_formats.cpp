// Field renderings: value -> exact text.
//
// Where a case sits on a rounding boundary, the comment gives the exact binary value of the
// double (its full decimal expansion), from which the expected text follows by rounding by hand.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/formats.hpp"
#include "support/printf_formats.hpp"
#include "support/test_support.hpp"

namespace pemarch {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }
std::string stars(int n) { return std::string(static_cast<std::size_t>(n), '*'); }

struct TextCase {
    double value;
    std::string text;
};

std::ostream& operator<<(std::ostream& os, const TextCase& c)
{
    std::ostringstream v;
    v.precision(17);
    v << c.value;
    return os << v.str() << " -> \"" << c.text << '"';
}

// ---------------------------------------------------------------------------------------------
// Scientific field, 14 columns.

class ScientificField : public ::testing::TestWithParam<TextCase> {};

TEST_P(ScientificField, RendersExactText)
{
    const std::string text = scientific_field(GetParam().value);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(text.size(), 14u);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ScientificField,
    ::testing::Values(TextCase{1.0, " 0.1000000E+01"}, TextCase{-2.5, "-0.2500000E+01"},
                      TextCase{123.456, " 0.1234560E+03"}, TextCase{1e-5, " 0.1000000E-04"},
                      TextCase{9.5, " 0.9500000E+01"},
                      // 0.3^20 = 3.486784401e-11, as in the first column of the tangent-linear check.
                      TextCase{3.486784401e-11, " 0.3486784E-10"},
                      // 0.3 * 0.3 = 0.08999999999999999666...: rounds up to 0.9000000E-01.
                      TextCase{0.3 * 0.3, " 0.9000000E-01"}));

INSTANTIATE_TEST_SUITE_P(Zero, ScientificField,
                         ::testing::Values(TextCase{0.0, " 0.0000000E+00"},
                                           TextCase{-0.0, " 0.0000000E+00"}));

// The seventh digit and its roll-over into the exponent.
INSTANTIATE_TEST_SUITE_P(
    Rounding, ScientificField,
    ::testing::Values(TextCase{0.99999996, " 0.1000000E+01"}, TextCase{-0.99999996, "-0.1000000E+01"},
                      TextCase{0.99999994, " 0.9999999E+00"},
                      // 0.99999995 is 0.99999994999999997080...: below the halfway point.
                      TextCase{0.99999995, " 0.9999999E+00"},
                      // 0.12345675 is 0.12345675000000000398...: above it.
                      TextCase{0.12345675, " 0.1234568E+00"},
                      // 0.12345665 is 0.12345665000000000111...: above it, though the 7th digit is even.
                      TextCase{0.12345665, " 0.1234567E+00"},
                      // Exact halves: ties go to the even digit.
                      TextCase{1234567.5, " 0.1234568E+07"}, TextCase{1234568.5, " 0.1234568E+07"}));

// Two-digit and three-digit exponents, and the crossings between them.
INSTANTIATE_TEST_SUITE_P(
    Exponent, ScientificField,
    ::testing::Values(TextCase{1e-100, " 0.1000000E-99"}, TextCase{1e-101, " 0.1000000-100"},
                      TextCase{-1e-101, "-0.1000000-100"},
                      // 0.99999996e-100 rounds up into the two-digit exponent, 0.99999994e-100 does not.
                      TextCase{9.9999996e-101, " 0.1000000E-99"}, TextCase{9.9999994e-101, " 0.9999999-100"},
                      TextCase{9.9999994e98, " 0.9999999E+99"},
                      // 9.9999995e98 is 9.99999949999999986...e98: stays below the crossing.
                      TextCase{9.9999995e98, " 0.9999999E+99"}, TextCase{9.9999996e98, " 0.1000000+100"},
                      // 1e99 is 9.99999999999999967...e98, which rounds to 0.1000000 x 10^100.
                      TextCase{1e99, " 0.1000000+100"}, TextCase{1e100, " 0.1000000+101"},
                      TextCase{-1e100, "-0.1000000+101"},
                      // The extremes of the doubles: 4.94065645841246544e-324 and 1.79769313486231570e308.
                      TextCase{std::numeric_limits<double>::denorm_min(), " 0.4940656-323"},
                      TextCase{DBL_MAX, " 0.1797693+309"}, TextCase{-DBL_MAX, "-0.1797693+309"}));

INSTANTIATE_TEST_SUITE_P(NotFinite, ScientificField,
                         ::testing::Values(TextCase{nan, blanks(11) + "NaN"},
                                           TextCase{-nan, blanks(11) + "NaN"},
                                           TextCase{inf, blanks(6) + "Infinity"},
                                           TextCase{-inf, blanks(5) + "-Infinity"}));

// ---------------------------------------------------------------------------------------------
// Fixed fields.

struct FixedCase {
    double value;
    int width;
    int decimals;
    std::string text;
};

std::ostream& operator<<(std::ostream& os, const FixedCase& c)
{
    std::ostringstream v;
    v.precision(17);
    v << c.value;
    return os << v.str() << " (" << c.width << '.' << c.decimals << ") -> \"" << c.text << '"';
}

class FixedField : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedField, RendersExactText)
{
    const FixedCase& c = GetParam();
    const std::string text = fixed_field(c.value, c.width, c.decimals);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.size(), static_cast<std::size_t>(c.width));
}

// Width 20 with 15 decimals: the loss values.
INSTANTIATE_TEST_SUITE_P(
    Loss, FixedField,
    ::testing::Values(
        FixedCase{85.5, 20, 15, "  85.500000000000000"}, FixedCase{0.0, 20, 15, "   0.000000000000000"},
        FixedCase{-0.0, 20, 15, "   0.000000000000000"},
        // 0.1 is 0.10000000000000000555...; 2/3 is 0.66666666666666662965...
        FixedCase{0.1, 20, 15, "   0.100000000000000"}, FixedCase{2.0 / 3.0, 20, 15, "   0.666666666666667"},
        // 2 + 2^-51 = 2.00000000000000044408...
        FixedCase{2.0000000000000004, 20, 15, "   2.000000000000000"},
        // 99.99999999999998578914...: the 15th decimal rounds up from 5 to 6.
        FixedCase{99.99999999999999, 20, 15, "  99.999999999999986"},
        // Negative values that round to zero keep their sign.
        FixedCase{-1e-20, 20, 15, "  -0.000000000000000"}, FixedCase{-4e-16, 20, 15, "  -0.000000000000000"},
        // The 15th decimal at its halfway points, decided by the binary value:
        // 5e-16 is 5.0000000000000003885e-16, 1.5e-15 is 1.4999999999999999193e-15,
        // 2.5e-15 is 2.4999999999999999970e-15, 6e-16 is 5.9999999999999998745e-16.
        FixedCase{5e-16, 20, 15, "   0.000000000000001"}, FixedCase{1.5e-15, 20, 15, "   0.000000000000001"},
        FixedCase{2.5e-15, 20, 15, "   0.000000000000002"},
        FixedCase{6e-16, 20, 15, "   0.000000000000001"}));

// Width 20 with 15 decimals overflows at 10^4 and at -10^3.
INSTANTIATE_TEST_SUITE_P(LossOverflow, FixedField,
                         ::testing::Values(
                             // The double below 10^4 is 10^4 - 2^-39 = 9999.99999999999818101...
                             FixedCase{std::nextafter(10000.0, 0.0), 20, 15, "9999.999999999998181"},
                             FixedCase{10000.0, 20, 15, stars(20)}, FixedCase{12345.6, 20, 15, stars(20)},
                             // The double above -10^3 is -10^3 + 2^-43 = -999.99999999999988631...
                             FixedCase{std::nextafter(-1000.0, 0.0), 20, 15, "-999.999999999999886"},
                             FixedCase{-1000.0, 20, 15, stars(20)}, FixedCase{1e300, 20, 15, stars(20)},
                             FixedCase{-1e300, 20, 15, stars(20)}));

// Width 10 with 1 decimal: the depth point numbers.
INSTANTIATE_TEST_SUITE_P(
    Depth, FixedField,
    ::testing::Values(FixedCase{240.0, 10, 1, "     240.0"}, FixedCase{1.0, 10, 1, "       1.0"},
                      FixedCase{0.0, 10, 1, "       0.0"}, FixedCase{-0.04, 10, 1, "      -0.0"},
                      // Exact half 0.25 goes to the even digit; 0.35 is 0.34999999999999997779...,
                      // 0.45 is 0.45000000000000001110..., 0.05 is 0.05000000000000000277...
                      FixedCase{0.25, 10, 1, "       0.2"}, FixedCase{0.35, 10, 1, "       0.3"},
                      FixedCase{0.45, 10, 1, "       0.5"}, FixedCase{0.05, 10, 1, "       0.1"},
                      // Overflow at 10^8 - 0.05 and -10^7 + 0.05:
                      // 99999999.94 is 99999999.93999999761..., 99999999.95 is 99999999.95000000298...,
                      // -9999999.95 is -9999999.94999999925...
                      FixedCase{99999999.94, 10, 1, "99999999.9"}, FixedCase{99999999.95, 10, 1, stars(10)},
                      FixedCase{-9999999.94, 10, 1, "-9999999.9"},
                      FixedCase{-9999999.95, 10, 1, "-9999999.9"}, FixedCase{-9999999.96, 10, 1, stars(10)}));

// Other widths; without decimals the point is still written.
INSTANTIATE_TEST_SUITE_P(OtherWidths, FixedField,
                         ::testing::Values(FixedCase{5.0, 5, 0, "   5."}, FixedCase{2.5, 5, 0, "   2."},
                                           FixedCase{0.3, 2, 0, "0."}, FixedCase{-3.14159, 8, 3, "  -3.142"},
                                           FixedCase{-3.14159, 5, 3, stars(5)}, FixedCase{7.0, 1, 0, "*"}));

INSTANTIATE_TEST_SUITE_P(NotFinite, FixedField,
                         ::testing::Values(FixedCase{nan, 20, 15, blanks(17) + "NaN"},
                                           FixedCase{inf, 20, 15, blanks(12) + "Infinity"},
                                           FixedCase{-inf, 20, 15, blanks(11) + "-Infinity"},
                                           FixedCase{nan, 10, 1, blanks(7) + "NaN"},
                                           FixedCase{-inf, 10, 1, " -Infinity"},
                                           FixedCase{-inf, 9, 1, "-Infinity"},
                                           FixedCase{-inf, 8, 1, stars(8)}, FixedCase{nan, 2, 0, stars(2)}));

// ---------------------------------------------------------------------------------------------
// Integer field, 12 columns.

struct IntegerCase {
    int value;
    std::string text;
};

std::ostream& operator<<(std::ostream& os, const IntegerCase& c)
{
    return os << c.value << " -> \"" << c.text << '"';
}

class IntegerField : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerField, RendersExactText) { EXPECT_EQ(integer_field(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Values, IntegerField,
                         ::testing::Values(IntegerCase{0, blanks(11) + "0"},
                                           IntegerCase{20, blanks(10) + "20"},
                                           IntegerCase{-7, blanks(10) + "-7"},
                                           IntegerCase{INT_MAX, "  2147483647"},
                                           IntegerCase{INT_MIN, " -2147483648"}));

// ---------------------------------------------------------------------------------------------
// Free-form double field, 24 columns: the number in 19, then five blanks.

class FreeformDoubleField : public ::testing::TestWithParam<TextCase> {};

TEST_P(FreeformDoubleField, RendersExactText)
{
    const std::string text = freeform_double_field(GetParam().value);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_EQ(text.size(), 24u);
}

const std::string tail = blanks(5);

INSTANTIATE_TEST_SUITE_P(
    Ranges, FreeformDoubleField,
    ::testing::Values(
        TextCase{50.0, "   50.0000000000000" + tail}, TextCase{20000.0, "   20000.0000000000" + tail},
        TextCase{19950.0, "   19950.0000000000" + tail}, TextCase{1.0, "   1.00000000000000" + tail},
        TextCase{-1234.5, "  -1234.50000000000" + tail},
        // Below 1: no digit before the point counts, so all 15 digits are decimals.
        TextCase{0.1, "  0.100000000000000" + tail}, TextCase{-0.1, " -0.100000000000000" + tail},
        // 15 digits before the point: no decimals, the point stays.
        TextCase{1e14, "   100000000000000." + tail},
        // 999999999999999.375
        TextCase{999999999999999.4, "   999999999999999." + tail}));

// The 15th significant digit, and the carry that changes the number of integer digits.
INSTANTIATE_TEST_SUITE_P(
    Rounding, FreeformDoubleField,
    ::testing::Values(
        // 2/3 is 0.66666666666666662965...
        TextCase{2.0 / 3.0, "  0.666666666666667" + tail},
        // 0.5000000000000006 is 0.50000000000000055511...; 0.2500000000000005 is
        // 0.25000000000000049960...; 1.000000000000005 is 1.00000000000000510702...
        TextCase{0.5000000000000006, "  0.500000000000001" + tail},
        TextCase{0.2500000000000005, "  0.250000000000000" + tail},
        TextCase{1.000000000000005, "   1.00000000000001" + tail},
        // Exact halves go to the even digit.
        TextCase{123456789012345.5, "   123456789012346." + tail},
        TextCase{123456789012344.5, "   123456789012344." + tail},
        // 1 - 2^-53 = 0.99999999999999988897... rounds to 1: one integer digit, 14 decimals.
        TextCase{0.9999999999999999, "   1.00000000000000" + tail},
        // 99.99999999999998578914... rounds to 100: three integer digits.
        TextCase{99.99999999999999, "   100.000000000000" + tail},
        // 0.09999999999999999167... rounds to 0.1 and is written as 0.1.
        TextCase{0.09999999999999999, "  0.100000000000000" + tail}));

// Outside 0.1 <= |x| < 1e15: zero as a magnitude below 1, otherwise 15 significant digits in
// exponent form across all 24 columns, the words for non-finite values.
INSTANTIATE_TEST_SUITE_P(
    OutsideRange, FreeformDoubleField,
    ::testing::Values(TextCase{0.0, "  0.000000000000000" + tail},
                      TextCase{-0.0, "  0.000000000000000" + tail},
                      // 999999999999999.875 rounds to 1e15.
                      TextCase{999999999999999.9, "    1.00000000000000E+15"},
                      TextCase{1e15, "    1.00000000000000E+15"}, TextCase{-1e15, "   -1.00000000000000E+15"},
                      TextCase{1e300, "   1.00000000000000E+300"}, TextCase{0.05, "    5.00000000000000E-02"},
                      // 4.94065645841246544...e-324
                      TextCase{-std::numeric_limits<double>::denorm_min(), "  -4.94065645841247E-324"},
                      TextCase{nan, blanks(16) + "NaN" + tail}, TextCase{inf, blanks(11) + "Infinity" + tail},
                      TextCase{-inf, blanks(10) + "-Infinity" + tail}));

// ---------------------------------------------------------------------------------------------
// Byte equality with the renderings by snprintf (support/printf_formats.hpp) over a fixed set of
// doubles: every class of double, and the values where the rounding is hardest to get right.

double from_bits(std::uint64_t bits)
{
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The double and its two neighbours on either side.
void push_with_neighbours(std::vector<double>& v, double x)
{
    const double down = std::nextafter(x, -inf);
    const double up = std::nextafter(x, inf);
    for (double y : {std::nextafter(down, -inf), down, x, up, std::nextafter(up, inf)}) v.push_back(y);
}

// An odd integer of 1 to `bits` bits, the bit length uniform: magnitudes spread over all scales.
std::uint64_t odd_integer(std::mt19937_64& rng, int bits)
{
    const int length = std::uniform_int_distribution<int>(1, bits)(rng);
    return (rng() >> (64 - length)) | 1u;
}

// Exact ties of fixed `decimals`: x 10^decimals is a half-integer exactly when
// x = j 2^-(decimals+1) with j odd, since 10^d 2^-(d+1) = 5^d / 2 and 5^d is odd.
void push_fixed_ties(std::vector<double>& v, std::mt19937_64& rng, int decimals, int count)
{
    for (int c = 0; c < count; ++c)
        push_with_neighbours(v, std::ldexp(static_cast<double>(odd_integer(rng, 53)), -(decimals + 1)));
}

// Exact ties of `significant` digits: x = (D + 1/2) 10^E with 10^(s-1) <= D < 10^s, that is
// x = N 10^E / 2 with N = 2D + 1 odd. For E >= 0 that is N 5^E 2^(E-1), exact while N 5^E < 2^53;
// for E < 0 it is exact only when 5^-E divides N, N = 5^-E j, and then x = j 2^(E-1).
void push_significant_ties(std::vector<double>& v, std::mt19937_64& rng, int significant, int per_exponent)
{
    const double low = 2.0 * std::pow(10.0, significant - 1) + 1.0;  // smallest N
    const double high = 2.0 * std::pow(10.0, significant) - 1.0;     // largest N
    for (int E = -2 * significant; E <= 2 * significant; ++E) {
        const double five = std::pow(5.0, std::abs(E));  // exact while below 2^53, the only use
        for (int c = 0; c < per_exponent; ++c) {
            if (E >= 0) {
                const double n_high = std::min(high, std::ldexp(1.0, 53) / five);
                if (n_high < low) break;
                auto N = static_cast<std::uint64_t>(std::uniform_real_distribution<double>(low, n_high)(rng));
                N |= 1u;
                if (static_cast<double>(N) * five >= std::ldexp(1.0, 53)) N -= 2;
                push_with_neighbours(v, std::ldexp(static_cast<double>(N) * five, E - 1));
            } else {
                // j odd with low <= 5^-E j <= high.
                const double j_low = std::ceil(low / five);
                const double j_high = std::floor(high / five);
                if (j_high < j_low || five >= std::ldexp(1.0, 53)) break;
                auto j =
                    static_cast<std::uint64_t>(std::uniform_real_distribution<double>(j_low, j_high)(rng));
                j |= 1u;
                if (static_cast<double>(j) > j_high) j -= 2;
                if (static_cast<double>(j) < j_low) continue;  // no odd j in the range
                push_with_neighbours(v, std::ldexp(static_cast<double>(j), E - 1));
            }
        }
    }
}

double parsed(const char* format, auto... args)
{
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    return std::strtod(text, nullptr);
}

const std::vector<double>& equivalence_values()
{
    static const std::vector<double> values = [] {
        std::vector<double> v;
        std::mt19937_64 rng(0x5eed'f0e7'1055ULL);

        // Zeros, the extremes, the non-finite values.
        for (double x : {0.0, 1.0, 0.5, 2.0, DBL_MIN, DBL_MAX, std::numeric_limits<double>::denorm_min()})
            push_with_neighbours(v, x);
        for (double x : {inf, -inf, nan, -nan}) v.push_back(x);

        // Random bit patterns: every exponent equally often.
        for (int c = 0; c < 40000; ++c) v.push_back(from_bits(rng()));
        // Subnormals.
        for (int c = 0; c < 3000; ++c) v.push_back(from_bits(rng() & ((std::uint64_t{1} << 52) - 1)));
        // Loss values, and the span across the limits of the loss field (10^4 and -10^3).
        std::uniform_real_distribution<double> loss(30.0, 120.0), wide(-2000.0, 12000.0);
        for (int c = 0; c < 20000; ++c) v.push_back(loss(rng));
        for (int c = 0; c < 10000; ++c) v.push_back(wide(rng));
        // Magnitudes from 10^-25 to 10^25.
        std::uniform_real_distribution<double> decade(-25.0, 25.0);
        for (int c = 0; c < 10000; ++c) v.push_back(std::pow(10.0, decade(rng)));
        // Integers of every length up to 2^53.
        for (int c = 0; c < 3000; ++c) v.push_back(static_cast<double>(odd_integer(rng, 53) - 1));

        // Powers of ten, and the values that round up to them at 7 and at 15 significant digits.
        for (int k = -324; k <= 308; ++k) {
            push_with_neighbours(v, parsed("1e%d", k));
            push_with_neighbours(v, parsed("9.9999995e%d", k));
            push_with_neighbours(v, parsed("9.99999999999999950e%d", k));
        }
        // The ends of the free-form layout: 0.1, 1e15 and the values that round to them.
        for (double x : {0.1, 0.09999999999999999, 0.0999999999999999950, 1e15, 999999999999999.5, 1e14,
                         99999999999999.95, 1.0, 0.99999999999999995}) {
            double down = x, up = x;
            for (int c = 0; c < 64; ++c) {
                v.push_back(down = std::nextafter(down, 0.0));
                v.push_back(up = std::nextafter(up, inf));
            }
            v.push_back(x);
        }

        // Ties and near-ties of the decimals the program writes and of a few others.
        for (int decimals : {0, 1, 2, 3, 6, 15, 17, 20}) push_fixed_ties(v, rng, decimals, 1000);
        // Near-ties of 15 decimals in the loss range, written in decimal: d.ddd...d5.
        std::uniform_int_distribution<long long> fraction(0, 999'999'999'999'999LL);
        std::uniform_int_distribution<int> whole(0, 10000);
        for (int c = 0; c < 4000; ++c)
            push_with_neighbours(v, parsed("%d.%015lld5", whole(rng), fraction(rng)));
        // Ties and near-ties of 7 and of 15 significant digits.
        push_significant_ties(v, rng, 7, 100);
        push_significant_ties(v, rng, 15, 100);

        // Both signs of everything.
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
        return v;
    }();
    return values;
}

std::string describe(double x)
{
    char text[96];
    std::snprintf(text, sizeof text, "%a (%.17g)", x, x);
    return text;
}

struct FixedFormat {
    int width;
    int decimals;
    std::size_t stride = 1;  // every value, or every stride-th for fields of a thousand digits
};

std::ostream& operator<<(std::ostream& os, const FixedFormat& f)
{
    return os << f.width << '.' << f.decimals;
}

class FixedFieldAgainstPrintf : public ::testing::TestWithParam<FixedFormat> {};

// fixed_field, and append_fixed_field onto a record buffer reused from value to value.
TEST_P(FixedFieldAgainstPrintf, SameBytesForEveryValue)
{
    const auto [width, decimals, stride] = GetParam();
    const std::string lead = "     240.0  ";
    std::string record;
    const std::vector<double>& values = equivalence_values();
    for (std::size_t i = 0; i < values.size(); i += stride) {
        const double x = values[i];
        const std::string expected = test::printf_formats::fixed_field(x, width, decimals);
        ASSERT_EQ(fixed_field(x, width, decimals), expected) << describe(x);
        record.assign(lead);
        append_fixed_field(record, x, width, decimals);
        ASSERT_EQ(record, lead + expected) << describe(x);
    }
}

// The loss and depth fields, narrow and wide fields, and fields wide enough for every double.
INSTANTIATE_TEST_SUITE_P(Formats, FixedFieldAgainstPrintf,
                         ::testing::Values(FixedFormat{20, 15}, FixedFormat{10, 1}, FixedFormat{1, 0},
                                           FixedFormat{2, 0}, FixedFormat{5, 0}, FixedFormat{8, 3},
                                           FixedFormat{12, 6}, FixedFormat{25, 17}, FixedFormat{30, 20},
                                           FixedFormat{400, 0}, FixedFormat{400, 15},
                                           FixedFormat{1100, 1074, 16}),
                         [](const ::testing::TestParamInfo<FixedFormat>& format) {
                             return "Width" + std::to_string(format.param.width) + "Decimals" +
                                    std::to_string(format.param.decimals);
                         });

TEST(ScientificFieldAgainstPrintf, SameBytesForEveryValue)
{
    for (double x : equivalence_values())
        ASSERT_EQ(scientific_field(x), test::printf_formats::scientific_field(x)) << describe(x);
}

TEST(FreeformDoubleFieldAgainstPrintf, SameBytesForEveryValue)
{
    for (double x : equivalence_values())
        ASSERT_EQ(freeform_double_field(x), test::printf_formats::freeform_double_field(x)) << describe(x);
}

// ---------------------------------------------------------------------------------------------
// Every field of the recorded check outputs is the rendering of the double nearest its text:
// a 7-digit or integer text parses back to a value that rounds to the same text.

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fields of 14 columns, each after `lead` blanks, across the whole record.
void expect_scientific_fields_reproduce(const std::string& line, std::size_t first, std::size_t lead)
{
    for (std::size_t at = first; at < line.size(); at += lead + 14) {
        EXPECT_EQ(line.substr(at - lead, lead), blanks(static_cast<int>(lead))) << line;
        const std::string field = line.substr(at, 14);
        EXPECT_EQ(scientific_field(std::strtod(field.c_str(), nullptr)), field) << line;
    }
}

TEST(RecordedOutputs, CheckFilesReRenderIdentically)
{
    const std::string dir = std::string(PEMARCH_TEST_DATA) + "/summer_thermocline/";
    struct File {
        const char* name;
        std::size_t first_field;  // column (from 0) where the first scientific field starts
        std::size_t length;
    };
    for (const File& f :
         {File{"tangent.dat", 2, 64}, File{"adjoint.dat", 0, 62}, File{"gradient.dat", 0, 62}}) {
        const auto lines = lines_of(test::read_file(dir + f.name));
        ASSERT_EQ(lines.size(), 21u) << f.name;
        for (const std::string& line : lines) {
            ASSERT_EQ(line.size(), f.length) << f.name << ": " << line;
            if (f.first_field > 0) {
                EXPECT_EQ(line.substr(0, 2), "  ");
            }
            const std::string first = line.substr(f.first_field, 14);
            EXPECT_EQ(scientific_field(std::strtod(first.c_str(), nullptr)), first) << line;
            expect_scientific_fields_reproduce(line, f.first_field + 16, 2);
        }
    }
}

TEST(RecordedOutputs, ResultRecordsReRenderIdentically)
{
    const auto lines =
        lines_of(test::read_file(std::string(PEMARCH_TEST_DATA) + "/summer_thermocline/stdout.txt"));
    ASSERT_EQ(lines.size(), 66u);
    int records = 0;
    for (const std::string& line : lines) {
        if (line.size() != 60) continue;  // a heading
        EXPECT_EQ(integer_field(records++ % 21), line.substr(0, 12)) << line;
        expect_scientific_fields_reproduce(line, 14, 2);
    }
    EXPECT_EQ(records, 63);
}

}  // namespace
}  // namespace pemarch
