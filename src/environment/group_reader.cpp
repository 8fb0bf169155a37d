#include "environment/group_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

#include "environment/error.hpp"

namespace pemarch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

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

std::string quoted(std::string_view text, bool continues)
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
    if (text.size() > shown || continues) q += "...";
    return q + "\"";
}

namespace {

bool separates(int c) { return c == EOF || c == '\n' || c == ' ' || c == '\t' || c == ','; }
// A NUL: no text file holds one, so a value that has one is given up at once.
bool cannot_belong(int c) { return c == 0; }
bool is_exponent_letter(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// A remark that would read as a number where a value was meant: "500.0", "-3", ".5", "+.5".
bool begins_like_number(std::string_view s)
{
    std::size_t p = 0;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    if (p < s.size() && s[p] == '.') ++p;
    return p < s.size() && is_digit(s[p]);
}

// Significant digits kept of a real: more than the 767 that can decide the rounding of a double;
// the digits dropped after them count only as being zero or not.
constexpr std::size_t kept_digits = 800;
constexpr long long exponent_limit = 1000000000LL;

}  // namespace

// A value as read: its first bytes for messages and, when it is a number, a short text of the
// same number for parse_real/parse_integer.
struct GroupReader::Token {
    InputValue value;
    bool valid = false;
    std::string number;
};

GroupReader::GroupReader(const std::string& file) : file_(file)
{
    // The system reads a name only up to a NUL: such a name would open another file.
    if (file_.find('\0') != std::string::npos) {
        std::string shown;
        for (char c : file_) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
        file_error(shown, "cannot open: the name contains a NUL character");
    }
    stream_ = std::fopen(file_.c_str(), "r");
    if (stream_ == nullptr) file_error(file_, std::string("cannot open: ") + std::strerror(errno));
    skip_byte_order_mark();
}

void GroupReader::skip_byte_order_mark()
{
    // The UTF-8 encoding of U+FEFF, which some editors put at the start of a text file. Only the
    // three bytes whole, at the very start, are dropped; a part of them stays a byte of the value.
    static constexpr unsigned char mark[3] = {0xef, 0xbb, 0xbf};
    int read[3] = {};
    int n = 0;
    while (n < 3 && (read[n] = raw_byte()) == mark[n]) ++n;
    if (n == 3) return;
    // The bytes taken, the one that broke the match last, go back in file order.
    if (read[n] != EOF) unread(read[n]);
    while (n > 0) unread(read[--n]);
}

int GroupReader::raw_byte()
{
    if (pending_count_ > 0) return pending_[--pending_count_];
    errno = 0;
    const int c = getc_unlocked(stream_);
    if (c == EOF && std::ferror(stream_)) read_failed();
    return c;
}

void GroupReader::unread(int c) { pending_[pending_count_++] = c; }

GroupReader::~GroupReader()
{
    if (stream_ != nullptr) std::fclose(stream_);
}

void GroupReader::read_failed() const
{
    file_error(file_, std::string("cannot read: ") + std::strerror(errno));
}

int GroupReader::next_byte()
{
    if (stream_ == nullptr) return EOF;
    const int c = raw_byte();
    if (c == '\r') {
        // CR LF, and a CR at the very end, end the line; any other CR is a byte of the line.
        const int d = raw_byte();
        if (d == '\n' || d == EOF) return '\n';
        unread(d);
    }
    return c;
}

int GroupReader::peek()
{
    if (!have_peeked_) {
        peeked_ = next_byte();
        have_peeked_ = true;
    }
    return peeked_;
}

int GroupReader::get()
{
    const int c = peek();
    have_peeked_ = false;
    if (c == '\n') {
        ++line_;
        in_line_ = false;
    } else if (c != EOF) {
        in_line_ = true;
    }
    return c;
}

void GroupReader::set_hint(long long group, long long remark_group, const std::string& hint)
{
    hint_group_ = group;
    hint_remark_group_ = remark_group;
    hint_ = hint;
}

void GroupReader::fail_with_hint(const std::string& problem) const
{
    if (hint_.empty() || group_ <= hint_group_) file_error(file_, problem);
    throw Error(file_ + ": " + problem, file_ + ": " + hint_);
}

void GroupReader::end_line()
{
    if (!in_line_) return;
    const long long line = line_;
    int c = 0;
    while ((c = peek()) == ' ' || c == '\t') get();
    if (c == ',') {
        get();
        while ((c = peek()) == ' ' || c == '\t') get();
    }
    std::string first;
    while (!separates(c = peek())) {
        get();
        if (first.size() < SHOWN_BYTES) first += static_cast<char>(c);
    }
    if (begins_like_number(first)) {
        warnings_.push_back(file_ + ": line " + std::to_string(line) + ", " + group_label() +
                            ": the remark " + quoted(first) +
                            " after the group's values begins like a number (a number split by a blank, "
                            "or a decimal comma?); it is not read");
        if (!hint_warned_ && !hint_.empty() && group_ > hint_remark_group_) {
            warnings_.push_back(file_ + ": " + hint_);
            hint_warned_ = true;
        }
    }
    while ((c = get()) != EOF && c != '\n') {
    }
}

void GroupReader::begin_group(long long number, const std::string& name)
{
    end_line();  // the rest of the previous group's line is a remark
    group_ = number;
    group_name_ = name;
    values_in_group_ = 0;
    comma_seen_ = false;
}

void GroupReader::close()
{
    if (stream_ == nullptr) return;
    end_line();
    std::fclose(stream_);
    stream_ = nullptr;
    have_peeked_ = false;
}

std::string GroupReader::group_label() const
{
    return "group " + std::to_string(group_) + " (" + group_name_ + ")";
}

void GroupReader::fail(long long line, const std::string& problem) const
{
    file_error(file_, "line " + std::to_string(line) + ", " + group_label() + ": " + problem);
}

void GroupReader::fail_shifted(long long line, const std::string& problem) const
{
    fail_with_hint("line " + std::to_string(line) + ", " + group_label() + ": " + problem);
}

void GroupReader::ends() const
{
    if (values_in_group_ == 0) fail_with_hint("ends before " + group_label());
    file_error(file_, "ends within " + group_label());
}

void GroupReader::skip_to_value()
{
    for (;;) {
        const int c = peek();
        if (c == EOF) ends();
        if (c == ' ' || c == '\t' || c == '\n') {  // a line end is a blank
            get();
            continue;
        }
        if (c == ',') {
            // A comma separates two values: it needs a value before it and no other comma since.
            if (values_in_group_ == 0 || comma_seen_) fail(line_, "empty value before \",\"");
            comma_seen_ = true;
            get();
            continue;
        }
        return;
    }
}

GroupReader::Token GroupReader::scan(bool integer)
{
    skip_to_value();
    Token t;
    t.value.line = line_;
    enum class S { start, sign, whole, point_first, point, fraction, mark, exponent_sign, exponent, bad };
    S state = S::start;
    bool negative = false;
    bool nonzero = false;  // a nonzero digit of the significand has been seen
    std::string digits;    // significant digits kept
    long long scale = 0;   // the value is digits * 10^(scale + exponent)
    bool dropped = false;  // a nonzero digit was dropped after the kept ones
    long long exponent = 0;
    bool exponent_negative = false;

    const auto significand_digit = [&](char d, bool in_fraction) {
        if (!nonzero && d == '0') {
            if (in_fraction) --scale;
            return;
        }
        nonzero = true;
        if (digits.size() < kept_digits) {
            digits += d;
            if (in_fraction) --scale;
        } else {
            if (!in_fraction) ++scale;
            if (d != '0') dropped = true;
        }
    };

    for (;;) {
        const int c = peek();
        if (separates(c)) break;
        get();
        if (t.value.text.size() < SHOWN_BYTES) t.value.text += static_cast<char>(c);
        if (state != S::bad) {
            const bool digit = c >= '0' && c <= '9';
            const bool sign = c == '+' || c == '-';
            switch (state) {
                case S::start:
                    if (sign) {
                        negative = c == '-';
                        state = S::sign;
                    } else if (digit) {
                        significand_digit(static_cast<char>(c), false);
                        state = S::whole;
                    } else if (c == '.' && !integer) {
                        state = S::point_first;
                    } else {
                        state = S::bad;
                    }
                    break;
                case S::sign:
                case S::whole:
                    if (digit) {
                        significand_digit(static_cast<char>(c), false);
                        state = S::whole;
                    } else if (integer) {
                        state = S::bad;
                    } else if (c == '.') {
                        state = state == S::sign ? S::point_first : S::point;
                    } else if (state == S::whole && is_exponent_letter(c)) {
                        state = S::mark;
                    } else {
                        state = S::bad;
                    }
                    break;
                case S::point_first:
                case S::point:
                case S::fraction:
                    if (digit) {
                        significand_digit(static_cast<char>(c), true);
                        state = S::fraction;
                    } else if (state != S::point_first && is_exponent_letter(c)) {
                        state = S::mark;
                    } else {
                        state = S::bad;
                    }
                    break;
                case S::mark:
                case S::exponent_sign:
                case S::exponent:
                    if (digit) {
                        if (exponent < exponent_limit) exponent = exponent * 10 + (c - '0');
                        state = S::exponent;
                    } else if (state == S::mark && sign) {
                        exponent_negative = c == '-';
                        state = S::exponent_sign;
                    } else {
                        state = S::bad;
                    }
                    break;
                case S::bad:
                    break;
            }
        }
        if (state == S::bad && (cannot_belong(c) || t.value.text.size() >= SHOWN_BYTES)) {
            // Not a number: enough is known for the message; the rest is not read.
            t.value.continues = !separates(peek());
            return t;
        }
    }
    t.valid = integer
                  ? state == S::whole
                  : state == S::whole || state == S::point || state == S::fraction || state == S::exponent;
    if (!t.valid) return t;
    if (negative) t.number.push_back('-');
    if (digits.empty()) {
        t.number.push_back('0');
    } else if (integer) {
        t.number.append(digits, 0, 12);  // more than 10 digits is out of range anyway
    } else {
        if (dropped) {
            digits += '1';
            --scale;
        }
        long long e = scale + (exponent_negative ? -exponent : exponent);
        if (e > exponent_limit) e = exponent_limit;
        if (e < -exponent_limit) e = -exponent_limit;
        t.number.append(digits);
        t.number.push_back('E');
        t.number.append(std::to_string(e));
    }
    return t;
}

InputReal GroupReader::read_real(const std::string& what)
{
    Token t = scan(false);
    ++values_in_group_;
    comma_seen_ = false;
    const std::string label = (what.empty() ? "" : what + " ") + t.value.quoted();
    InputReal r;
    switch (t.valid ? parse_real(t.number, r.value) : NumberStatus::not_a_number) {
        case NumberStatus::ok:
            break;
        case NumberStatus::not_a_number:
            fail(t.value.line, label + " is not a number");
        case NumberStatus::out_of_range:
            fail(t.value.line, label + " is out of range for a double");
    }
    r.source = std::move(t.value);
    return r;
}

InputInteger GroupReader::read_integer(const std::string& what)
{
    Token t = scan(true);
    ++values_in_group_;
    comma_seen_ = false;
    const std::string label = (what.empty() ? "" : what + " ") + t.value.quoted();
    InputInteger n;
    switch (t.valid ? parse_integer(t.number, n.value) : NumberStatus::not_a_number) {
        case NumberStatus::ok:
            break;
        case NumberStatus::not_a_number:
            fail(t.value.line, label + " is not an integer");
        case NumberStatus::out_of_range:
            fail(t.value.line, label + " is out of range for a 32-bit integer");
    }
    n.source = std::move(t.value);
    return n;
}

}  // namespace pemarch
