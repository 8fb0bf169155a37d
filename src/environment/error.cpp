/*
 * Both functions build the message and throw Error without a hint, never returning.
 */
#include "environment/error.hpp"

namespace pemarch {

void file_error(const std::string& file, const std::string& problem) { throw Error(file + ": " + problem); }

void subscript_error(const char* array, int which, int value, int lower, int upper)
{
    // Anything not below is reported as above, so callers must pass an out-of-range value.
    const bool below = value < lower;
    throw Error("subscript " + std::to_string(which) + " of array " + array + " is " + std::to_string(value) +
                ", " + (below ? "below its lower bound " : "above its upper bound ") +
                std::to_string(below ? lower : upper));
}

}  // namespace pemarch
