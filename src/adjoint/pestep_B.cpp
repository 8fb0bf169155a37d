#include "adjoint/pestep_B.hpp"

namespace pemarch {

void PESTEP_B(Gridmod&, const Profile&, Profile&) {}

}  // namespace pemarch
