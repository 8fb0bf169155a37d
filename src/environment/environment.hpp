// The environment of a run as the input file gives it: the scalar parameters and the sound-speed
// profile points, before anything is put on a grid.
#pragma once

#include <string>
#include <vector>

namespace pemarch {

struct Environment {
    double FREQ = 0.0;  // source frequency, Hz (> 0)
    double ZS = 0.0;    // source depth, m
    double C0 = 0.0;    // reference sound speed, m/s (> 0)
    double K0 = 0.0;    // reference wavenumber 2*pi*FREQ/C0, rad/m
    double RHOW = 0.0;  // water density (> 0; only RHOW/RHOB is used)
    double ATTW = 0.0;  // water attenuation, dB per wavelength
    double CB = 0.0;    // bottom sound speed, m/s (> 0)
    double RHOB = 0.0;  // bottom density, unit of RHOW (> 0)
    double ATTB = 0.0;  // bottom attenuation, dB per wavelength
    // Profile points in file order: depths (m, not decreasing) and sound speeds (m/s, > 0). The
    // depth of the last point is replaced by the sea-floor depth of the grid it is put on.
    std::vector<double> ZSVP;
    std::vector<double> CSVP;
    // Remarks of the file that begin like a number, each as "FILE: line L, group G (NAME): ...":
    // the reader's warnings, which do not stop the run.
    std::vector<std::string> warnings;
};

inline constexpr double TWO_PI = 6.283185307179586;

// Reads the environment file FILENM (trailing blanks are not part of the name). Throws
// pemarch::Error naming the file, line, group and value on unreadable or malformed input and on
// values no sound field can have; throws the subscript error of ZSVP, after the profile and
// before the bottom groups are read, for a profile that does not reach above the first depth
// point of the program's grid (1 m). Writes nothing.
Environment read_environment(const std::string& FILENM);

// read_environment of the file named exactly `file`, trailing blanks included (a name holding a
// NUL character is refused as GroupReader refuses it).
Environment read_named_environment(const std::string& file);

}  // namespace pemarch
