// INITIAL: the environment file and the set-up of the run on the program's grid.
#include "environment/initial.hpp"

#include "environment/interpolate_profile.hpp"
#include "environment/sfield.hpp"

namespace pemarch {

void set_up_environment(Gridmod& g, const Environment& e, Profile& CWATER)
{
    g.FREQ = e.FREQ;
    g.ZS = e.ZS;
    g.C0 = e.C0;
    g.K0 = e.K0;
    g.RHOW = e.RHOW;
    g.ATTW = e.ATTW;
    g.CB = e.CB;
    g.RHOB = e.RHOB;
    g.ATTB = e.ATTB;
    check_subscript(CWATER.name(), 1, g.NZ, CWATER.lower(), CWATER.upper());
    interpolate_profile(static_cast<int>(e.ZSVP.size()), e.ZSVP, e.CSVP, g.NZ, g.DZ, CWATER.data());
    SFIELD(g.K0, g.ZS, g.NZ, g.DZ, g.USTART);
}

void INITIAL(Gridmod& g, const std::string& FILENM, Profile& CWATER)
{
    set_up_environment(g, read_environment(FILENM), CWATER);
}

}  // namespace pemarch
