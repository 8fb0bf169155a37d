#include "environment/profile_points.hpp"

namespace pemarch {

InputReal read_profile_depth(GroupReader& in, ProfilePoints& points)
{
    InputReal z = in.read_real("depth");
    if (!points.depths.empty() && z.value < points.depths.back())
        in.fail_shifted(z.source.line, "depth " + z.source.quoted() + " is less than the previous depth " +
                                           points.last_depth);
    points.depths.push_back(z.value);
    points.last_depth = z.source.quoted();
    return z;
}

void read_profile_speed(GroupReader& in, ProfilePoints& points)
{
    const InputReal c = in.read_real("sound speed");
    if (!(c.value > 0.0)) in.fail(c.source.line, "sound speed " + c.source.quoted() + " is not positive");
    points.speeds.push_back(c.value);
}

}  // namespace pemarch
