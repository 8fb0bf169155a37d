#include "environment/gridmod.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace pemarch {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

void GridmodDelete::operator()(Gridmod* g) const
{
    g->~Gridmod();
    std::free(g);
}

GridmodPtr make_gridmod()
{
    // The histories are walked column by column, hundreds of megabytes per march: large pages,
    // where the system offers them, spare the address translation and let the hardware prefetch
    // run on across 4 KiB boundaries. Value-initialisation then zeroes every scalar and array.
    const std::size_t bytes = (sizeof(Gridmod) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, bytes);
    if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
    return GridmodPtr(new (p) Gridmod());
}

}  // namespace pemarch
