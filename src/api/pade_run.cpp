/*
 * Runs the split-step Padé march of one profile and keeps its fields in `state_`, where the
 * tangent, adjoint and bottom-derivative marches work from them. The constructor makes the
 * coefficients and the boundary kernel once; each later call that takes a profile goes through
 * `forward`, which marches again only when the profile's bits have changed. The calls share
 * `state_`, `speeds_` and `direction_` as work space, so one object serves one call at a time.
 */
#include "api/pade_run.hpp"

#include <algorithm>
#include <cstring>

#include "environment/error.hpp"
#include "environment/pade_coefficients.hpp"
#include "environment/pade_kernel.hpp"
#include "forward/depth_terms.hpp"
#include "forward/pade_step.hpp"
#include "forward/pestep.hpp"

namespace pemarch::api_detail {

namespace {

// The sizes are compared first, so memcmp stays within both arrays. Comparing bits makes 0.0 and
// -0.0 differ, which costs a march, while a NaN matches its own bit pattern.
bool same_bits(std::span<const double> a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

PadeRun::PadeRun(int terms, const Gridmod& g, std::span<const double> ranges, bool self_start,
                 const InterruptPoll* poll)
    : nz_(g.NZ),
      nr_(g.NR),
      columns_(std::max<int>(1, static_cast<int>(ranges.size()))),
      state_(terms, g.NZ, g.NR),
      speeds_("section", 1, g.NZ, 1, columns_),
      direction_("section direction", 1, g.NZ, 1, columns_),
      ranges_("profile_ranges", 1, columns_),
      places_("section places", 1, g.NR),
      start_(static_cast<std::size_t>(g.NZ))
{
    PadeState& s = state_;
    s.C0 = g.C0;
    s.ATTW = g.ATTW;
    s.kappa = g.scheme.kappa;
    s.DR = g.DR;
    // alpha and beta must be filled before the kernel below and the self-starter, which both read
    // them.
    pade_coefficients(terms, g.K0 * g.DR, s.alpha, s.beta);
    {
        // the flat kernel freed before the self-starter makes its longer one
        const HalfSpaceTerms h = half_space_terms(g);
        // The half-space is kept because the bottom derivatives are made on a later call, when `g`
        // is no longer at hand.
        C0_ = g.C0;
        CB_ = g.CB;
        RHOB_ = g.RHOB;
        ATTB_ = g.ATTB;
        density_k0_ = h.density_k0;
        Wb1_ = h.Wb1;
        // Indexed from 0: with 2 terms and NR = 100 it has 4 * 101 = 404 entries, 0 to 403.
        Array1<cplx> kernel("pade kernel", 0, terms * terms * (g.NR + 1) - 1);
        pade_kernel(terms, s.alpha, s.beta, h.Wb1, h.density_k0, g.NR, kernel);
        set_pade_kernel(s, kernel);
    }
    // Without section ranges the profile is a single column placed at range 0.
    for (int j = 1; j <= columns_; ++j)
        ranges_(j) = ranges.empty() ? 0.0 : ranges[static_cast<std::size_t>(j - 1)];
    section_places(ranges_, Grid{g.NZ, g.DZ, g.NR, g.DR}, places_);
    for (int i = 1; i <= g.NZ; ++i) start_[static_cast<std::size_t>(i - 1)] = g.USTART(i);
    if (self_start) {
        if (!ranges.empty()) throw Error("the self-starter takes a range-independent march");
        self_start_ = std::make_unique<PadeSelfStart>(g, s, poll);
    }
}

double PadeRun::bytes(int terms, int depth_points, int range_steps)
{
    // Doubles, since an int product such as 50000 * 50000 would overflow.
    const double n = terms, nz = depth_points, nr = range_steps;
    const double complex_bytes = 16.0;
    // The field of every step and of the sub-steps of one, the kernel (twice while it is made,
    // and its interleaved copy), four histories, a self-starter's forcing (ten terms' sequences and
    // their sums) and the loss.
    return complex_bytes *
               (nz * (nr + 1 + n) + 3.0 * n * n * (nr + 1) + 4.0 * n * (nr + 1) + 10.0 * n * (nr + 1)) +
           8.0 * nz * nr;
}

void PadeRun::copy_columns(std::span<const double> from, Array2<double>& to) const
{
    // One copy fills all the columns, which follow one another in memory. The length is that of
    // `from`, so the caller must pass no more than NZ * columns_ values.
    std::memcpy(to.column_rows(1, nz_, 1), from.data(), sizeof(double) * from.size());
}

void PadeRun::forward(std::span<const double> c)
{
    if (stored_ && same_bits(c, stored_profile_)) return;
    // Cleared before anything is overwritten: if the march throws, the half-made fields are not
    // taken for a stored march. The bottom sums belong to the old fields and go with them.
    stored_ = bottom_sums_ = false;
    copy_columns(c, speeds_);
    loss_.assign(static_cast<std::size_t>(nz_) * static_cast<std::size_t>(nr_), 0.0);
    if (self_start_) self_start_->form(state_, c, start_.data());
    pade_step(state_, PadeSteps{speeds_, places_}, start_.data(), loss_.data(), interrupt);
    stored_profile_.assign(c.begin(), c.end());
    stored_ = true;
}

// The reference is to the member that the next march of another profile overwrites; copy it to
// keep it.
const std::vector<double>& PadeRun::loss(std::span<const double> c)
{
    forward(c);
    return loss_;
}

// Marches nothing itself, so a forward march must have come first. `out` needs NZ * (NR + 1)
// values: with NZ = 500, point 3 of step 2 goes to 2 + 2 * 500 = 1002.
void PadeRun::field(std::complex<double>* out) const
{
    const std::size_t rows = static_cast<std::size_t>(nz_);
    for (int N = 0; N <= nr_; ++N) {
        const cplx* u = state_.fields.column_rows(1, nz_, N);
        for (std::size_t i = 0; i < rows; ++i)
            out[i + static_cast<std::size_t>(N) * rows] = {u[i].re, u[i].im};
    }
}

std::vector<double> PadeRun::tangent(std::span<const double> direction, std::span<const double> c)
{
    forward(c);
    copy_columns(direction, direction_);
    if (self_start_) self_start_->form_tangent(state_, c, direction);
    std::vector<double> out(static_cast<std::size_t>(nz_) * static_cast<std::size_t>(nr_));
    pade_step_D(state_, PadeSteps{speeds_, places_}, direction_, out.data(), interrupt);
    return out;
}

std::vector<double> PadeRun::sensitivity(std::span<const double> seed, std::span<const double> c)
{
    forward(c);
    std::vector<double> kernel(static_cast<std::size_t>(nz_) * static_cast<std::size_t>(nr_));
    pade_step_B(state_, PadeSteps{speeds_, places_}, seed.data(), kernel.data(), interrupt);
    return kernel;
}

void PadeRun::forward_with_bottom(std::span<const double> c)
{
    // Must come first: a new march clears `bottom_sums_`, which is tested below.
    forward(c);
    const PadeState& s = state_;
    if (!bottom_) {
        // Held locally until the kernel is complete, so an exception leaves `bottom_` null and the
        // next call starts afresh. The kernel depends on the coefficients and the half-space, not
        // the profile, and is made once.
        auto made = std::make_unique<PadeBottom>(s.n, nr_);
        Array1<cplx> flat("pade bottom kernel", 0, s.n * s.n * (nr_ + 1) - 1);
        pade_kernel_wb_derivative(s.n, s.alpha, s.beta, Wb1_, density_k0_, nr_, flat, interrupt);
        set_pade_bottom_kernel(s, flat, *made);
        bottom_ = std::move(made);
    }
    if (!bottom_sums_) {
        pade_bottom_sums(s, *bottom_);
        bottom_sums_ = true;
    }
}

std::array<cplx, 2> PadeRun::wb_derivatives() const
{
    // Wb = n^2 (1 + i ATTB/D), n = C0/CB: dWb/dCB = squared_index_d, dWb/dATTB = i n^2/D.
    const double n = C0_ / CB_;
    return {squared_index_d(C0_, CB_, 1.0, ATTB_), cplx{0.0, (n * n) / ATTEN_DB}};
}

std::vector<double> PadeRun::bottom_tangent(const std::array<double, 3>& direction, std::span<const double> c)
{
    forward_with_bottom(c);
    const auto [dCB, dATTB] = wb_derivatives();
    // Speed and attenuation act through Wb and are joined by the chain rule; the density change is
    // passed on separately.
    const cplx dWb = cadd(cscale(direction[0], dCB), cscale(direction[2], dATTB));
    pade_bottom_forcing(state_, dWb, direction[1], RHOB_, *bottom_);
    // The profile is held fixed here, and `direction_` may still hold values from an earlier
    // tangent or gradient.
    direction_.zero();
    std::vector<double> out(static_cast<std::size_t>(nz_) * static_cast<std::size_t>(nr_));
    // Reset on both ways out below, or a later profile tangent would find the bottom forcing still
    // attached.
    state_.forcing_d = &bottom_->forcing;
    try {
        pade_step_D(state_, PadeSteps{speeds_, places_}, direction_, out.data(), interrupt);
    } catch (...) {
        state_.forcing_d = nullptr;
        throw;
    }
    state_.forcing_d = nullptr;
    return out;
}

std::array<double, 3> PadeRun::bottom_gradient(std::span<const double> seed, std::span<const double> c)
{
    forward_with_bottom(c);
    // Called for what the adjoint march leaves in `state_`, so the returned kernel is dropped. Its
    // own `forward` returns at once, as c is already stored.
    sensitivity(seed, c);
    const PadeBottomGradient g = pade_bottom_gradient(state_, *bottom_, RHOB_);
    const auto [dCB, dATTB] = wb_derivatives();
    return {cmul(g.WB, dCB).re, g.RB, cmul(g.WB, dATTB).re};
}

std::vector<double> PadeRun::gradient(std::span<const double> seed, std::span<const double> c)
{
    const std::vector<double> kernel = sensitivity(seed, c);
    // `direction_` serves as the output buffer here, hence the copy returned at the end.
    section_gradient(places_, kernel.data(), direction_);
    double* g = direction_.column_rows(1, nz_, 1);
    // the starter's dependence on the profile (range-independent: one column)
    if (self_start_) self_start_->add_gradient(state_, c, g);
    return std::vector<double>(g, g + static_cast<std::size_t>(nz_) * static_cast<std::size_t>(columns_));
}

}  // namespace pemarch::api_detail
