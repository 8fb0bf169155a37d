// The grid of a march: NZ depth points DZ metres apart, NR range steps of DR metres.
//
// Depth point i (1..NZ) lies i*DZ metres deep; point NZ is the water-bottom interface, the sea
// floor at NZ*DZ. Range step n (1..NR) lies at n*DR metres; column 0 of a field history is range
// 0, the starting field.
#pragma once

#include <string>

namespace pemarch {

struct Grid {
    int NZ;     // depth points, >= 3
    double DZ;  // depth step, m, > 0
    int NR;     // range steps, >= 1
    double DR;  // range step, m, > 0

    friend bool operator==(const Grid&, const Grid&) = default;
};

// The program's grid: 240 points 1 m apart (sea floor at 240 m), 4000 steps of 5 m (20 km).
inline constexpr int NZ = 240;
inline constexpr int NR = 4000;
inline constexpr double DZ = 1.0;
inline constexpr double DR = 5.0;
inline constexpr Grid DEFAULT_GRID{NZ, DZ, NR, DR};

// Empty if the grid can be marched on, else what is wrong with it, naming the value.
std::string grid_problem(const Grid& grid);

}  // namespace pemarch
