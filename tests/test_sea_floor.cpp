// The depth operator of a layered medium and its march: the discrete interface condition, the
// balance of sum |u|^2/rho with the flux through the boundary in a lossless march (flat and
// sloping floors), and a sediment of the water's own material marching as the water.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "adjoint/pestep_B.hpp"
#include "environment/layering.hpp"
#include "forward/layer_operators.hpp"
#include "forward/pestep.hpp"
#include "forward/section_operators.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {
namespace {

constexpr Grid GRID{60, 2.0, 150, 10.0};

std::complex<double> z(cplx a) { return {a.re, a.im}; }

struct Fixture {
    GridmodPtr g = make_gridmod(GRID);
    SectionWork s{GRID};
    Layering layering{GRID.NR};
    Array1<double> ranges{"ranges", 1, 1};
    Array2<double> speeds{"speeds", 1, GRID.NZ, 1, 1};

    // Water 1500 m/s over a sediment of density ratio `density`, speed 1650 m/s + 0.5 (z - D);
    // the floor through (0, d0) and (NR DR, d1); lossless unless `attenuation`.
    Fixture(double density, double d0, double d1, double attenuation = 0.0)
    {
        Gridmod& m = *g;
        m.FREQ = 60.0;
        m.C0 = 1500.0;
        m.K0 = 6.283185307179586 * m.FREQ / m.C0;
        m.RHOB = 2.0;
        m.CB = 1800.0;
        m.ATTB = 0.0;
        m.RHOW = density;  // the density above the half-space: the sediment's
        layering.density_ratio = density;
        layering.speed = 1650.0;
        layering.gradient = 0.5;
        layering.attenuation = attenuation;
        const double r[2] = {0.0, GRID.NR * GRID.DR};
        const double d[2] = {d0, d1};
        place_sea_floor(r, d, 2, GRID.DR, GRID.DZ, layering);
        ranges(1) = 0.0;
        for (int i = 1; i <= GRID.NZ; ++i) speeds(i, 1) = 1500.0;
        s.layering = &layering;
    }
    void march()
    {
        g->UOBS.zero();
        g->POBS.zero();
        for (int i = 1; i <= GRID.NZ; ++i) g->UOBS(i, 0) = {std::exp(-0.02 * (i - 20) * (i - 20)), 0.0};
        pestep_section(*g, ranges, speeds, s);
    }
};

TEST(SeaFloor, InterfaceRowIsTheDiscreteInterfaceCondition)
{
    // Row j of the operator: lo = rho_j/rho_w, up = rho_j/rho_s with rho_j the harmonic mean, and
    // for a field continuous at z_j with slopes in the ratio of the densities the second
    // difference of row j vanishes; a field with one slope through the interface does not.
    for (const double s : {1.9, 0.6}) {
        Fixture f(s, 61.0, 61.0);
        Gridmod& g = *f.g;
        boundary_operators(g);
        Profile c("c", GRID.NZ);
        c.fill(1500.0);
        depth_operators(g, c, g.forward_work, g.YMW, g.C);
        layer_operators(g, f.layering, 1, c, g.forward_work, g.YMW, g.C);
        const int j = f.layering.node(1);
        ASSERT_EQ(j, 31);
        EXPECT_NEAR(std::abs(z(g.C(j, 1)) / z(g.OFFL) - 2.0 * s / (1.0 + s)), 0.0, 1e-15);
        EXPECT_NEAR(std::abs(z(g.C(j, 3)) / z(g.OFFL) - 2.0 / (1.0 + s)), 0.0, 1e-15);
        // the second-difference part of row j: C(j,1) u_(j-1) + (C(j,2) - 1 + (DR/2) A_j) u_j + C(j,3)
        // u_(j+1)
        const auto second_difference = [&](double slope_below) {
            const auto u = [&](int i) { return i <= j ? double(i - j) : slope_below * (i - j); };
            const std::complex<double> diag = z(g.C(j, 2)) - 1.0 + 0.5 * g.DR * z(g.forward_work.A(j));
            return std::abs(z(g.C(j, 1)) * u(j - 1) + diag * u(j) + z(g.C(j, 3)) * u(j + 1)) /
                   std::abs(z(g.OFFL));
        };
        EXPECT_LT(second_difference(s), 1e-13) << s;  // (1/rho) du/dz continuous
        EXPECT_GT(second_difference(1.0), 0.1) << s;  // du/dz continuous: not the condition
        // below the interface the sediment's potential, above it the water's
        const Profile sediment_speed = [&] {
            Profile p("cs", GRID.NZ);
            for (int i = 1; i <= GRID.NZ; ++i) p(i) = f.layering.sediment_speed(1, GRID.DZ * i);
            return p;
        }();
        ForwardWork w(GRID);
        DepthC YMW("YMW", 1, GRID.NZ);
        MatrixC C("C", 1, GRID.NZ, 1, 3);
        // the sediment's own potential, attenuation 0 as the water's
        depth_operators(g, sediment_speed, w, YMW, C);
        EXPECT_EQ(z(g.YMW(j + 3)), z(YMW(j + 3)));
        depth_operators(g, c, w, YMW, C);
        EXPECT_EQ(z(g.YMW(j - 1)), z(YMW(j - 1)));
    }
}

// sum_i |u_i|^2/rho_i over rows 1..NZ-1 of the field v.
double energy(const Layering& L, int n, const std::vector<std::complex<double>>& v)
{
    double e = 0.0;
    for (int i = 1; i < GRID.NZ; ++i) e += std::norm(v[i]) / L.density(n, i);
    return e;
}

TEST(SeaFloor, LosslessMarchConservesEnergyButForTheBoundaryFlux)
{
    // With W = diag(1/rho) the operator is anti-Hermitian for a lossless medium, so a step changes
    // sum |u|^2/rho only by the flux through the last row: with a = (u^n + u^(n-1))/2,
    //   E_n - E_(n-1) = (4/rho_(NZ-1)) Re(conj(a_(NZ-1)) OFFR a_NZ),
    // u^(n-1) taken after the scaling where the floor moves (which keeps E).
    struct Case {
        double density, d0, d1;
    };
    for (const Case& c : {Case{1.8, 71.0, 71.0}, Case{0.7, 50.0, 50.0}, Case{1.5, 95.0, 20.0}}) {
        Fixture f(c.density, c.d0, c.d1);
        f.march();
        const Gridmod& g = *f.g;
        const int M = GRID.NZ - 1;
        double worst = 0.0, scale = 0.0, changed = 0.0;
        for (int n = 1; n <= GRID.NR; ++n) {
            std::vector<std::complex<double>> before(GRID.NZ + 1), after(GRID.NZ + 1);
            for (int i = 1; i <= GRID.NZ; ++i) {
                before[i] =
                    z(g.UOBS(i, n - 1)) * std::sqrt(f.layering.density(n, i) / f.layering.density(n - 1, i));
                after[i] = z(g.UOBS(i, n));
            }
            const double e0 = energy(f.layering, n, before), e1 = energy(f.layering, n, after);
            const std::complex<double> aM = 0.5 * (before[M] + after[M]),
                                       aNZ = 0.5 * (before[GRID.NZ] + after[GRID.NZ]);
            const double flux = 4.0 / f.layering.density(n, M) * std::real(std::conj(aM) * z(g.OFFR) * aNZ);
            worst = std::max(worst, std::abs((e1 - e0) - flux));
            scale = std::max(scale, e0);
            changed = std::max(changed, std::abs(e1 - e0));
        }
        EXPECT_LT(worst, 1e-12 * scale) << c.density << " " << c.d0;
        EXPECT_GT(changed, 1e-6 * scale);  // energy does leave through the boundary
    }
}

TEST(SeaFloor, SedimentOfTheWatersMaterialIsTheWater)
{
    // density 1, the water's speed and attenuation: the layered march is the water's to rounding
    Fixture f(1.0, 40.0, 40.0);
    f.layering.speed = 1500.0;
    f.layering.gradient = 0.0;
    f.march();
    const FieldC layered = f.g->UOBS;
    f.s.layering = nullptr;
    f.march();
    double worst = 0.0, largest = 0.0;
    for (int n = 0; n <= GRID.NR; ++n)
        for (int i = 1; i <= GRID.NZ; ++i) {
            worst = std::max(worst, std::abs(z(layered(i, n)) - z(f.g->UOBS(i, n))));
            largest = std::max(largest, std::abs(z(layered(i, n))));
        }
    EXPECT_LT(worst, 1e-12 * largest);
    EXPECT_GT(worst, 0.0);  // the interface row is formed by its own statements
}

std::vector<double> loss_values(const LossR& a)
{
    std::vector<double> v;
    for (int n = 1; n <= GRID.NR; ++n)
        for (int i = 1; i <= GRID.NZ; ++i) v.push_back(a(i, n));
    return v;
}

TEST(SeaFloor, EveryVariantOfTheLayeredMarchesGivesTheSameBits)
{
    // a sloping floor with a sediment gradient: the operators change at every step
    Fixture f(1.7, 100.0, 30.0, 0.4);
    Gridmod& g = *f.g;
    Array2<double> direction("direction", 1, GRID.NZ, 1, 1);
    for (int i = 1; i <= GRID.NZ; ++i) direction(i, 1) = std::cos(0.2 * i);
    std::vector<double> loss0, tangent0, kernel0;
    std::vector<double> kernel(static_cast<std::size_t>(GRID.NZ) * GRID.NR);
    for (const auto& forward : pestep_section_clones()) {
        if (!forward.supported) continue;
        g.UOBS.zero();
        for (int i = 1; i <= GRID.NZ; ++i) g.UOBS(i, 0) = {std::exp(-0.02 * (i - 20) * (i - 20)), 0.0};
        forward.run(g, f.ranges, f.speeds, f.s);
        if (loss0.empty()) loss0 = loss_values(g.POBS);
        EXPECT_EQ(std::memcmp(loss0.data(), loss_values(g.POBS).data(), sizeof(double) * loss0.size()), 0)
            << forward.name;
    }
    for (const auto& tangent : pestep_d_section_clones()) {
        if (!tangent.supported) continue;
        tangent.run(g, f.ranges, f.speeds, direction, f.s, nullptr, {});
        if (tangent0.empty()) tangent0 = loss_values(g.POBSD);
        EXPECT_EQ(std::memcmp(tangent0.data(), loss_values(g.POBSD).data(), sizeof(double) * tangent0.size()),
                  0)
            << tangent.name;
    }
    for (const auto& adjoint : pestep_b_section_clones()) {
        if (!adjoint.supported) continue;
        g.POBSB.zero();
        for (int i = 3; i <= GRID.NZ; i += 4) g.POBSB(i, 120) = 1.0 / i;
        adjoint.run(g, f.ranges, f.speeds, f.s, kernel.data(), nullptr);
        if (kernel0.empty()) kernel0 = kernel;
        EXPECT_EQ(std::memcmp(kernel0.data(), kernel.data(), sizeof(double) * kernel.size()), 0)
            << adjoint.name;
    }
    // the kernel is zero below the floor of each step, and not above it
    for (int n = 1; n <= 120; ++n) {
        const int j = f.layering.node(n);
        for (int i = j + 1; i <= GRID.NZ; ++i)
            EXPECT_EQ(kernel[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n - 1) * GRID.NZ],
                      0.0);
    }
    EXPECT_NE(kernel[static_cast<std::size_t>(5) + static_cast<std::size_t>(60) * GRID.NZ], 0.0);
}

}  // namespace
}  // namespace pemarch
