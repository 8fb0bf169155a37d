#include <sys/mman.h>

#include <string>

#include "environment/checked_array.hpp"

namespace pemarch {

namespace {

constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
constexpr std::size_t PAGE = 4096;

std::string mib(std::size_t bytes) { return std::to_string((bytes + (std::size_t{1} << 20) - 1) >> 20); }

}  // namespace

ZeroedPages::ZeroedPages(const char* name, std::size_t bytes) : bytes_(bytes)
{
    // Anonymous mappings are zero-filled by the system, so every element starts at zero without
    // a pass over the storage, and a page is first touched when a march uses it. The histories
    // are walked column by column, hundreds of megabytes per march: large pages, where the system
    // offers them, spare the address translation and let the hardware prefetch run on across
    // 4 KiB boundaries.
    const std::size_t unit = bytes >= HUGE_PAGE ? HUGE_PAGE : PAGE;
    mapped_ = (bytes + unit - 1) / unit * unit;
    if (mapped_ == 0) mapped_ = PAGE;
    void* p = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw Error(std::string("cannot allocate the model state: ") + name + " needs " + mib(bytes) +
                    " MiB");
#ifdef MADV_HUGEPAGE
    if (unit == HUGE_PAGE) ::madvise(p, mapped_, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
    data_ = p;
}

ZeroedPages::~ZeroedPages() { ::munmap(data_, mapped_); }

void ZeroedPages::expect_sparse_writes()
{
#ifdef MADV_NOHUGEPAGE
    ::madvise(data_, mapped_, MADV_NOHUGEPAGE);  // advice only: ignored where unsupported
#endif
}

bool ZeroedPages::populate(std::size_t offset, std::size_t bytes) const
{
#ifdef MADV_POPULATE_WRITE
    if (offset >= mapped_ || bytes == 0) return true;
    const std::size_t first = offset / PAGE * PAGE;
    const std::size_t end = offset + bytes < mapped_ ? (offset + bytes + PAGE - 1) / PAGE * PAGE : mapped_;
    return ::madvise(static_cast<char*>(data_) + first, end - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)offset;
    (void)bytes;
    return false;
#endif
}

}  // namespace pemarch
