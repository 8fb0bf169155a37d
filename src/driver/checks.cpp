#include "driver/checks.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <ostream>

#include "adjoint/pestep_B.hpp"
#include "driver/formats.hpp"
#include "driver/output_file.hpp"
#include "driver/output_set.hpp"
#include "driver/progress.hpp"
#include "driver/run.hpp"
#include "environment/error.hpp"
#include "tangent/pestep_D.hpp"

namespace pemarch {

namespace {

constexpr double PI = 3.141592653589793;

// sum_i (CWATERD(i) eps) CWATERB(i)
double directional_gradient(const Profile& CWATERD, const Profile& CWATERB, double eps)
{
    double s = 0.0;
    for (int i = 1; i <= NZ; ++i) s = s + (CWATERD(i) * eps) * CWATERB(i);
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

void perturbed_profile(const Profile& CWATER, const Profile& CWATERD, double EPS, Profile& WORK)
{
    for (int i = WORK.lower(); i <= WORK.upper(); ++i) WORK(i) = CWATER(i) + EPS * CWATERD(i);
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

namespace {

// Step k's figures EPS, a, b and a/b: a record on standard output, one in the check's file (after
// `indent`) and an entry of `figures`.
void report_step(int k, double EPS, double a, double b, std::ostream& out, OutputFile& dat,
                 const char* indent, CheckFigures& figures)
{
    const double ratio = a / b;
    out << result_record(k, a, b, ratio) << '\n';
    dat.record(indent + check_file_record(EPS, a, b, ratio));
    figures.push_back({EPS, a, b, ratio});
}

}  // namespace

// The work storage of one thread of the pool.
struct CheckMarches::Worker {
    explicit Worker(const Grid& grid) : forward(grid), tangent(grid), adjoint(grid) {}
    ForwardWork4 forward;
    TangentWork4 tangent;
    AdjointWork4 adjoint;
};

// The inputs and results of the marches of one step size.
struct CheckMarches::Step {
    explicit Step(int nz)
        : perturbed("CWATER+EPS*CWATERD", nz),
          direction("EPS*CWATERD", nz),
          gradient("CWATERB", nz),
          seed(static_cast<std::size_t>(nz), 0.0),
          perturbed_loss(OBS_COUNT),
          loss_tangent(OBS_COUNT)
    {
    }
    Profile perturbed;         // CWATER + EPS CWATERD
    Profile direction;         // EPS CWATERD
    Profile gradient;          // of the adjoint march seeded with loss_tangent
    std::vector<double> seed;  // loss_tangent on depth points 1..NZ, zero elsewhere
    Observed perturbed_loss;
    Observed loss_tangent;
};

// Steps first..first+count-1, marched together in lanes, and the tasks of their marches.
struct CheckMarches::Group {
    int first = 0;
    int count = 0;
    TaskPool::Id forward = 0, tangent = 0, adjoint = 0;
};

CheckMarches::CheckMarches(Gridmod& g, const Profile& CWATER, const Profile& CWATERD, int lanes,
                           ProgressObserver* progress)
    : g_(g),
      CWATER_(CWATER),
      CWATERD_(CWATERD),
      progress_(progress),
      loss_(OBS_COUNT),
      loss_seed_(static_cast<std::size_t>(g.NZ), 0.0),
      loss_gradient_("CWATERB", g.NZ)
{
    for (int j = OBS_FIRST; j <= OBS_LAST; j += OBS_STRIDE) rows_.push_back(j);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        steps_.push_back(std::make_unique<Step>(g.NZ));
        Step& s = *steps_.back();
        const double EPS = check_eps(k);
        perturbed_profile(CWATER, CWATERD, EPS, s.perturbed);
        // WORK(i) = eps * CWATERD(i)
        for (int i = 1; i <= g.NZ; ++i) s.direction(i) = EPS * CWATERD(i);
    }
    for (int first = 0; first < CHECK_STEPS; first += LANES)
        groups_.push_back({first, std::min(LANES, CHECK_STEPS - first)});
    // A lane whose workspaces the system refuses is not used: fewer lanes do the same marches.
    for (int lane = 0; lane < lanes; ++lane) {
        try {
            workers_.push_back(std::make_unique<Worker>(g.grid()));
        } catch (const std::bad_alloc&) {
            if (lane == 0) throw;
            break;
        } catch (const Error&) {  // a workspace's mapping refused
            if (lane == 0) throw;
            break;
        }
    }
    pool_ = std::make_unique<TaskPool>(static_cast<int>(workers_.size()));

    // The kernel in two halves of equal work, side by side: the terms 0..NR that the marches read,
    // and the others, which nothing reads but the state keeps.
    const TaskPool::Id kernel = pool_->submit([this](int) { kernel_terms(g_, 0, g_.NR); });
    pool_->submit([this](int) { kernel_terms(g_, g_.NR + 1, 2 * g_.NR); });

    // Then the full march, with the forward marches of the steps left over from whole groups
    // beside it, and the other forward marches, which need only the boundary operators.
    Group& last = groups_.back();
    full_march_ = pool_->submit(
        [this, &last](int lane) {
            const Profile* profiles[LANES] = {&CWATER_};
            Observation obs[LANES] = {};
            for (int i = 0; i < last.count; ++i) {
                Step& s = *steps_[static_cast<std::size_t>(last.first + i)];
                profiles[1 + i] = &s.perturbed;
                obs[1 + i] = {g_.NR, rows_.data(), OBS_COUNT, s.perturbed_loss.data()};
            }
            // Done, or failed (an interrupt, a fault): either way the pages need no more help.
            struct Done {
                std::atomic<bool>& flag;
                ~Done() { flag.store(true, std::memory_order_release); }
            } done{full_march_done_};
            pestep_trajectory_group(g_, profiles, 1 + last.count,
                                    workers_[static_cast<std::size_t>(lane)]->forward, obs, LOSS_FILE_STRIDE);
            for (int m = 0; m < OBS_COUNT; ++m) {
                loss_[m] = g_.POBS(rows_[m], g_.NR);
                loss_seed_[static_cast<std::size_t>(rows_[m] - 1)] = loss_[m];
            }
            marches_done(1 + last.count);
        },
        {kernel});
    last.forward = full_march_;
    static_assert(CHECK_STEPS % LANES <= LANES - 1, "the steps left over fit beside the full march");
    for (Group& group : groups_) {
        if (&group == &last) continue;
        group.forward = pool_->submit(
            [this, &group](int lane) {
                const Profile* profiles[LANES];
                Observation obs[LANES];
                for (int i = 0; i < group.count; ++i) {
                    Step& s = *steps_[static_cast<std::size_t>(group.first + i)];
                    profiles[i] = &s.perturbed;
                    obs[i] = {g_.NR, rows_.data(), OBS_COUNT, s.perturbed_loss.data()};
                }
                pestep_observed_group(g_, profiles, group.count,
                                      workers_[static_cast<std::size_t>(lane)]->forward, obs);
                marches_done(group.count);
            },
            {kernel});
    }

    // A lane with nothing left to do before the derivative marches makes the trajectory's pages
    // present from its far end while the full march writes it from the near end: the system
    // clears each page once, for whichever touches it first, and the full march then waits for
    // fewer of them. Contents are unchanged (zeros until the march writes them); the task stops
    // once the full march is done, or where the system offers no such request.
    pool_->submit(
        [this](int) {
            constexpr int STEPS = 64;  // columns a request: about 0.7 MiB of the three histories
            for (int last_step = g_.NR; last_step >= 1; last_step -= STEPS) {
                if (full_march_done_.load(std::memory_order_acquire)) return;
                const int first_step = std::max(1, last_step - STEPS + 1);
                if (!g_.UOBS.populate_columns(first_step, last_step) ||
                    !g_.CR.populate_columns(first_step, last_step) ||
                    !g_.UR.populate_columns(first_step, last_step))
                    return;
            }
        },
        {kernel});

    const auto tangent = [this](Group& group) {
        group.tangent = pool_->submit(
            [this, &group](int lane) {
                const Profile* directions[LANES];
                Observation obs[LANES];
                for (int i = 0; i < group.count; ++i) {
                    Step& s = *steps_[static_cast<std::size_t>(group.first + i)];
                    directions[i] = &s.direction;
                    obs[i] = {g_.NR, rows_.data(), OBS_COUNT, s.loss_tangent.data()};
                }
                pestep_d_observed_group(g_, CWATER_, directions, group.count,
                                        workers_[static_cast<std::size_t>(lane)]->tangent, obs);
                marches_done(group.count);
            },
            {full_march_});
    };
    // Each step's adjoint march is seeded with its loss tangent; the last group also carries the
    // adjoint march of the loss.
    const auto adjoint = [this](Group& group, bool with_loss) {
        group.adjoint = pool_->submit(
            [this, &group, with_loss](int lane) {
                Profile* gradients[LANES];
                StepSeed seeds[LANES];
                int count = 0;
                for (; count < group.count; ++count) {
                    Step& s = *steps_[static_cast<std::size_t>(group.first + count)];
                    for (int m = 0; m < OBS_COUNT; ++m)
                        s.seed[static_cast<std::size_t>(rows_[m] - 1)] = s.loss_tangent[m];
                    s.gradient.fill(0.0);
                    gradients[count] = &s.gradient;
                    seeds[count] = {g_.NR, s.seed.data()};
                }
                if (with_loss) {
                    loss_gradient_.fill(0.0);
                    gradients[count] = &loss_gradient_;
                    seeds[count] = {g_.NR, loss_seed_.data()};
                    ++count;
                }
                pestep_b_seeded_group(g_, CWATER_, gradients, count,
                                      workers_[static_cast<std::size_t>(lane)]->adjoint, seeds);
                marches_done(count);
            },
            {group.tangent});
    };
    // The adjoint groups, the longest marches, become runnable as early as their tangent groups
    // allow, so that the shorter marches fill the end of the run: t0 t1 a0 t2 a1 ... a(G-1).
    const int n = static_cast<int>(groups_.size());
    for (int j = 0; j < n; ++j) {
        tangent(groups_[static_cast<std::size_t>(j)]);
        if (j >= 1) adjoint(groups_[static_cast<std::size_t>(j - 1)], false);
    }
    adjoint(last, true);
    loss_gradient_task_ = last.adjoint;
}

void CheckMarches::wait_full_march() { pool_->wait(full_march_); }

void CheckMarches::marches_done(int count)
{
    if (progress_ != nullptr)
        for (int i = 0; i < count; ++i) progress_->march_done();
}

CheckMarches::~CheckMarches() = default;

const Observed& CheckMarches::perturbed_loss(int k)
{
    Step& s = *steps_.at(static_cast<std::size_t>(k));
    pool_->wait(groups_.at(static_cast<std::size_t>(k / LANES)).forward);
    return s.perturbed_loss;
}

const Observed& CheckMarches::loss_tangent(int k)
{
    Step& s = *steps_.at(static_cast<std::size_t>(k));
    pool_->wait(groups_.at(static_cast<std::size_t>(k / LANES)).tangent);
    return s.loss_tangent;
}

const Profile& CheckMarches::tangent_gradient(int k)
{
    Step& s = *steps_.at(static_cast<std::size_t>(k));
    pool_->wait(groups_.at(static_cast<std::size_t>(k / LANES)).adjoint);
    return s.gradient;
}

const Profile& CheckMarches::loss_gradient()
{
    pool_->wait(loss_gradient_task_);
    return loss_gradient_;
}

CheckFigures tangent_check(CheckMarches& m, std::ostream& out, OutputSet& outputs, const std::string& file,
                           ProgressObserver& progress)
{
    progress.begin_stage("tangent-linear check");
    CheckFigures figures;
    out << " test tangent linear mode:\n";
    OutputFile dat = outputs.open(file);
    const Observed& U1 = m.loss();
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        const Observed& U2 = m.perturbed_loss(k);
        const Observed& U3 = m.loss_tangent(k);

        double S1 = 0.0;
        double S2 = 0.0;
        for (int j = 0; j < OBS_COUNT; ++j) {
            S1 = S1 + std::fabs(U1[j] - U2[j]);
            S2 = S2 + std::fabs(U3[j]);
        }
        report_step(k, EPS, S1, S2, out, dat, "  ", figures);
    }
    dat.close();
    return figures;
}

CheckFigures adjoint_check(CheckMarches& m, const Profile& CWATERD, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress)
{
    progress.begin_stage("adjoint check");
    CheckFigures figures;
    out << " test adjoint code:\n";
    OutputFile dat = outputs.open(file);
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        const Observed& U1 = m.loss_tangent(k);
        double S1 = 0.0;
        for (int j = 0; j < OBS_COUNT; ++j) S1 = S1 + U1[j] * U1[j];

        const double S2 = directional_gradient(CWATERD, m.tangent_gradient(k), EPS);

        report_step(k, EPS, S1, S2, out, dat, "", figures);
    }
    dat.close();
    return figures;
}

CheckFigures gradient_check(CheckMarches& m, const Profile& CWATERD, std::ostream& out, OutputSet& outputs,
                            const std::string& file, ProgressObserver& progress)
{
    progress.begin_stage("gradient check");
    CheckFigures figures;
    out << " test gradient:\n";
    OutputFile dat = outputs.open(file);
    const Observed& U2 = m.loss();
    for (int k = 0; k < CHECK_STEPS; ++k) {
        const double EPS = check_eps(k);
        const Observed& U1 = m.perturbed_loss(k);
        double S1 = 0.0;
        for (int j = 0; j < OBS_COUNT; ++j) S1 = S1 + 0.5 * (std::fabs(U1[j]) * std::fabs(U1[j]));
        double S2 = 0.0;
        for (int j = 0; j < OBS_COUNT; ++j) S2 = S2 + 0.5 * (std::fabs(U2[j]) * std::fabs(U2[j]));

        // dJ/dPOBS at the unperturbed profile: the same seed, and so the same gradient, for every k.
        const double S3 = directional_gradient(CWATERD, m.loss_gradient(), EPS);

        report_step(k, EPS, S1 - S2, S3, out, dat, "", figures);
    }
    dat.close();
    return figures;
}

}  // namespace pemarch
