// The three numerical checks of the derivative marches, run after the forward run.
//
// All three use the direction CWATERD(i) = 20 sin(2 i pi / 240) m/s, step sizes EPS = 0.3^k for
// k = 0..20, and the observation points: depth points 10, 12, ..., 210 at the last range step.
//
// Of the marches the checks read, only these are distinct, and each runs once: for every k the
// forward march of CWATER + EPS CWATERD (the tangent and the gradient check read the same one),
// the tangent-linear march along EPS CWATERD (the tangent and the adjoint check read the same
// one) and the adjoint march seeded with its loss tangent; and one adjoint march seeded with the
// loss of CWATER, the same seed for every k of the gradient check. The unperturbed forward march
// is the run's one full march. All of these are light marches on the trajectory of that full
// march, independent of one another. Marches of one kind run in groups of up to four, one per
// lane of a vector register (each lane bit for bit its own march).
#pragma once

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "driver/task_pool.hpp"
#include "environment/gridmod.hpp"
#include "environment/lanes.hpp"
#include "environment/workspaces.hpp"
#include "forward/pestep.hpp"

namespace pemarch {

inline constexpr int OBS_FIRST = 10;  // first observed depth point
inline constexpr int OBS_LAST = 210;  // last observed depth point
inline constexpr int OBS_STRIDE = 2;  // every second depth point
inline constexpr int OBS_COUNT = (OBS_LAST - OBS_FIRST) / OBS_STRIDE + 1;
inline constexpr int CHECK_STEPS = 21;

class OutputSet;
class ProgressObserver;

// One record of a check: the step size and the three figures (the last is the ratio).
struct CheckRecord {
    double eps = 0.0;
    double a = 0.0;
    double b = 0.0;
    double ratio = 0.0;
};
using CheckFigures = std::vector<CheckRecord>;

// Profiles of a run of the checks on the model's own state (the marches PESTEP, PESTEP_D,
// PESTEP_B).
struct DriverProfiles {
    Profile CWATER{"CWATER"};    // the profile of the input file, m/s
    Profile CWATERD{"CWATERD"};  // perturbation direction, m/s
    Profile CWATERB{"CWATERB"};  // adjoint sensitivity of the profile
    Profile U1{"U1"};
    Profile U2{"U2"};
    Profile U3{"U3"};
    Profile WORK{"CWATER+EPS*CWATERD"};  // perturbed or scaled copy handed to a march
};

// 0.3 raised to the integer power k.
double check_eps(int k);

// CWATERD(i) = 20 sin((2i) pi / 240).
void make_direction(Profile& CWATERD);

// The profile of the checks' forward march of step size EPS: WORK(i) = CWATER(i) + EPS CWATERD(i).
void perturbed_profile(const Profile& CWATER, const Profile& CWATERD, double EPS, Profile& WORK);

// Result record on standard output: k (12 columns), then three scientific fields.
std::string result_record(int k, double a, double b, double c);
// File record: the four scientific fields EPS, a, b, c separated by two blanks.
std::string check_file_record(double eps, double a, double b, double c);

// Values at the observation points, in depth order: element m is depth point OBS_FIRST + m OBS_STRIDE.
using Observed = std::vector<double>;

// The run's full march of CWATER and the distinct marches of the checks (see above), in groups of
// lanes on a pool of `lanes` threads, each thread with its own workspaces (fewer threads where the
// system refuses a thread or its workspaces; the marches and their bits are the same). `g` holds the
// environment, the starting field in UOBS(., 0) and boundary_coefficients; the kernel G0 is
// computed on the pool first. The full march is lane 0 of a forward group and writes its
// trajectory into `g`; the other forward marches read only the boundary operators, so they start
// with the kernel; the derivative marches start once the trajectory is there. Every march starts when the
// object is made; each accessor waits for the marches it reads. `g`, CWATER and CWATERD must outlive the
// object; destroying it drops the marches not yet started and waits for the running ones.
class CheckMarches {
public:
    // The marches the object runs: a forward, a tangent-linear and an adjoint march for every
    // step, and the adjoint march of the loss; and the full march.
    static constexpr int MARCHES = 3 * CHECK_STEPS + 1;
    // Groups of marches in lanes: the steps k in groups of LANES; the steps left over join the
    // full march in its forward group, and the adjoint march of the loss joins the last adjoint
    // group (CHECK_STEPS = 21 leaves one step over and the last adjoint group one lane of room).
    static constexpr int GROUPS = (CHECK_STEPS + LANES - 1) / LANES;
    static_assert(CHECK_STEPS % LANES != 0, "the last adjoint group has a lane for the loss");
    // Tasks that can run side by side: a forward, a tangent-linear and an adjoint group each.
    static constexpr int TASKS = 3 * GROUPS;

