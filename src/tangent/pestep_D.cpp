#include "tangent/pestep_D.hpp"

namespace pemarch {

void PESTEP_D(Gridmod&, const Profile&, const Profile&) {}

}  // namespace pemarch
