// Text renderings of every number the program writes.
#pragma once

#include <string>

namespace pemarch {

// Fixed field of `width` columns with `decimals` decimals, right-justified; `width` asterisks
// when the text does not fit.
std::string fixed_field(double value, int width, int decimals);

// Scientific field of 14 columns, 7 significant digits: " 0.1000000E+01", "-0.2500000E+01",
// " 0.1000000-100" for exponents beyond two digits.
std::string scientific_field(double value);

// Integer field of 12 columns.
std::string integer_field(int value);

// Free-form double field of 24 columns: 15 significant digits right-justified in 19 columns,
// then five blanks. For 0.1 <= |value| < 1e15.
std::string freeform_double_field(double value);

}  // namespace pemarch
