/*
 * Appends warnings to a copy of the reader's own. Source depth and wavelength sampling are judged
 * from scalars alone. The two profile checks come last, and the first of them needs the profile
 * interpolated onto the run's grid.
 */
#include "environment/environment_warnings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "environment/interpolate_profile.hpp"
#include "environment/profile_stretch.hpp"

namespace pemarch {

namespace {

std::string number(double v)
{
    char s[40];
    std::snprintf(s, sizeof s, "%.6g", v);
    return s;
}

}  // namespace

std::vector<std::string> environment_warnings(const std::string& file, const Environment& e, int nz,
                                              double dz, bool with_profile)
{
    std::vector<std::string> w = e.warnings;
    const double floor_depth = nz * dz;
    const std::string outside =
        ": the source lies outside the water, so the starting field is zero or meaningless; "
        "a loss written as 0 in \"loss.out\" means no field, not 0 dB";
    // Written as a negation so that a NaN depth warns too; a source exactly on the floor does not.
    if (!(e.ZS > 0.0))
        w.push_back(file + ": group 2 (source depth): " + number(e.ZS) +
                    " m is at or above the sea surface (0 m)" + outside);
    else if (e.ZS > floor_depth)
        w.push_back(file + ": group 2 (source depth): " + number(e.ZS) + " m is below the sea floor (" +
                    number(floor_depth) + " m)" + outside);

    // Depth steps per wavelength: 1500 m/s at 500 Hz with dz = 1 gives 3, below 4, so it warns
    // with a limit of 1500/4 = 375 Hz.
    const double points = e.C0 / (e.FREQ * dz);
    if (points < MIN_POINTS_PER_WAVELENGTH) {
        const double limit = e.C0 / (MIN_POINTS_PER_WAVELENGTH * dz);
        w.push_back(file + ": groups 1 (source frequency) and 4 (reference sound speed): a wavelength at " +
                    number(e.FREQ) + " Hz and C0 = " + number(e.C0) + " m/s spans " + number(points) +
                    " depth steps of " + number(dz) + " m; the grid is under-resolved above " +
                    number(limit) + " Hz (fewer than " + number(MIN_POINTS_PER_WAVELENGTH) +
                    " points per wavelength)");
    }

    if (!with_profile) return w;
    std::vector<double> c(static_cast<std::size_t>(nz));
    interpolate_profile(static_cast<int>(e.ZSVP.size()), e.ZSVP, e.CSVP, nz, dz, c.data());
    const auto [lo, hi] = std::minmax_element(c.begin(), c.end());
    // For positive c, C0/c - 1 falls steadily as c grows, so its largest size lies at the slowest
    // or fastest grid speed: C0 = 1500 against 1300 to 1550 gives max(0.154, 0.032), which warns.
    const double distance = std::max(std::fabs(e.C0 / *lo - 1.0), std::fabs(e.C0 / *hi - 1.0));
    if (distance > MAX_REFERENCE_DISTANCE)
        w.push_back(file + ": group 4 (reference sound speed): C0 = " + number(e.C0) +
                    " m/s is far from the profile's sound speeds (" + number(*lo) + " to " + number(*hi) +
                    " m/s, " + number(100.0 * distance) +
                    " % away): the narrow-angle equation loses accuracy");

    const std::string stretch = profile_stretch_warning(e.ZSVP, nz, dz);
    if (!stretch.empty()) {
        const std::size_t n = e.ZSVP.size();
        // Profile points fill groups 6 to 5 + n, so the last of 3 points is group 8.
        w.push_back(file + ": group " + std::to_string(5 + n) + " (profile point " + std::to_string(n) +
                    "): " + stretch);
    }
    return w;
}

}  // namespace pemarch
