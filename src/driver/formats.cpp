#include "driver/formats.hpp"

namespace pemarch {

std::string fixed_field(double, int width, int) { return std::string(width, '?'); }
std::string scientific_field(double) { return std::string(14, '?'); }
std::string integer_field(int) { return std::string(12, '?'); }
std::string freeform_double_field(double) { return std::string(24, '?'); }

}  // namespace pemarch
