// Columns of a history made present ahead of their writing: the pages become resident, what the
// columns hold is unchanged (the zeros of a fresh mapping, values already written), and columns
// outside the array are refused naming it.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "environment/checked_array.hpp"
#include "environment/cplx.hpp"
#include "environment/error.hpp"

namespace pemarch {
namespace {

// Pages of [p, p + bytes) the system reports resident.
std::size_t resident_pages(const void* p, std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const std::size_t length = reinterpret_cast<std::uintptr_t>(p) + bytes - start;
    std::vector<unsigned char> in((length + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(start), length, in.data()) != 0) return 0;
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

TEST(ZeroedPages, PopulatedColumnsAreResidentAndHoldWhatTheyHeld)
{
    // 238 rows of complex pairs, columns 0..4000: 15 MB, as a trajectory's history.
    Array2<cplx> a("UOBS", 1, 238, 0, 4000);
    a(5, 10) = {1.5, -2.0};
    a(238, 3999) = {-0.0, 3.0};
    const std::size_t column = 238 * sizeof(cplx);
    // Columns far from those written (a written element may bring a large page with it).
    const cplx* far = a.column_rows(1, 238, 1000);
    ASSERT_EQ(resident_pages(far, 1000 * column), 0u) << "a fresh mapping has no pages yet";

    ASSERT_TRUE(a.populate_columns(1000, 1999));
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GE(resident_pages(far, 1000 * column), 1000 * column / page);

    ASSERT_TRUE(a.populate_columns(0, 4000));
    for (int j = 0; j <= 4000; ++j)
        for (int i = 1; i <= 238; ++i) {
            const cplx z = a(i, j);
            const bool written = (i == 5 && j == 10) || (i == 238 && j == 3999);
            if (!written) {
                ASSERT_TRUE(z.re == 0.0 && !std::signbit(z.re) && z.im == 0.0) << i << ", " << j;
            }
        }
    EXPECT_EQ(a(5, 10).re, 1.5);
    EXPECT_EQ(a(5, 10).im, -2.0);
    EXPECT_TRUE(std::signbit(a(238, 3999).re));
    EXPECT_EQ(a(238, 3999).im, 3.0);
}

TEST(ZeroedPages, ColumnsOutsideTheArrayAreRefusedNamingIt)
{
    Array2<cplx> a("CR", 1, 10, 0, 20);
    for (const auto& [first, last] : {std::pair{-1, 3}, std::pair{5, 21}, std::pair{6, 5}}) {
        try {
            a.populate_columns(first, last);
            FAIL() << first << ".." << last << " accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("array CR"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace pemarch
