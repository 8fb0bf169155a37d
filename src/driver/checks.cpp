#include "driver/checks.hpp"

#include <cmath>
#include <ostream>

#include "adjoint/pestep_B.hpp"
#include "driver/formats.hpp"
#include "driver/output_file.hpp"
#include "driver/output_set.hpp"
#include "driver/progress.hpp"
#include "driver/run.hpp"
#include "forward/pestep.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {

namespace {

constexpr double PI = 3.141592653589793;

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
                                Profile& loss, ProgressObserver& progress)
{
    forward_reset(g);
    perturbed(p, EPS);
    PESTEP(g, p.WORK);
    progress.march_done();
    observe(g.POBS, perturbed_loss);
    forward_reset(g);
    PESTEP(g, p.CWATER);
    progress.march_done();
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

double check_eps(int k)
{
    // 0.3^k as an integer power: square and multiply over the bits of k from the lowest.
    double x = 0.3;
    double y = (k % 2 != 0) ? x : 1.0;
    for (unsigned bits = static_cast<unsigned>(k) >> 1; bits != 0; bits >>= 1) {
        x = x * x;
        if (bits % 2 != 0) y = y * x;
    }
    return y;
}

void make_direction(Profile& CWATERD)
{
    for (int i = 1; i <= NZ; ++i) CWATERD(i) = 20.0 * std::sin(static_cast<double>(2 * i) * PI / 240.0);
}

std::string result_record(int k, double a, double b, double c)
{
    return integer_field(k) + "  " + scientific_field(a) + "  " + scientific_field(b) + "  " +
           scientific_field(c);
}

std::string check_file_record(double eps, double a, double b, double c)
{
    return scientific_field(eps) + "  " + scientific_field(a) + "  " + scientific_field(b) + "  " +
           scientific_field(c);
}

CheckFigures tangent_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress)
{
    progress.begin_stage("tangent-linear check");
    CheckFigures figures;
    make_direction(p.CWATERD);
    out << " test tangent linear mode:\n";
    OutputFile dat = outputs.open(file);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        perturbed_then_unperturbed(g, p, EPS, p.U2, p.U1, progress);
        scaled_direction(p, EPS);
        PESTEP_D(g, p.CWATER, p.WORK);
        progress.march_done();
        observe(g.POBSD, p.U3);

        double S1 = 0.0;
        double S2 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) {
            S1 = S1 + std::fabs(p.U1(j) - p.U2(j));
            S2 = S2 + std::fabs(p.U3(j));
        }
        out << result_record(k, S1, S2, S1 / S2) << '\n';
        dat.record("  " + check_file_record(EPS, S1, S2, S1 / S2));
        figures.push_back({EPS, S1, S2, S1 / S2});
    }
    dat.close();
    return figures;
}

CheckFigures adjoint_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress)
{
    progress.begin_stage("adjoint check");
    CheckFigures figures;
    out << " test adjoint code:\n";
    OutputFile dat = outputs.open(file);
    forward_reset(g);
    PESTEP(g, p.CWATER);
    progress.march_done();
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        scaled_direction(p, EPS);
        PESTEP_D(g, p.CWATER, p.WORK);
        progress.march_done();
        observe(g.POBSD, p.U1);
        double S1 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) S1 = S1 + p.U1(j) * p.U1(j);

        seed_adjoint(g, p, p.U1);
        PESTEP_B(g, p.CWATER, p.CWATERB);
        progress.march_done();
        const double S2 = directional_gradient(p, EPS);

        out << result_record(k, S1, S2, S1 / S2) << '\n';
        dat.record(check_file_record(EPS, S1, S2, S1 / S2));
        figures.push_back({EPS, S1, S2, S1 / S2});
    }
    dat.close();
    return figures;
}

CheckFigures gradient_check(Gridmod& g, DriverProfiles& p, std::ostream& out, OutputSet& outputs,
                            const std::string& file, ProgressObserver& progress)
{
    progress.begin_stage("gradient check");
    CheckFigures figures;
    out << " test gradient:\n";
    OutputFile dat = outputs.open(file);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        perturbed_then_unperturbed(g, p, EPS, p.U1, p.U2, progress);
        double S1 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE)
            S1 = S1 + 0.5 * (std::fabs(p.U1(j)) * std::fabs(p.U1(j)));
        double S2 = 0.0;
        for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE)
            S2 = S2 + 0.5 * (std::fabs(p.U2(j)) * std::fabs(p.U2(j)));

        seed_adjoint(g, p, p.U2);  // dJ/dPOBS at the unperturbed profile
        PESTEP_B(g, p.CWATER, p.CWATERB);
        progress.march_done();
        const double S3 = directional_gradient(p, EPS);

        out << result_record(k, S1 - S2, S3, (S1 - S2) / S3) << '\n';
        dat.record(check_file_record(EPS, S1 - S2, S3, (S1 - S2) / S3));
        figures.push_back({EPS, S1 - S2, S3, (S1 - S2) / S3});
    }
    dat.close();
    return figures;
}

}  // namespace pemarch
