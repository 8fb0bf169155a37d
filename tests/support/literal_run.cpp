#include "support/literal_run.hpp"

#include <cmath>
#include <memory>
#include <ostream>

#include "adjoint/pestep_B.hpp"
#include "driver/output_file.hpp"
#include "driver/run.hpp"
#include "environment/initial.hpp"
#include "forward/pestep.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch::literal {

namespace {

// WORK(i) = CWATER(i) + eps * CWATERD(i)
void perturbed(DriverProfiles& p, double eps)
{
    for (int i = 1; i <= NZ; ++i) p.WORK(i) = p.CWATER(i) + eps * p.CWATERD(i);
}

// WORK(i) = eps * CWATERD(i)
void scaled_direction(DriverProfiles& p, double eps)
{
    for (int i = 1; i <= NZ; ++i) p.WORK(i) = eps * p.CWATERD(i);
}

void observe(const LossR& loss, Profile& u)
{
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) u(j) = loss(j, NR);
}

// Loss at the observation points of the profile CWATER + EPS*CWATERD into `perturbed_loss`, then
// of CWATER itself into `loss`. The unperturbed march runs last, so that a derivative march that
// follows finds its trajectory in the shared state.
void perturbed_then_unperturbed(Gridmod& g, DriverProfiles& p, double EPS, Profile& perturbed_loss,
                                Profile& loss)
{
    forward_reset(g);
    perturbed(p, EPS);
    PESTEP(g, p.WORK);
    observe(g.POBS, perturbed_loss);
    forward_reset(g);
    PESTEP(g, p.CWATER);
    observe(g.POBS, loss);
}

// Seed of the adjoint march: POBSB zero except POBSB(j, NR) = u(j) at the observation points.
void seed_adjoint(Gridmod& g, DriverProfiles& p, const Profile& u)
{
    g.POBSB.zero();
    p.CWATERB.fill(0.0);
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) g.POBSB(j, NR) = u(j);
}

// sum_i (CWATERD(i) eps) CWATERB(i)
double directional_gradient(const DriverProfiles& p, double eps)
{
    double s = 0.0;
    for (int i = 1; i <= NZ; ++i) s = s + (p.CWATERD(i) * eps) * p.CWATERB(i);
    return s;
}

}  // namespace

void tangent_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file)
{
    make_direction(p.CWATERD);
    out << " test tangent linear mode:\n";
    OutputFile dat(file);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        perturbed_then_unperturbed(g, p, EPS, p.U2, p.U1);
        scaled_direction(p, EPS);
        PESTEP_D(g, p.CWATER, p.WORK);
        observe(g.POBSD, p.U3);

        double S1 = 0.0;
        double S2 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) {
            S1 = S1 + std::fabs(p.U1(j) - p.U2(j));
            S2 = S2 + std::fabs(p.U3(j));
        }
        out << result_record(k, S1, S2, S1 / S2) << '\n';
        dat.record("  " + check_file_record(EPS, S1, S2, S1 / S2));
    }
    dat.close();
}

void adjoint_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file)
{
    out << " test adjoint code:\n";
    OutputFile dat(file);
    forward_reset(g);
    PESTEP(g, p.CWATER);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        scaled_direction(p, EPS);
        PESTEP_D(g, p.CWATER, p.WORK);
        observe(g.POBSD, p.U1);
        double S1 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) S1 = S1 + p.U1(j) * p.U1(j);

        seed_adjoint(g, p, p.U1);
        PESTEP_B(g, p.CWATER, p.CWATERB);
        const double S2 = directional_gradient(p, EPS);

        out << result_record(k, S1, S2, S1 / S2) << '\n';
        dat.record(check_file_record(EPS, S1, S2, S1 / S2));
    }
    dat.close();
}

void gradient_check(Gridmod& g, DriverProfiles& p, std::ostream& out, const std::string& file)
{
    out << " test gradient:\n";
    OutputFile dat(file);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        perturbed_then_unperturbed(g, p, EPS, p.U1, p.U2);
        double S1 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE)
            S1 = S1 + 0.5 * (std::fabs(p.U1(j)) * std::fabs(p.U1(j)));
        double S2 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE)
            S2 = S2 + 0.5 * (std::fabs(p.U2(j)) * std::fabs(p.U2(j)));

        seed_adjoint(g, p, p.U2);  // dJ/dPOBS at the unperturbed profile
        PESTEP_B(g, p.CWATER, p.CWATERB);
        const double S3 = directional_gradient(p, EPS);

        out << result_record(k, S1 - S2, S3, (S1 - S2) / S3) << '\n';
        dat.record(check_file_record(EPS, S1 - S2, S3, (S1 - S2) / S3));
    }
    dat.close();
}

void MAIN(std::ostream& out)
{
    const Environment environment = read_environment("input.inp");
    const GridmodPtr state = make_gridmod();
    Gridmod& g = *state;
    const auto profiles = std::make_unique<DriverProfiles>();
    DriverProfiles& p = *profiles;
    set_up_environment(g, environment, p.CWATER);

    forward_reset(g);
    PESTEP(g, p.CWATER);
    write_loss_file(g, "loss.out");

    tangent_check(g, p, out, "tangent.dat");
    adjoint_check(g, p, out, "adjoint.dat");
    gradient_check(g, p, out, "gradient.dat");
}

}  // namespace pemarch::literal
