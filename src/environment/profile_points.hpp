// The profile points of a file: groups of a depth (m) and a sound speed (m/s), read in order.
#pragma once

#include <string>
#include <vector>

#include "environment/group_reader.hpp"

namespace pemarch {

// The points read so far, in file order.
struct ProfilePoints {
    std::vector<double> depths;  // m, not decreasing
    std::vector<double> speeds;  // m/s, > 0
    std::string last_depth;      // the last depth as a message quotes it
};

// The depth of the group just begun on `in`, appended to `points.depths`. A depth less than the
// previous one fails through fail_shifted: depth "TEXT" is less than the previous depth "TEXT".
InputReal read_profile_depth(GroupReader& in, ProfilePoints& points);

// The sound speed after the depth, appended to `points.speeds`; one of zero or less fails:
// sound speed "TEXT" is not positive.
void read_profile_speed(GroupReader& in, ProfilePoints& points);

}  // namespace pemarch
