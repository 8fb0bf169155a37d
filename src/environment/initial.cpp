#include "environment/initial.hpp"

namespace pemarch {

void INITIAL(Gridmod& g, const std::string& FILENM, Profile& CWATER)
{
    (void)g;
    (void)FILENM;
    (void)CWATER;
}

}  // namespace pemarch
