#include "api/pade_self_start.hpp"

#include <cstring>

#include "api/self_start.hpp"

namespace pemarch::api_detail {

namespace {

SelfStarterScalars split_step_scalars(const Gridmod& g)
{
    SelfStarterScalars s = self_starter_scalars(g);
    s.split_step = true;
    return s;
}

}  // namespace

PadeSelfStart::PadeSelfStart(const Gridmod& g, const PadeState& s, const InterruptPoll* poll)
    : s_(split_step_scalars(g)),
      work_(g.NZ),
      tables_(s_, s.alpha, s.beta, g.NR, poll),
      c_("self-starter profile", 1, g.NZ),
      cd_("self-starter profile direction", 1, g.NZ),
      cb_("self-starter profile adjoint", 1, g.NZ),
      tail_("self-starter tail", 1, SELF_STARTER_TERMS),
      e_("self-starter forcing", 0, (g.NR + 1) * s.n - 1),
      field_d_("self-starter field tangent", 1, g.NZ),
      tail_d_("self-starter tail tangent", 1, SELF_STARTER_TERMS),
      e_d_("self-starter forcing tangent", 0, (g.NR + 1) * s.n - 1),
      field_b_("self-starter field adjoint", 1, g.NZ),
      tail_b_("self-starter tail adjoint", 1, SELF_STARTER_TERMS)
{
}

void PadeSelfStart::profile_in(std::span<const double> from, Array1<double>& to) const
{
    std::memcpy(to.data(), from.data(), sizeof(double) * static_cast<std::size_t>(s_.NZ));
}

void PadeSelfStart::form(PadeState& s, std::span<const double> c, cplx* start)
{
    profile_in(c, c_);
    self_starter(s_, c_, work_, field_d_, &tail_);
    for (int i = 1; i <= s_.NZ; ++i) start[i - 1] = field_d_(i);
    pade_starter_forcing(tables_, tail_, e_);
    s.forcing = &e_;
}

void PadeSelfStart::form_tangent(PadeState& s, std::span<const double> c, std::span<const double> cd)
{
    profile_in(c, c_);
    profile_in(cd, cd_);
    self_starter_d(s_, c_, cd_, work_, field_d_, &tail_d_);
    pade_starter_forcing(tables_, tail_d_, e_d_);
    s.start_d = &field_d_;
    s.forcing_d = &e_d_;
}

void PadeSelfStart::add_gradient(const PadeState& s, std::span<const double> c, double* gradient)
{
    // The starting field's adjoint: that of the first sub-step's input, and at point NZ that of
    // its boundary value b^(0,n) in the histories.
    for (int i = 1; i <= s_.NZ; ++i) field_b_(i) = s.adjoint_a(i);
    field_b_(s_.NZ) = cadd(field_b_(s_.NZ), s.history_b(s.time_index(0, s.n)));
    tail_b_.fill(cplx{});
    pade_starter_forcing_b(tables_, s.boundary_sums_b, tail_b_);
    profile_in(c, c_);
    cb_.fill(0.0);
    self_starter_b(s_, c_, field_b_, work_, cb_, &tail_b_);
    for (int i = 1; i <= s_.NZ; ++i) gradient[i - 1] += cb_(i);
}

}  // namespace pemarch::api_detail
