#include "environment/group_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include "environment/error.hpp"

namespace pemarch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_value(char c) { return is_blank(c) || c == ','; }

std::size_t skip_digits(std::string_view s, std::size_t p)
{
    while (p < s.size() && is_digit(s[p])) ++p;
    return p;
}

std::size_t skip_sign(std::string_view s, std::size_t p)
{
    return p < s.size() && (s[p] == '+' || s[p] == '-') ? p + 1 : p;
}

bool is_real_text(std::string_view s)
{
    std::size_t p = skip_sign(s, 0);
    const std::size_t whole = p;
    p = skip_digits(s, p);
    std::size_t digits = p - whole;
    if (p < s.size() && s[p] == '.') {
        const std::size_t fraction = ++p;
        p = skip_digits(s, p);
        digits += p - fraction;
    }
    if (digits == 0) return false;
    if (p < s.size() && (s[p] == 'E' || s[p] == 'e' || s[p] == 'D' || s[p] == 'd')) {
        const std::size_t exponent = p = skip_sign(s, p + 1);
        p = skip_digits(s, p);
        if (p == exponent) return false;
    }
    return p == s.size();
}

bool is_integer_text(std::string_view s)
{
    const std::size_t first = skip_sign(s, 0);
    return first < s.size() && skip_digits(s, first) == s.size();
}

locale_t c_locale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// strtod in the C locale, so '.' is the decimal point whatever the process locale.
double c_strtod(const std::string& s)
{
    const locale_t loc = c_locale();
    return loc != static_cast<locale_t>(nullptr) ? strtod_l(s.c_str(), nullptr, loc)
                                                 : std::strtod(s.c_str(), nullptr);
}

}  // namespace

NumberStatus parse_real(std::string_view text, double& value)
{
    if (!is_real_text(text)) return NumberStatus::not_a_number;
    std::string s(text);
    for (char& c : s)
        if (c == 'D' || c == 'd') c = 'E';
    const double v = c_strtod(s);
    if (std::isinf(v)) return NumberStatus::out_of_range;
    value = v;
    return NumberStatus::ok;
}

NumberStatus parse_integer(std::string_view text, int& value)
{
    if (!is_integer_text(text)) return NumberStatus::not_a_number;
    if (text.front() == '+') text.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) return NumberStatus::out_of_range;
    if (ec != std::errc() || end != text.data() + text.size()) return NumberStatus::not_a_number;
    value = v;
    return NumberStatus::ok;
}

std::string quoted(std::string_view text)
{
    constexpr std::size_t shown = 40;
    std::string q = "\"";
    for (std::size_t k = 0; k < text.size() && k < shown; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            static const char hex[] = "0123456789abcdef";
            q += "\\x";
            q += hex[c >> 4];
            q += hex[c & 0xf];
        } else {
            q += static_cast<char>(c);
        }
    }
    if (text.size() > shown) q += "...";
    return q + "\"";
}

GroupReader::GroupReader(const std::string& file) : file_(file)
{
    stream_ = std::fopen(file_.c_str(), "r");
    if (stream_ == nullptr) file_error(file_, std::string("cannot open: ") + std::strerror(errno));
}

GroupReader::~GroupReader()
{
    close();
    std::free(buffer_);
}

void GroupReader::close()
{
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    have_line_ = false;
}

bool GroupReader::read_line()
{
    if (stream_ == nullptr) return false;
    errno = 0;
    const ssize_t n = ::getline(&buffer_, &capacity_, stream_);
    if (n < 0) {
        if (std::ferror(stream_)) {
            const int reason = errno;
            file_error(file_, std::string("cannot read: ") + std::strerror(reason));
        }
        return false;
    }
    // The line end, LF or CR LF, is not part of the line.
    std::size_t length = static_cast<std::size_t>(n);
    if (length > 0 && buffer_[length - 1] == '\n') --length;
    if (length > 0 && buffer_[length - 1] == '\r') --length;
    line_text_.assign(buffer_, length);
    pos_ = 0;
    ++line_;
    return true;
}

void GroupReader::begin_group(long long number, const std::string& name)
{
    have_line_ = false;  // the rest of the previous group's line is a remark
    group_ = number;
    group_name_ = name;
    values_in_group_ = 0;
    comma_seen_ = false;
}

std::string GroupReader::group_label() const
{
    return "group " + std::to_string(group_) + " (" + group_name_ + ")";
}

void GroupReader::fail(long long line, const std::string& problem) const
{
    file_error(file_, "line " + std::to_string(line) + ", " + group_label() + ": " + problem);
}

InputValue GroupReader::next_value()
{
    for (;;) {
        if (!have_line_) {
            if (!read_line())
                file_error(file_, (values_in_group_ == 0 ? "ends before " : "ends within ") + group_label());
            have_line_ = true;
        }
        const std::string_view s = line_text_;
        while (pos_ < s.size() && is_blank(s[pos_])) ++pos_;
        if (pos_ == s.size()) {
            have_line_ = false;  // a line end is a blank
            continue;
        }
        if (s[pos_] == ',') {
            // A comma separates two values: it needs a value before it and no other comma since.
            if (values_in_group_ == 0 || comma_seen_) fail(line_, "empty value before \",\"");
            comma_seen_ = true;
            ++pos_;
            continue;
        }
        const std::size_t first = pos_;
        while (pos_ < s.size() && !ends_value(s[pos_])) ++pos_;
        ++values_in_group_;
        comma_seen_ = false;
        return {std::string(s.substr(first, pos_ - first)), line_};
    }
}

InputReal GroupReader::read_real(const std::string& what)
{
    InputValue v = next_value();
    const std::string label = (what.empty() ? "" : what + " ") + quoted(v.text);
    InputReal r;
    switch (parse_real(v.text, r.value)) {
        case NumberStatus::ok:
            break;
        case NumberStatus::not_a_number:
            fail(v.line, label + " is not a number");
        case NumberStatus::out_of_range:
            fail(v.line, label + " is out of range for a double");
    }
    r.source = std::move(v);
    return r;
}

int GroupReader::read_integer(const std::string& what)
{
    const InputValue v = next_value();
    const std::string label = (what.empty() ? "" : what + " ") + quoted(v.text);
    int n = 0;
    switch (parse_integer(v.text, n)) {
        case NumberStatus::ok:
            break;
        case NumberStatus::not_a_number:
            fail(v.line, label + " is not an integer");
        case NumberStatus::out_of_range:
            fail(v.line, label + " is out of range for a 32-bit integer");
    }
    return n;
}

}  // namespace pemarch
