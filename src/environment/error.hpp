// Failure reporting for the whole program.
//
// Two cold, [[noreturn]] paths: one for file errors (input that cannot be read or parsed, output
// that cannot be written) and one for array subscripts outside their declared inclusive range.
// Both throw pemarch::Error; the program entry catches it, prints the message on standard error
// and exits with a non-zero status. The numerical routines themselves never validate anything.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace pemarch {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A message and a hint: further words for the user (a line of its own, "FILE: ..."), which
    // the program prints after the message; what() is the message alone.
    Error(const std::string& message, std::string hint) : std::runtime_error(message), hint_(std::move(hint))
    {
    }

    const std::string& hint() const noexcept { return hint_; }

private:
    std::string hint_;
};

// "FILE: PROBLEM". Used for "input.inp" and for the four output files.
[[noreturn]] [[gnu::cold]] void file_error(const std::string& file, const std::string& problem);

// A subscript outside [lower, upper]. `which` is the 1-based position of the subscript.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void subscript_error(const char* array, int which, int value,
                                                                  int lower, int upper);

}  // namespace pemarch
