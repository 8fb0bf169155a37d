// The field renderings by the C library's formatted conversion (snprintf), kept beside the
// renderings of the program as the reference they must reproduce byte for byte.
//
// Each function has the contract of its namesake in driver/formats.hpp. They round through
// "%.*f", "%.*e" and "%.*E" in the process's rounding mode and locale, which the tests leave at
// round-to-nearest and "C".
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pemarch::test::printf_formats {

// `text` right-justified in `width` columns, or `width` asterisks when it needs more.
inline std::string right_justified(const std::string& text, int width)
{
    const auto w = static_cast<std::size_t>(width);
    if (text.size() > w) return std::string(w, '*');
    return std::string(w - text.size(), ' ') + text;
}

inline std::string non_finite_text(double value)
{
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// printf-style conversion into a std::string of any length.
template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// |value| (finite, non-zero) rounded to `significant` digits: d1..dn and the exponent p of
// d1.d2...dn x 10^p.
struct RoundedDigits {
    std::string digits;
    int p;
};

inline RoundedDigits rounded_digits(double value, int significant)
{
    const std::string text = formatted("%.*e", significant - 1, std::fabs(value));
    const std::size_t e_at = text.find('e');
    RoundedDigits r;
    r.digits = text.substr(0, 1) + text.substr(2, e_at - 2);
    r.p = std::atoi(text.c_str() + e_at + 1);
    return r;
}

inline std::string fixed_field(double value, int width, int decimals)
{
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), width);
    if (value == 0.0) value = 0.0;  // -0 -> +0
    return right_justified(formatted("%#.*f", decimals, value), width);
}

inline std::string scientific_field(double value)
{
    constexpr int width = 14;
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), width);
    if (value == 0.0) return " 0.0000000E+00";
    const RoundedDigits r = rounded_digits(value, 7);
    const int e = r.p + 1;
    const char sign = e < 0 ? '-' : '+';
    const int magnitude = std::abs(e);
    const std::string exponent =
        magnitude <= 99 ? formatted("E%c%02d", sign, magnitude) : formatted("%c%03d", sign, magnitude);
    const std::string text = (value < 0 ? "-0." : "0.") + r.digits + exponent;
    return right_justified(text, width);
}

inline std::string freeform_double_field(double value)
{
    constexpr int number_width = 19;
    constexpr int significant = 15;
    const std::string tail(5, ' ');
    if (!std::isfinite(value)) return right_justified(non_finite_text(value), number_width) + tail;
    if (value == 0.0) return right_justified("0.000000000000000", number_width) + tail;

    const RoundedDigits r = rounded_digits(value, significant);
    const std::string sign = value < 0 ? "-" : "";
    if (r.p < -1 || r.p >= significant) {
        const std::string text = formatted("%.*E", significant - 1, value);
        return right_justified(text, number_width + 5);
    }
    std::string text;
    if (r.p == -1) {
        text = sign + "0." + r.digits;
    } else {
        const auto k = static_cast<std::size_t>(r.p + 1);
        text = sign + r.digits.substr(0, k) + "." + r.digits.substr(k);
    }
    return right_justified(text, number_width) + tail;
}

}  // namespace pemarch::test::printf_formats
