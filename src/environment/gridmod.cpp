#include "environment/gridmod.hpp"

#include <sys/mman.h>

#include <new>

namespace pemarch {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

std::size_t mapped_bytes() { return (sizeof(Gridmod) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE; }

}  // namespace

void GridmodDelete::operator()(Gridmod* g) const
{
    g->~Gridmod();
    ::munmap(static_cast<void*>(g), mapped_bytes());
}

GridmodPtr make_gridmod()
{
    // Anonymous mappings are zero-filled by the system, so every array starts at zero without a
    // pass over 300 MB, and a page is first touched when a march uses it. The histories are
    // walked column by column, hundreds of megabytes per march: large pages, where the system
    // offers them, spare the address translation and let the hardware prefetch run on across
    // 4 KiB boundaries.
    const std::size_t bytes = mapped_bytes();
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
    static_assert(alignof(Gridmod) <= 4096, "a mapping is page aligned");
    // Default-initialisation: the scalars and one-index arrays are set to zero by their
    // initialisers, the histories keep the zeros of the mapping.
    return GridmodPtr(new (p) Gridmod);
}

}  // namespace pemarch
