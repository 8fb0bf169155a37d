// The memory a process may take, for the checks of the models' sizes.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace pemarch::api_detail {

// Memory the machine gives a process: its physical memory, or its address-space limit if lower.
inline double machine_bytes()
{
    double bytes =
        static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        bytes = std::min(bytes, static_cast<double>(limit.rlim_cur));
    return bytes;
}

}  // namespace pemarch::api_detail
