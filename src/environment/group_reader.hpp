// Free-form reading of a text file organised in groups of values.
//
// A group begins on a new line and holds a fixed number of values. Values are separated by one
// or more blanks (space or tab) or by one comma with optional blanks around it; a line end counts
// as a blank, so blank lines are skipped and the values of a group may stand on several lines.
// Once a group has all its values the rest of its line is ignored (a remark). Lines may end in
// CR LF. Every failure is reported through file_error, naming the file, the line, the group and
// the offending text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pemarch {

enum class NumberStatus { ok, not_a_number, out_of_range };

// A real: optional sign, digits with an optional decimal point (at least one digit), and an
// optional exponent of E, e, D or d, an optional sign and digits. Converted in the C locale to
// the correctly rounded double; a value that overflows to infinity is out of range (underflow to
// a subnormal or zero is not).
NumberStatus parse_real(std::string_view text, double& value);

// An integer: optional sign and digits, within the 32-bit signed range.
NumberStatus parse_integer(std::string_view text, int& value);

// `text` in double quotes for a message: quotes and backslashes escaped with a backslash, bytes
// outside printable ASCII as \xNN, and cut after 40 characters with "..." so a runaway token
// keeps the message readable.
std::string quoted(std::string_view text);

// One value as it stands in the file.
struct InputValue {
    std::string text;
    long long line = 0;  // 1-based
};

struct InputReal {
    double value = 0.0;
    InputValue source;
};

class GroupReader {
public:
    // Opens `file` for reading; file_error "cannot open: REASON" if it cannot.
    explicit GroupReader(const std::string& file);
    ~GroupReader();
    GroupReader(const GroupReader&) = delete;
    GroupReader& operator=(const GroupReader&) = delete;

    // Starts group `number`, called `name` in messages, on the line after the current one.
    void begin_group(long long number, const std::string& name);

    // The next value of the current group, unparsed. At the end of the file: "ends before group
    // G (NAME)" if the group has no value yet, else "ends within group G (NAME)".
    InputValue next_value();

    // The next value parsed as a real or an integer. `what` names the value inside a group that
    // holds several ("depth", "sound speed") and is empty otherwise.
    InputReal read_real(const std::string& what);
    int read_integer(const std::string& what);

    // "FILE: line L, group G (NAME): PROBLEM".
    [[noreturn]] void fail(long long line, const std::string& problem) const;

    // Closes the file; nothing more can be read.
    void close();

    const std::string& file() const { return file_; }

private:
    bool read_line();  // false at the end of the file; file_error on a read failure
    std::string group_label() const;

    std::string file_;
    std::FILE* stream_ = nullptr;
    char* buffer_ = nullptr;  // line buffer of getline
    std::size_t capacity_ = 0;

    std::string line_text_;  // current line without its line end
    std::size_t pos_ = 0;    // scan position in line_text_
    bool have_line_ = false;
    long long line_ = 0;

    long long group_ = 0;
    std::string group_name_;
    int values_in_group_ = 0;
    bool comma_seen_ = false;  // a comma since the last value of the group
};

}  // namespace pemarch
