#include "forward/pestep.hpp"

namespace pemarch {

void pestep_operators(Gridmod&, const Profile&) {}
void PESTEP(Gridmod& g, const Profile& CWATER) { pestep_operators(g, CWATER); }

}  // namespace pemarch
