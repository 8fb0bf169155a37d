// Text renderings of every number the program writes.
//
// Every rendering rounds the exact binary value of its argument once, by the C library's
// formatted conversion (correctly rounded, ties to even in the default rounding mode), and then
// only rearranges the digits it produced. Nothing here depends on the locale: the conversions
// used never insert grouping characters, and the decimal point is taken as '.' ("C" locale).
#include "driver/formats.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pemarch {
namespace {

constexpr int scientific_width = 14;
constexpr int integer_width = 12;
constexpr int freeform_number_width = 19;  // the number, right-justified
constexpr int freeform_tail_blanks = 5;    // then five blanks: 24 columns in all
constexpr int freeform_significant = 15;

// `text` right-justified in `width` columns, or `width` asterisks when it needs more.
std::string right_justified(const std::string& text, int width)
{
    const auto w = static_cast<std::size_t>(width);
    if (text.size() > w) return std::string(w, '*');
    return std::string(w - text.size(), ' ') + text;
}

// "NaN", "Infinity" or "-Infinity" for a value that is not finite.
std::string non_finite_text(double value)
{
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// printf-style conversion of one double into a std::string of any length.
template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    // Texts of the fields fit the buffer; a longer one (a fixed field of a huge value, written as
    // asterisks) is formatted again at its length.
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// |value| (finite, non-zero) correctly rounded to `significant` digits: the digits d1..dn with
// d1 != 0 and the decimal exponent p of d1.d2...dn x 10^p. A carry out of the leading digit
// (0.99999996 to 7 digits) is already folded in: the digits are then 100...0 and p is one up.
struct RoundedDigits {
    std::string digits;
    int p;
};

RoundedDigits rounded_digits(double value, int significant)
{
    // "%.*e" gives "d.ddd...e[+-]XX[X]": one digit, a point, significant-1 digits, exponent.
    const std::string text = formatted("%.*e", significant - 1, std::fabs(value));
    const std::size_t e_at = text.find('e');
    RoundedDigits r;
    r.digits = text.substr(0, 1) + text.substr(2, e_at - 2);
    r.p = std::atoi(text.c_str() + e_at + 1);
    return r;
}

}  // namespace

// Fixed field: -d.ddd with `decimals` decimals, the value rounded once. A negative value that
// rounds to zero keeps its sign ("-0.000"); negative zero itself is not negative and is written
// without one. With no decimals the point is still written ("5."). Non-finite values are written
// as words, right-justified; a text that does not fit becomes `width` asterisks.
std::string fixed_field(double value, int width, int decimals)
{
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), width);
    if (value == 0.0) value = 0.0;  // -0 -> +0
    return right_justified(formatted("%#.*f", decimals, value), width);
}

// Scientific field: |x| = m * 10^e with 0.1 <= m < 1, m rounded to 7 decimals; "E+ee" for
// |e| <= 99, "+eee" without the letter for 99 < |e| <= 999. Doubles give |e| <= 324, so the
// three-digit form always suffices. Zero of either sign is " 0.0000000E+00".
std::string scientific_field(double value)
{
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), scientific_width);
    if (value == 0.0) return " 0.0000000E+00";

    // d1.d2..d7 x 10^p = 0.d1d2..d7 x 10^(p+1).
    const RoundedDigits r = rounded_digits(value, 7);
    const int e = r.p + 1;
    const char sign = e < 0 ? '-' : '+';
    const int magnitude = std::abs(e);
    const std::string exponent =
        magnitude <= 99 ? formatted("E%c%02d", sign, magnitude) : formatted("%c%03d", sign, magnitude);
    const std::string text = (value < 0 ? "-0." : "0.") + r.digits + exponent;
    return right_justified(text, scientific_width);
}

std::string integer_field(int value) { return right_justified(std::to_string(value), integer_width); }

// Free-form double field: 15 significant digits; with k digits before the point of the rounded
// value (k = 0 below 1) it shows 15 - k decimals, right-justified in 19 columns, then 5 blanks.
// The range is decided on the rounded value, so 0.1 - 2^-56 (which rounds to 0.1) is written as
// 0.1 and 1e15 - 0.125 (which rounds to 1e15) is not written with -1 decimals.
//
// Outside that range, where the layout above has no meaning, the field keeps its 24 columns:
// - zero of either sign follows the rule for magnitudes below 1: "0.000000000000000";
// - a non-finite value is its word ("NaN", "Infinity", "-Infinity") in the 19 columns;
// - any other value whose rounded magnitude is below 0.1 or at least 1e15 is written in
//   exponent form, 15 significant digits as d.dddddddddddddd E+XX (or E+XXX), right-justified in
//   all 24 columns (at most 22 characters, so it still starts with a blank).
std::string freeform_double_field(double value)
{
    const std::string tail(freeform_tail_blanks, ' ');
    if (!std::isfinite(value)) {
        return right_justified(non_finite_text(value), freeform_number_width) + tail;
    }
    if (value == 0.0) {
        return right_justified("0.000000000000000", freeform_number_width) + tail;
    }

    const RoundedDigits r = rounded_digits(value, freeform_significant);
    const std::string sign = value < 0 ? "-" : "";
    if (r.p < -1 || r.p >= freeform_significant) {
        const std::string text = formatted("%.*E", freeform_significant - 1, value);
        return right_justified(text, freeform_number_width + freeform_tail_blanks);
    }

    std::string text;
    if (r.p == -1) {  // 0.1 <= rounded |value| < 1: k = 0, all 15 digits are decimals
        text = sign + "0." + r.digits;
    } else {  // k = p + 1 digits before the point, 15 - k after (none when k = 15)
        const auto k = static_cast<std::size_t>(r.p + 1);
        text = sign + r.digits.substr(0, k) + "." + r.digits.substr(k);
    }
    return right_justified(text, freeform_number_width) + tail;
}

}  // namespace pemarch
