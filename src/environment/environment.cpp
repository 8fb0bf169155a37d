// The environment file.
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
// profile is checked against the grid before the five bottom groups are read.
#include "environment/environment.hpp"

#include "environment/group_reader.hpp"
#include "environment/interpolate_profile.hpp"

namespace pemarch {

namespace {

// The program's grid, against which the profile of a file is checked as it is read.
constexpr int FILE_GRID_NZ = 240;
constexpr double FILE_GRID_DZ = 1.0;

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

Environment read_environment(const std::string& FILENM)
{
    const std::string file = FILENM.substr(0, FILENM.find_last_not_of(' ') + 1);
    GroupReader in(file);
    Environment e;

    e.FREQ = read_positive(in, 1, "source frequency").value;
    e.ZS = read_group(in, 2, "source depth").value;
    read_group(in, 3, "unused value");
    e.C0 = read_positive(in, 4, "reference sound speed").value;
    e.K0 = TWO_PI * e.FREQ / e.C0;

    in.begin_group(5, "number of profile points");
    const int NSVP = in.read_integer("");

    // Storage grows with the points actually read; a count beyond the file's end costs nothing.
    std::string previous_depth;
    for (int i = 1; i <= NSVP; ++i) {
        in.begin_group(5LL + i, "profile point " + std::to_string(i));
        const InputReal z = in.read_real("depth");
        if (i > 1 && z.value < e.ZSVP.back())
            in.fail(z.source.line, "depth " + quoted(z.source.text) + " is less than the previous depth " +
                                       quoted(previous_depth));
        e.ZSVP.push_back(z.value);
        previous_depth = z.source.text;
        const InputReal sound_speed = in.read_real("sound speed");
        require_positive(in, sound_speed, "sound speed");
        e.CSVP.push_back(sound_speed.value);
    }

    // The profile must reach above the first depth point before the bottom groups are read.
    std::vector<double> on_grid(FILE_GRID_NZ);
    interpolate_profile(NSVP, e.ZSVP, e.CSVP, FILE_GRID_NZ, FILE_GRID_DZ, on_grid.data());

    const long long after = 5LL + NSVP;
    e.RHOW = read_positive(in, after + 1, "water density").value;
    e.ATTW = read_group(in, after + 2, "water attenuation").value;
    e.CB = read_positive(in, after + 3, "bottom sound speed").value;
    e.RHOB = read_positive(in, after + 4, "bottom density").value;
    e.ATTB = read_group(in, after + 5, "bottom attenuation").value;
    in.close();
    return e;
}

}  // namespace pemarch
