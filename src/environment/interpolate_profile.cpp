/*
 * Fills CWATER in one downward sweep over checked one-index copies of the profile, the bracket
 * carrying over from each depth point to the next.
 */
#include "environment/interpolate_profile.hpp"

#include "environment/growable_array.hpp"

namespace pemarch {

void interpolate_profile(int NSVP, const std::vector<double>& depths, const std::vector<double>& speeds,
                         int nz, double dz, double* CWATER)
{
    GrowableArray1<double> ZSVP("ZSVP");
    GrowableArray1<double> CSVP("CSVP");
    for (double z : depths) ZSVP.push_back(z);
    for (double c : speeds) CSVP.push_back(c);

    // Moves the last depth in the local copy only; the caller's depths stay as given.
    ZSVP(NSVP) = nz * dz;

    int j = 1;
    int jl = 0;
    for (int i = 1; i <= nz; ++i) {
        const double z = i * dz;
        while (z > ZSVP(j) && j < NSVP) {
            j = j + 1;
            jl = j - 1;
        }
        const double w = (z - ZSVP(jl)) / (ZSVP(j) - ZSVP(jl));
        CWATER[i - 1] = CSVP(jl) + w * (CSVP(j) - CSVP(jl));
    }
}

}  // namespace pemarch
