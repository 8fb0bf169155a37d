#include "environment/gridmod.hpp"

namespace pemarch {

std::unique_ptr<Gridmod> make_gridmod()
{
    // Value-initialisation zeroes every scalar and array.
    return std::make_unique<Gridmod>();
}

}  // namespace pemarch
