// Text renderings of every number the program writes.
//
// Every rendering rounds the exact binary value of its argument once, by std::to_chars with a
// precision (the exact decimal expansion rounded to the nearest text of that precision, ties to
// even, whatever the floating-point rounding mode: the digits of printf in round-to-nearest), and
// then only rearranges the digits it produced. Nothing here depends on the locale: to_chars never
// inserts grouping characters and always writes '.' as the decimal point.
//
// Each field is built in its final width, without intermediate strings.
#include "driver/formats.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace pemarch {
namespace {

constexpr int scientific_width = 14;
constexpr int integer_width = 12;
constexpr int freeform_number_width = 19;  // the number, right-justified
constexpr int freeform_tail_blanks = 5;    // then five blanks: 24 columns in all
constexpr int freeform_significant = 15;

// Room for any "%.*e"-style text of up to 17 significant digits: a sign, d.dddddddddddddddd,
// 'e', the exponent's sign and at most three digits (|exponent| <= 324 for doubles).
constexpr std::size_t scientific_text_room = 32;

// `text` right-justified in `width` columns appended to `out`, or `width` asterisks when it
// needs more.
void append_right_justified(std::string& out, std::string_view text, std::size_t width)
{
    if (text.size() > width) {
        out.append(width, '*');
        return;
    }
    out.append(width - text.size(), ' ');
    out.append(text);
}

std::string right_justified(std::string_view text, int width)
{
    std::string out;
    append_right_justified(out, text, static_cast<std::size_t>(width));
    return out;
}

// "NaN", "Infinity" or "-Infinity" for a value that is not finite.
std::string_view non_finite_text(double value)
{
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// |value| (finite, non-zero) correctly rounded to `significant` digits, 2 to 17: the digits
// d1..dn with d1 != 0 and the decimal exponent p of d1.d2...dn x 10^p. A carry out of the leading
// digit (0.99999996 to 7 digits) is already folded in: the digits are then 100...0 and p is one up.
struct RoundedDigits {
    char digits[17];
    int p;
};

RoundedDigits rounded_digits(double value, int significant)
{
    // "d.ddd...e[+-]XX[X]": one digit, a point, significant-1 digits, the exponent's sign and at
    // least two digits.
    char text[scientific_text_room];
    const auto converted = std::to_chars(text, text + sizeof text, std::fabs(value),
                                         std::chars_format::scientific, significant - 1);
    const auto decimals = static_cast<std::size_t>(significant - 1);
    RoundedDigits r;
    r.digits[0] = text[0];
    std::memcpy(r.digits + 1, text + 2, decimals);
    const char* const e_at = text + 2 + decimals;
    int magnitude = 0;
    for (const char* c = e_at + 2; c < converted.ptr; ++c) magnitude = 10 * magnitude + (*c - '0');
    r.p = e_at[1] == '-' ? -magnitude : magnitude;
    return r;
}

char decimal_digit(int d) { return static_cast<char>('0' + d); }

}  // namespace

// Fixed field: -d.ddd with `decimals` decimals, the value rounded once. A negative value that
// rounds to zero keeps its sign ("-0.000"); negative zero itself is not negative and is written
// without one. With no decimals the point is still written ("5."). Non-finite values are written
// as words, right-justified; a text that does not fit becomes `width` asterisks.
void append_fixed_field(std::string& text, double value, int width, int decimals)
{
    const auto w = static_cast<std::size_t>(width);
    if (!std::isfinite(value)) {
        append_right_justified(text, non_finite_text(value), w);
        return;
    }
    if (value == 0.0) value = 0.0;  // -0 -> +0

    // The number is converted at the start of the field's columns and then moved to their end.
    // to_chars writes the sign of any negative value, also of one that rounds to zero. A number
    // longer than the field makes it fail (value_too_large) without writing past the field.
    const std::size_t at = text.size();
    text.resize(at + w);
    char* const first = text.data() + at;
    char* const last = first + w;
    auto [end, error] = std::to_chars(first, last, value, std::chars_format::fixed, decimals);
    bool fits = error == std::errc{};
    if (fits && decimals == 0) {  // to_chars writes "5" where the field shows "5."
        fits = end < last;
        if (fits) *end++ = '.';
    }
    if (!fits) {
        std::fill(first, last, '*');
        return;
    }
    const auto n = static_cast<std::size_t>(end - first);
    std::memmove(last - n, first, n);
    std::fill(first, last - n, ' ');
}

std::string fixed_field(double value, int width, int decimals)
{
    std::string text;
    append_fixed_field(text, value, width, decimals);
    return text;
}

// Scientific field: |x| = m * 10^e with 0.1 <= m < 1, m rounded to 7 decimals; "E+ee" for
// |e| <= 99, "+eee" without the letter for 99 < |e| <= 999. Doubles give |e| <= 324, so the
// three-digit form always suffices. Zero of either sign is " 0.0000000E+00".
std::string scientific_field(double value)
{
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), scientific_width);
    if (value == 0.0) return " 0.0000000E+00";

    // d1.d2..d7 x 10^p = 0.d1d2..d7 x 10^(p+1). The sign (or the blank of a positive value),
    // "0.", 7 digits and the exponent's 4 characters fill the 14 columns exactly.
    const RoundedDigits r = rounded_digits(value, 7);
    const int e = r.p + 1;
    const int magnitude = std::abs(e);
    char field[scientific_width];
    char* c = field;
    *c++ = value < 0 ? '-' : ' ';
    *c++ = '0';
    *c++ = '.';
    c = std::copy_n(r.digits, 7, c);
    if (magnitude <= 99) *c++ = 'E';
    *c++ = e < 0 ? '-' : '+';
    if (magnitude > 99) *c++ = decimal_digit(magnitude / 100);
    *c++ = decimal_digit(magnitude / 10 % 10);
    *c++ = decimal_digit(magnitude % 10);
    return std::string(field, scientific_width);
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
    constexpr std::size_t number_width = freeform_number_width;
    std::string field;
    field.reserve(number_width + freeform_tail_blanks);
    if (!std::isfinite(value)) {
        append_right_justified(field, non_finite_text(value), number_width);
    } else if (value == 0.0) {
        append_right_justified(field, "0.000000000000000", number_width);
    } else {
        const RoundedDigits r = rounded_digits(value, freeform_significant);
        if (r.p < -1 || r.p >= freeform_significant) {
            // The same digits with the exponent's sign and at least two digits, as "%.14E".
            char text[scientific_text_room];
            const auto converted = std::to_chars(text, text + sizeof text, value,
                                                 std::chars_format::scientific, freeform_significant - 1);
            *std::find(text, converted.ptr, 'e') = 'E';
            append_right_justified(field, std::string_view(text, converted.ptr),
                                   number_width + freeform_tail_blanks);
            return field;
        }

        char text[number_width];  // a sign, 15 digits and the point
        char* c = text;
        if (value < 0) *c++ = '-';
        if (r.p == -1) {  // 0.1 <= rounded |value| < 1: k = 0, all 15 digits are decimals
            *c++ = '0';
            *c++ = '.';
            c = std::copy_n(r.digits, freeform_significant, c);
        } else {  // k = p + 1 digits before the point, 15 - k after (none when k = 15)
            const int k = r.p + 1;
            c = std::copy_n(r.digits, k, c);
            *c++ = '.';
            c = std::copy_n(r.digits + k, freeform_significant - k, c);
        }
        append_right_justified(field, std::string_view(text, c), number_width);
    }
    field.append(freeform_tail_blanks, ' ');
    return field;
}

}  // namespace pemarch
