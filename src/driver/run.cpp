#include "driver/run.hpp"

#include <ostream>

namespace pemarch {

void forward_reset(Gridmod& g)
{
    g.UOBS.fill(cplx{});
    g.POBS.fill(0.0);
    for (int i = 1; i <= NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
}

void MAIN(std::ostream&) {}

}  // namespace pemarch
