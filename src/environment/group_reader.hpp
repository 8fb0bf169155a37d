// Free-form reading of a text file organised in groups of values.
//
// A group begins on a new line and holds a fixed number of values. Values are separated by one
// or more blanks (space or tab) or by one comma with optional blanks around it; a line end counts
// as a blank, so blank lines are skipped and the values of a group may stand on several lines.
// Once a group has all its values the rest of its line is ignored (a remark). Lines may end in
// CR LF; a UTF-8 byte-order mark at the very start of the file is skipped. Every failure is
// reported through file_error, naming the file, the line, the group and the offending text.
//
// The file is read byte by byte with memory bounded independently of its size: of a value only
// its first bytes (enough for a message) and the digits that decide its double are kept, a remark
// is skipped without being kept, and a value is given up at the first byte that cannot belong to
// one (a NUL) or once it is known not to be a number and enough of it is kept for its message.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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
// keeps the message readable. With `continues`, the text is known to go on beyond `text` and
// "..." follows it however short it is.
std::string quoted(std::string_view text, bool continues = false);

// Bytes of a value kept for its message: one more than quoted() shows.
inline constexpr std::size_t SHOWN_BYTES = 41;

// One value as it stands in the file: its first SHOWN_BYTES bytes.
struct InputValue {
    std::string text;
    bool continues = false;  // the value goes on beyond `text` (unread)
    long long line = 0;      // 1-based

    std::string quoted() const { return pemarch::quoted(text, continues); }
};

struct InputReal {
    double value = 0.0;
    InputValue source;
};

struct InputInteger {
    int value = 0;
    InputValue source;
};

class GroupReader {
public:
    // Opens `file` for reading; file_error "cannot open: REASON" if it cannot, "cannot open: the
    // name contains a NUL character" (the NUL shown as \0 in the name) for a name holding one.
    explicit GroupReader(const std::string& file);
    ~GroupReader();
    GroupReader(const GroupReader&) = delete;
    GroupReader& operator=(const GroupReader&) = delete;

    // Starts group `number`, called `name` in messages, on the line after the current one.
    void begin_group(long long number, const std::string& name);

    // The next value parsed as a real or an integer. `what` names the value inside a group that
    // holds several ("depth", "sound speed") and is empty otherwise. At the end of the file:
    // "ends before group G (NAME)" if the group has no value yet, else "ends within group G
    // (NAME)".
    InputReal read_real(const std::string& what);
    InputInteger read_integer(const std::string& what);

    // "FILE: line L, group G (NAME): PROBLEM".
    [[noreturn]] void fail(long long line, const std::string& problem) const;
    // The same, with the hint as the Error's hint() when the group comes after the hint's group:
    // for faults that a shift of the groups typically causes.
    [[noreturn]] void fail_shifted(long long line, const std::string& problem) const;

    // The hint of a failure that may come from the groups after `group` being shifted: added to
    // "ends before" and fail_shifted messages in the groups after `group`, and once after the
    // warnings of remarks that begin like a number in the groups after `remark_group`.
    void set_hint(long long group, long long remark_group, const std::string& hint);

    // Ends the last group (its remark is looked at like any other) and closes the file.
    void close();

    const std::string& file() const { return file_; }

    // Remarks that begin like a number: "FILE: line L, group G (NAME): ...".
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    struct Token;
    void skip_byte_order_mark();  // at the very start of the file
    int raw_byte();               // the next byte of the file, the unread ones first, or EOF
    void unread(int c);           // c is the next byte raw_byte gives
    int next_byte();              // a byte, or '\n' for a line end (LF, CR LF, CR at the end), or EOF
    int peek();
    int get();
    void skip_to_value();  // blanks, line ends and commas; end-of-file and comma messages
    Token scan(bool integer);
    void end_line();  // the remark of the group just read: looked at, then skipped
    [[noreturn]] void read_failed() const;
    [[noreturn]] void ends() const;
    std::string group_label() const;
    [[noreturn]] void fail_with_hint(const std::string& problem) const;  // the hint as Error::hint()

    std::string file_;
    std::FILE* stream_ = nullptr;
    int pending_[3] = {};  // bytes given back by unread, the next one last
    int pending_count_ = 0;
    int peeked_ = 0;
    bool have_peeked_ = false;
    bool in_line_ = false;  // bytes of the current line have been taken, not its end
    long long line_ = 1;

    long long group_ = 0;
    std::string group_name_;
    int values_in_group_ = 0;
    bool comma_seen_ = false;  // a comma since the last value of the group

    long long hint_group_ = 0;
    long long hint_remark_group_ = 0;
    std::string hint_;
    bool hint_warned_ = false;
    std::vector<std::string> warnings_;
};

}  // namespace pemarch
