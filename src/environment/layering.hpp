// A sea floor inside the grid: the water above it, a fluid sediment below it down to the grid's
// last depth point, and under that the bottom half-space of the nonlocal boundary.
//
// The floor's depth D(r) (m) is piecewise linear in range through (range, depth) points, constant
// outside them; range step n (0..NR) takes D(n DR). The sediment has the sound speed
// c_s(z) = speed + gradient (z - D) (m/s) at depth z below the floor, the density rho_s and the
// attenuation att_s (dB per wavelength); the water keeps its profile and its attenuation ATTW.
//
// Stair steps: the floor of step n is placed at the nearest depth point j(n) = floor(D/DZ + 1/2)
// (0: no water point). Points i < j are water, points i > j sediment; point j, the interface, is
// half of each: its control volume [z_j - DZ/2, z_j + DZ/2] gives it the density of the mean of
// the two reciprocal densities and the density-weighted mean of the two potentials. In the unit
// of the water density, with s = rho_s/rho_w:
//   rho_i = 1 (i < j),  rho_j = 2 s/(1 + s),  rho_i = s (i > j).
// The floor keeps at least the grid's last two points below it (j(n) <= NZ - 2).
#pragma once

#include "environment/checked_array.hpp"

namespace pemarch {

struct Layering {
    explicit Layering(int nr) : node("sea floor point", 0, nr), depth("sea floor depth", 0, nr) {}

    double density_ratio = 1.0;  // s = rho_s/rho_w
    double speed = 0.0;          // c_s at the floor, m/s
    double gradient = 0.0;       // dc_s/dz, 1/s
    double attenuation = 0.0;    // dB per wavelength
    Array1<int> node;            // j(n), the interface point of step n, 0..NR
    Array1<double> depth;        // D(n DR), m

    // Density of point i at step n, in the unit of the water density.
    double density(int n, int i) const;
    // Sediment sound speed at depth z (m) at step n, m/s.
    double sediment_speed(int n, double z) const { return speed + gradient * (z - depth(n)); }
    // Whether steps a and b have the same medium below the water (bit for bit): the same interface
    // point, and with a gradient the same floor depth, from which the sediment's speed is measured.
    bool same_medium(int a, int b) const
    {
        return node(a) == node(b) && (gradient == 0.0 || depth(a) == depth(b));
    }
};

// The floor points (ranges r_1 < ... < r_K, depths d_k, m) on the steps 0..NR of a grid of range
// step dr and depth step dz: depth(n) and node(n).
void place_sea_floor(const double* ranges, const double* depths, int count, double dr, double dz,
                     Layering& layering);

}  // namespace pemarch
