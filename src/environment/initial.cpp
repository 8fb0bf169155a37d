// INITIAL: the environment file and the set-up of the run.
//
// Groups of the file, each on a new line, N = NSVP:
//   1 source frequency (Hz)            2 source depth (m)          3 unused value
//   4 reference sound speed (m/s)      5 number of profile points (NSVP)
//   6..5+N profile point i: depth (m) and sound speed (m/s)
//   6+N water density   7+N water attenuation (dB per wavelength)   8+N bottom sound speed (m/s)
//   9+N bottom density  10+N bottom attenuation (dB per wavelength)
//
// Messages (FILE is the file name without trailing blanks, L the line, G the group number,
// NAME the group name above, TEXT the value as written in double quotes, with quotes and
// backslashes escaped, bytes outside printable ASCII as \xNN, cut after 40 characters + "...";
// REASON is the system's description of the failure):
//   FILE: cannot open: REASON
//   FILE: cannot read: REASON
//   FILE: ends before group G (NAME)                 the file ends before the group's first value
//   FILE: ends within group G (NAME)                 the file ends after its first value
//   FILE: line L, group G (NAME): empty value before ","
//   FILE: line L, group G (NAME): "TEXT" is not a number
//   FILE: line L, group G (NAME): "TEXT" is out of range for a double
//   FILE: line L, group G (NAME): "TEXT" is not an integer               (group 5)
//   FILE: line L, group G (NAME): "TEXT" is out of range for a 32-bit integer   (group 5)
//   FILE: line L, group G (NAME): "TEXT" is not positive
//         (frequency, reference sound speed, water density, bottom sound speed, bottom density)
// and in a profile group, where the value is named:
//   FILE: line L, group G (profile point I): depth "TEXT" is not a number
//   FILE: line L, group G (profile point I): depth "TEXT" is out of range for a double
//   FILE: line L, group G (profile point I): depth "TEXT" is less than the previous depth "TEXT"
//   FILE: line L, group G (profile point I): sound speed "TEXT" is not a number
//   FILE: line L, group G (profile point I): sound speed "TEXT" is out of range for a double
//   FILE: line L, group G (profile point I): sound speed "TEXT" is not positive
// A profile that does not reach above the first depth point (NSVP < 2 or a first depth of 1 m or
// more) stops with the subscript error of ZSVP, index NSVP if NSVP < 1, else 0:
//   subscript 1 of array ZSVP is N, below its lower bound 1
// Each value is checked as it is read, so the first fault in file order is reported. The
// profile is interpolated before the five bottom groups are read.
#include "environment/initial.hpp"

#include "environment/group_reader.hpp"
#include "environment/growable_array.hpp"
#include "environment/sfield.hpp"

namespace pemarch {

namespace {

constexpr double TWO_PI = 6.283185307179586;

// The next group's single real.
InputReal read_group(GroupReader& in, long long group, const char* name)
{
    in.begin_group(group, name);
    return in.read_real("");
}

// `what` names the value inside a group of several values and is empty otherwise.
void require_positive(const GroupReader& in, const InputReal& r, const std::string& what)
{
    if (!(r.value > 0.0))
        in.fail(r.source.line, (what.empty() ? "" : what + " ") + quoted(r.source.text) + " is not positive");
}

InputReal read_positive(GroupReader& in, long long group, const char* name)
{
    InputReal r = read_group(in, group, name);
    require_positive(in, r, "");
    return r;
}

}  // namespace

void INITIAL(Gridmod& g, const std::string& FILENM, Profile& CWATER)
{
    const std::string file = FILENM.substr(0, FILENM.find_last_not_of(' ') + 1);
    GroupReader in(file);

    g.FREQ = read_positive(in, 1, "source frequency").value;
    g.ZS = read_group(in, 2, "source depth").value;
    read_group(in, 3, "unused value");
    g.C0 = read_positive(in, 4, "reference sound speed").value;
    g.K0 = TWO_PI * g.FREQ / g.C0;

    in.begin_group(5, "number of profile points");
    const int NSVP = in.read_integer("");

    // Storage grows with the points actually read; a count beyond the file's end costs nothing.
    GrowableArray1<double> ZSVP("ZSVP");
    GrowableArray1<double> CSVP("CSVP");
    std::string previous_depth;
    for (int i = 1; i <= NSVP; ++i) {
        in.begin_group(5LL + i, "profile point " + std::to_string(i));
        const InputReal z = in.read_real("depth");
        if (i > 1 && z.value < ZSVP(i - 1))
            in.fail(z.source.line, "depth " + quoted(z.source.text) + " is less than the previous depth " +
                                       quoted(previous_depth));
        ZSVP.push_back(z.value);
        previous_depth = z.source.text;
        const InputReal sound_speed = in.read_real("sound speed");
        require_positive(in, sound_speed, "sound speed");
        CSVP.push_back(sound_speed.value);
    }

    // The profile ends at the deepest grid point, whatever depth the file gave for it.
    ZSVP(NSVP) = NZ * DZ;

    // Linear interpolation onto depth points i = 1..NZ, z = i m. The bracket only moves down:
    // once j has advanced, ZSVP(jl) < z <= ZSVP(j), with jl = j - 1, except that j stops at
    // NSVP. A depth equal to a profile depth stays on the segment that ends there (w = 1).
    int j = 1;
    int jl = 0;
    for (int i = 1; i <= NZ; ++i) {
        const double z = i;
        while (z > ZSVP(j) && j < NSVP) {
            j = j + 1;
            jl = j - 1;
        }
        const double w = (z - ZSVP(jl)) / (ZSVP(j) - ZSVP(jl));
        CWATER(i) = CSVP(jl) + w * (CSVP(j) - CSVP(jl));
    }

    const long long after = 5LL + NSVP;
    g.RHOW = read_positive(in, after + 1, "water density").value;
    g.ATTW = read_group(in, after + 2, "water attenuation").value;
    g.CB = read_positive(in, after + 3, "bottom sound speed").value;
    g.RHOB = read_positive(in, after + 4, "bottom density").value;
    g.ATTB = read_group(in, after + 5, "bottom attenuation").value;
    in.close();

    SFIELD(g.K0, g.ZS, NZ, DZ, g.USTART);
}

}  // namespace pemarch
