// A model's split-step Padé marches (ModelOptions::wide_angle = n >= 2): the coefficients and the
// boundary kernel of n sub-steps, made once, and the forward march of the last profile kept for
// the derivative marches. Range-independent or a section; a starting field given or the Gaussian,
// or (range-independent) the self-starter of each march's profile.
#pragma once

#include <complex>
#include <memory>
#include <span>
#include <vector>

#include <array>

#include "api/pade_self_start.hpp"
#include "bottom/pade_bottom.hpp"
#include "environment/gridmod.hpp"
#include "environment/pade_state.hpp"
#include "environment/section.hpp"

namespace pemarch::api_detail {

class PadeRun {
public:
    // For `terms` sub-steps on the environment and grid of `g` (its scalars and starting field
    // set), a section's node ranges (empty: range-independent); with `self_start` (range-
    // independent only) the self-starter in place of g's starting field. Throws pemarch::Error for
    // coefficients the march cannot take, or a source the starter cannot.
    PadeRun(int terms, const Gridmod& g, std::span<const double> ranges, bool self_start = false,
            const InterruptPoll* poll = nullptr);

    // Bytes the marches hold: the field of every sub-step, the kernel and the histories.
    static double bytes(int terms, int depth_points, int range_steps);

    // The forward march of the profile c (NZ values, or NZ x M of a section) unless the stored
    // march is of c, bit for bit. The loss of every step, NZ x NR.
    const std::vector<double>& loss(std::span<const double> c);
    // The field of every step of the stored march, range 0 included: point i of step N at
    // out[(i - 1) + N NZ].
    void field(std::complex<double>* out) const;
    // The tangent of the loss along a direction (as c) about the march of c, NZ x NR.
    std::vector<double> tangent(std::span<const double> direction, std::span<const double> c);
    // The sensitivity kernel (NZ x NR) of a seed dJ/dloss about the march of c, and the gradient
    // (NZ, or NZ x M of a section): the kernel summed over the steps with the section's weights.
    std::vector<double> sensitivity(std::span<const double> seed, std::span<const double> c);
    std::vector<double> gradient(std::span<const double> seed, std::span<const double> c);
    // The bottom derivatives, in the order (bottom speed m/s, density, attenuation dB per
    // wavelength): the tangent of the loss along a change of the three about the march of c, and
    // the gradient of a seed.
    std::vector<double> bottom_tangent(const std::array<double, 3>& direction, std::span<const double> c);
    std::array<double, 3> bottom_gradient(std::span<const double> seed, std::span<const double> c);

    const InterruptPoll* interrupt = nullptr;

private:
    int nz_, nr_, columns_;
    PadeState state_;
    Array2<double> speeds_, direction_;
    Array1<double> ranges_;
    Array1<SectionPlace> places_;
    std::vector<cplx> start_;
    std::unique_ptr<PadeSelfStart> self_start_;
    std::vector<double> stored_profile_, loss_;
    bool stored_ = false;
    // The half-space and its derivatives' work, made at the first bottom call; the sums of each
    // forward march.
    double C0_, CB_, RHOB_, ATTB_, density_k0_;
    cplx Wb1_;
    std::unique_ptr<PadeBottom> bottom_;
    bool bottom_sums_ = false;
    void forward_with_bottom(std::span<const double> c);
    // dWb/dCB and dWb/dATTB.
    std::array<cplx, 2> wb_derivatives() const;

    void forward(std::span<const double> c);
    void copy_columns(std::span<const double> from, Array2<double>& to) const;
};

}  // namespace pemarch::api_detail
