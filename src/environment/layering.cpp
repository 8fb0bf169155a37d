/*
 * Walks the range steps once, interpolating the floor depth and rounding it to the grid point that
 * density later compares with.
 */
#include "environment/layering.hpp"

#include <cmath>

namespace pemarch {

double Layering::density(int n, int i) const
{
    const int j = node(n);
    if (i < j) return 1.0;
    if (i > j) return density_ratio;
    return (2.0 * density_ratio) / (1.0 + density_ratio);
}

void place_sea_floor(const double* ranges, const double* depths, int count, double dr, double dz,
                     Layering& layering)
{
    const int nr = layering.node.upper();
    int k = 0;  // ranges[k] <= r < ranges[k + 1]
    for (int n = 0; n <= nr; ++n) {
        const double r = dr * n;
        while (k + 1 < count && ranges[k + 1] <= r) ++k;
        double d = depths[k];
        // False up to the first point and beyond the last, which leaves the end depth constant
        // there.
        if (r > ranges[k] && k + 1 < count) {
            const double w = (r - ranges[k]) / (ranges[k + 1] - ranges[k]);
            d = depths[k] + w * (depths[k + 1] - depths[k]);
        }
        layering.depth(n) = d;
        // With dz = 2, d = 7 gives floor(4.0) = 4: a floor midway between points takes the deeper
        // one.
        layering.node(n) = static_cast<int>(std::floor(d / dz + 0.5));
    }
}

}  // namespace pemarch
