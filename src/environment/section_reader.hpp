// The section file: sound-speed profiles at increasing ranges, put on the depth points of a grid.
//
// Groups of the file (free-form groups, read as the environment file's; see group_reader.hpp),
// numbered 1, 2, ... through the whole file:
//   1 number of ranges M (integer >= 1)
//   then for each range j = 1..M, a group "range j" with the range r_j (m, greater than r_{j-1})
//   and the number of points P_j (integer >= 2), followed by P_j groups "range j, profile point i"
//   of depth (m, not decreasing, the first above the first depth point dz) and sound speed (m/s,
//   > 0).
// Nothing after the last group is read.
//
// Messages, besides the environment file's forms for text that is not a number or an integer,
// a missing group and an empty value (FILE as given, L the line, G the group number):
//   FILE: line L, group 1 (number of ranges): "TEXT" is not positive
//   FILE: line L, group G (range J): range "TEXT" is not greater than the previous range "TEXT"
//   FILE: line L, group G (range J): number of points "TEXT" is less than 2
//   FILE: line L, group G (range J, profile point 1): depth "TEXT" is not above the first depth point (D m)
//   FILE: line L, group G (range J, profile point I): depth "TEXT" is less than the previous depth "TEXT"
//   FILE: line L, group G (range J, profile point I): sound speed "TEXT" is not positive
// where D is dz as the shortest decimal that reads back as it.
#pragma once

#include <string>
#include <vector>

namespace pemarch {

struct SectionFile {
    std::vector<double> ranges;  // r_j, m, j = 1..M, strictly increasing
    // Sound speed, m/s, at depth point i = 1..nz of range j = 1..M: speeds[(i - 1) + (j - 1)*nz],
    // each column the profile of range j interpolated as the environment file's profile is, its
    // last point taken to lie at the sea floor nz*dz whatever its depth.
    std::vector<double> speeds;
    // Remarks that begin like a number, "FILE: line L, group G (NAME): ...": warnings only.
    std::vector<std::string> warnings;
};

// Reads the section file `path` onto the depth points i*dz, i = 1..nz (nz >= 1, dz finite and
// positive). Throws pemarch::Error "FILE: ..." naming the line, group and value of the first fault
// in file order. Writes nothing.
SectionFile read_section_file(const std::string& path, int nz, double dz);

}  // namespace pemarch
