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

#include <limits>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "environment/error.hpp"
#include "environment/group_reader.hpp"
#include "environment/interpolate_profile.hpp"
#include "environment/profile_points.hpp"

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

// A group of one value that must be above zero. After the profile such a group is often a
// profile line read in its place, hence the count's hint.
InputReal read_positive(GroupReader& in, long long group, const char* name)
{
    InputReal r = read_group(in, group, name);
    if (!(r.value > 0.0)) in.fail_shifted(r.source.line, r.source.quoted() + " is not positive");
    return r;
}

// The reference wavenumber of a file's frequency and sound speed, which must be finite and a
// normal positive double: 2 pi FREQ / C0 of two positive doubles can still underflow or
// overflow, and below the smallest normal double the Gaussian's width 2/K0 and the operator's
// 1/(4 K0) overflow, so every output would be NaN.
double reference_wavenumber(const std::string& file, const InputReal& freq, const InputReal& c0)
{
    const double K0 = TWO_PI * freq.value / c0.value;
    if (!(std::isfinite(K0) && K0 >= std::numeric_limits<double>::min()))
        file_error(file,
                   "groups 1 (source frequency) and 4 (reference sound speed): the reference wavenumber "
                   "2*pi*" +
                       freq.source.quoted() + "/" + c0.source.quoted() + " " +
                       (K0 > 1.0   ? "overflows"
                        : K0 > 0.0 ? "underflows below the smallest normal double"
                                   : "underflows to zero") +
                       "; give a frequency and a sound speed of ordinary size");
    return K0;
}

Environment read_environment_file(const std::string& file)
{
    GroupReader in(file);
    Environment e;

    const InputReal freq = read_positive(in, 1, "source frequency");
    e.FREQ = freq.value;
    e.ZS = read_group(in, 2, "source depth").value;
    read_group(in, 3, "unused value");
    const InputReal c0 = read_positive(in, 4, "reference sound speed");
    e.C0 = c0.value;
    e.K0 = reference_wavenumber(file, freq, c0);

    in.begin_group(5, "number of profile points");
    const int NSVP = in.read_integer("").value;
    // A count that does not match the profile lines shifts every later group: too large, the
    // bottom lines are read as profile points; too small, profile lines as the bottom groups.
    in.set_hint(5, 5LL + NSVP,
                "group 5 gives " + std::to_string(NSVP) +
                    " profile points; if the profile has another number of lines, that count shifts "
                    "every later group");

    // Storage grows with the points actually read; a count beyond the file's end costs nothing.
    ProfilePoints profile;
    for (int i = 1; i <= NSVP; ++i) {
        in.begin_group(5LL + i, "profile point " + std::to_string(i));
        read_profile_depth(in, profile);
        read_profile_speed(in, profile);
    }
    e.ZSVP = std::move(profile.depths);
    e.CSVP = std::move(profile.speeds);

    // The profile must reach above the first depth point before the bottom groups are read.
    std::vector<double> on_grid(FILE_GRID_NZ);
    try {
        interpolate_profile(NSVP, e.ZSVP, e.CSVP, FILE_GRID_NZ, FILE_GRID_DZ, on_grid.data());
    } catch (const Error& short_profile) {
        throw Error(short_profile.what(),
                    file + ": the profile needs at least two points, the first above 1 m");
    }

    const long long after = 5LL + NSVP;
    e.RHOW = read_positive(in, after + 1, "water density").value;
    e.ATTW = read_group(in, after + 2, "water attenuation").value;
    e.CB = read_positive(in, after + 3, "bottom sound speed").value;
    e.RHOB = read_positive(in, after + 4, "bottom density").value;
    e.ATTB = read_group(in, after + 5, "bottom attenuation").value;
    in.close();
    e.warnings = in.warnings();
    return e;
}

}  // namespace

Environment read_environment(const std::string& FILENM)
{
    return read_named_environment(FILENM.substr(0, FILENM.find_last_not_of(' ') + 1));
}

Environment read_named_environment(const std::string& file)
{
    try {
        return read_environment_file(file);
    } catch (const std::bad_alloc&) {
        file_error(file, std::string("cannot read: ") + std::strerror(ENOMEM));
    }
}

}  // namespace pemarch
