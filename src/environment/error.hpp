// Failure reporting for the whole program.
//
// Two cold, [[noreturn]] paths: one for file errors (input that cannot be read or parsed, output
// that cannot be written) and one for array subscripts outside their declared inclusive range.
// Both throw pemarch::Error; the program entry catches it, prints the message on standard error
// and exits with a non-zero status. The numerical routines themselves never validate anything.
#pragma once

#include <stdexcept>
#include <string>

namespace pemarch {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "FILE: PROBLEM". Used for "input.inp" and for the four output files.
[[noreturn]] [[gnu::cold]] void file_error(const std::string& file, const std::string& problem);

// A subscript outside [lower, upper]. `which` is the 1-based position of the subscript.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void subscript_error(const char* array, int which, int value,
                                                                  int lower, int upper);

}  // namespace pemarch