    // `progress`, if not null, hears of every march as it ends, on the thread that ran it.
    CheckMarches(Gridmod& g, const Profile& CWATER, const Profile& CWATERD, int lanes,
                 ProgressObserver* progress = nullptr);
    ~CheckMarches();
    CheckMarches(const CheckMarches&) = delete;
    CheckMarches& operator=(const CheckMarches&) = delete;

    // Waits for the full march of CWATER: its trajectory and the loss of every tenth step in `g`.
    void wait_full_march();

    // Loss of CWATER, dB, from the full march (after wait_full_march).
    const Observed& loss() const { return loss_; }
    // Loss of CWATER + EPS_k CWATERD, dB.
    const Observed& perturbed_loss(int k);
    // Loss tangent along EPS_k CWATERD, dB.
    const Observed& loss_tangent(int k);
    // Gradient, per m/s, of sum_j POBSB(j) POBS(j, NR) for POBSB = loss_tangent(k).
    const Profile& tangent_gradient(int k);
    // Gradient, per m/s, of J = 1/2 sum_j POBS(j, NR)^2 at CWATER.
    const Profile& loss_gradient();

    int lanes() const { return pool_->lanes(); }

private:
    struct Worker;
    struct Step;
    struct Group;

    void marches_done(int count);

    Gridmod& g_;
    const Profile& CWATER_;
    const Profile& CWATERD_;
    ProgressObserver* progress_;
    std::vector<int> rows_;  // the observed depth points
    Observed loss_;
    std::vector<double> loss_seed_;  // the loss of CWATER as a seed on depth points 1..NZ
    Profile loss_gradient_{"CWATERB"};
    TaskPool::Id loss_gradient_task_ = 0;
    TaskPool::Id full_march_ = 0;
    std::atomic<bool> full_march_done_{false};
    std::vector<std::unique_ptr<Step>> steps_;
    std::vector<Group> groups_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::unique_ptr<TaskPool> pool_;  // last: its tasks use every member above
};

// The checks' records from the marches: each tells `progress` of its stage, writes its heading on
// `out`, then starts `file` of `outputs` and writes its 21 records on both, in order of k, and
// returns them.
// Finite differences of the loss against the tangent-linear march; writes "tangent.dat".
CheckFigures tangent_check(CheckMarches& m, std::ostream& out, OutputSet& outputs, const std::string& file,
                           ProgressObserver& progress);
// Dot-product identity between the tangent-linear and the adjoint march; writes "adjoint.dat".
CheckFigures adjoint_check(CheckMarches& m, const Profile& CWATERD, std::ostream& out, OutputSet& outputs,
                           const std::string& file, ProgressObserver& progress);
// Finite differences of J = 1/2 sum POBS(j, NR)^2 against the adjoint march; writes "gradient.dat".
CheckFigures gradient_check(CheckMarches& m, const Profile& CWATERD, std::ostream& out, OutputSet& outputs,
                            const std::string& file, ProgressObserver& progress);

}  // namespace pemarch
