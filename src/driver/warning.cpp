/*
 * Writes each warning as one prefixed line on standard error, in the order given.
 */
#include "driver/warning.hpp"

#include <cstdio>

namespace pemarch {

void warn(const std::string& text) { std::fprintf(stderr, "pemarch: warning: %s\n", text.c_str()); }

void warn_all(const std::vector<std::string>& texts)
{
    for (const std::string& t : texts) warn(t);
}

}  // namespace pemarch
