// Text renderings of every number the program writes.
//
// Each rendering rounds the exact binary value to the nearest text the field can show (ties to
// even) and right-justifies it in the field's width. Values that are not finite are written as
// "NaN", "Infinity" or "-Infinity", right-justified in the same width.
#pragma once

#include <string>

namespace pemarch {

// Fixed field of `width` columns with `decimals` decimals, right-justified; `width` asterisks
// when the text does not fit. A negative value that rounds to zero keeps its minus sign.
// Requires width >= 1 and decimals >= 0.
std::string fixed_field(double value, int width, int decimals);

// fixed_field(value, width, decimals) appended to `text`, so a record can be built in one buffer
// that keeps its capacity from record to record.
void append_fixed_field(std::string& text, double value, int width, int decimals);

// Scientific field of 14 columns, 7 significant digits: " 0.1000000E+01", "-0.2500000E+01",
// " 0.1000000-100" for exponents beyond two digits; zero is " 0.0000000E+00".
std::string scientific_field(double value);

// Integer field of 12 columns.
std::string integer_field(int value);

// Free-form double field of 24 columns: 15 significant digits right-justified in 19 columns,
// then five blanks. Laid out so for 0.1 <= |value| < 1e15; other values keep the 24 columns
// (see the definition).
std::string freeform_double_field(double value);

}  // namespace pemarch
