// The model of the public interface: a thin layer over the core's model state and its marches.
//
// What the layer does besides calling the core: it checks the arguments, prepares each forward
// march as the program does (UOBS and POBS cleared, the starting field in column 0), skips a
// forward march whose profile is the current trajectory's bit for bit, moves arrays in and out
// of the model state, and serialises the calls on one model (each model owns its state and work
// storage, so different models march concurrently). A batch runs its marches in groups of LANES
// in the lanes of a vector (environment/lanes.hpp), each lane bit for bit its own single march.
#include "adjoint/pestep_B.hpp"
#include "bottom/bottom_terms.hpp"
#include "environment/environment_warnings.hpp"
#include "environment/gridmod.hpp"
#include "environment/initial.hpp"
#include "environment/interrupt.hpp"
#include "environment/lanes.hpp"
#include "environment/layering.hpp"
#include "environment/section.hpp"
#include "environment/workspaces.hpp"
#include "forward/pestep.hpp"
#include "forward/section_operators.hpp"
#include "forward/trajectory_checkpoints.hpp"
#include "tangent/pestep_D.hpp"
// The public header after the internal ones: its using-directive must not meet their names.
#include "api/coefficient_errors.hpp"
#include "api/format_value.hpp"
#include "api/kernel_tail_fit.hpp"
#include "api/machine_memory.hpp"
#include "api/pade_run.hpp"
#include "api/reader_record.hpp"
#include "api/self_start.hpp"
#include "pemarch/pemarch.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

namespace pemarch::api {

namespace {

using api_detail::machine_bytes;
using api_detail::shortest;

std::string describe(const Grid& g)
{
    return std::to_string(g.depth_points) + " x " + shortest(g.depth_step) + " m, " +
           std::to_string(g.range_steps) + " x " + shortest(g.range_step) + " m";
}

std::string megabytes(double bytes) { return std::to_string(std::llround(bytes / 1e6)) + " MB"; }

[[noreturn]] void too_large(const Grid& grid, double bytes, double available)
{
    throw ArgumentError("grid " + describe(grid) + ": a model needs about " + megabytes(bytes) +
                        " for its histories, more than the " + megabytes(available) + " this machine gives");
}

// The core's grid of a public grid.
::pemarch::Grid core_grid(const Grid& g)
{
    return {g.depth_points, g.depth_step, g.range_steps, g.range_step};
}

// The profile argument `name`: NZ finite, positive sound speeds; for a section of M > 0 columns,
// NZ x M of them, column j (the profile at the j-th range) after column j - 1.
void check_profile(std::span<const double> c, int nz, const std::string& name = "profile", int columns = 0)
{
    const std::size_t rows = static_cast<std::size_t>(nz);
    if (columns == 0 && c.size() != rows)
        throw ArgumentError(name + " has " + std::to_string(c.size()) + " values; the grid has " +
                            std::to_string(nz) + " depth points");
    if (columns > 0 && c.size() != rows * static_cast<std::size_t>(columns))
        throw ArgumentError(name + " has " + std::to_string(c.size()) +
                            " values; expected depth points x ranges = " + std::to_string(nz) + " x " +
                            std::to_string(columns) + " = " +
                            std::to_string(rows * static_cast<std::size_t>(columns)));
    for (std::size_t k = 0; k < c.size(); ++k)
        if (!std::isfinite(c[k]) || !(c[k] > 0.0))
            throw ArgumentError(name + " value " + std::to_string(k) + " (depth point " +
                                std::to_string(k % rows + 1) +
                                (columns > 0 ? ", range " + std::to_string(k / rows + 1) : std::string()) +
                                ") is " + shortest(c[k]) + "; sound speeds must be finite and positive");
}

// The ranges of a section: M >= 1 finite values (m), strictly increasing.
void check_profile_ranges(const std::vector<double>& r)
{
    if (r.empty()) throw ArgumentError("profile_ranges is empty; expected at least one range (m)");
    for (std::size_t j = 0; j < r.size(); ++j) {
        if (!std::isfinite(r[j]))
            throw ArgumentError("profile_ranges value " + std::to_string(j) + " is " + shortest(r[j]) +
                                "; ranges must be finite");
        if (j > 0 && !(r[j] > r[j - 1]))
            throw ArgumentError("profile_ranges value " + std::to_string(j) + " (" + shortest(r[j]) +
                                " m) is not above the one before (" + shortest(r[j - 1]) +
                                " m); ranges must increase strictly");
    }
}

void check_finite(std::span<const double> x, std::size_t size, const char* name, const std::string& expected)
{
    if (x.size() != size)
        throw ArgumentError(std::string(name) + " has " + std::to_string(x.size()) + " values; " + expected);
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!std::isfinite(x[k]))
            throw ArgumentError(std::string(name) + " value " + std::to_string(k) + " is " + shortest(x[k]) +
                                "; it must be finite");
}

// The profiles argument of a batch: B x NZ values, profile b at [b NZ, (b + 1) NZ), each checked as
// check_profile checks one. Returns B.
std::size_t check_profiles(std::span<const double> c, int nz)
{
    const std::size_t rows = static_cast<std::size_t>(nz);
    if (c.size() % rows != 0)
        throw ArgumentError("profiles has " + std::to_string(c.size()) +
                            " values; expected a multiple of the grid's " + std::to_string(nz) +
                            " depth points, one profile after another");
    for (std::size_t b = 0; b < c.size() / rows; ++b)
        check_profile(c.subspan(b * rows, rows), nz, "profiles[" + std::to_string(b) + "]");
    return c.size() / rows;
}

// The seeds argument of a batch: `count` seeds of NZ x NR finite values each, one after another
// (count < 0: as many as the length gives, a multiple of NZ x NR). Returns their number.
std::size_t check_seeds(std::span<const double> seeds, int nz, int nr, long long count)
{
    const std::size_t cells = static_cast<std::size_t>(nz) * static_cast<std::size_t>(nr);
    const std::string seed = "depth points x range steps = " + std::to_string(nz) + " x " +
                             std::to_string(nr) + " = " + std::to_string(cells);
    std::size_t expected = 0;
    if (count >= 0 && __builtin_mul_overflow(static_cast<std::size_t>(count), cells, &expected))
        throw ArgumentError("seeds: " + std::to_string(count) + " seeds of " + seed +
                            " values are more than a size can count");
    if (count >= 0 && seeds.size() != expected)
        throw ArgumentError("seeds has " + std::to_string(seeds.size()) + " values; expected " +
                            std::to_string(count) + " seeds, one for each profile, of " + seed + " values");
    if (count < 0 && seeds.size() % cells != 0)
        throw ArgumentError("seeds has " + std::to_string(seeds.size()) + " values; expected a multiple of " +
                            seed + ", one seed after another");
    for (std::size_t b = 0; b < seeds.size() / cells; ++b)
        check_finite(seeds.subspan(b * cells, cells), cells, ("seeds[" + std::to_string(b) + "]").c_str(),
                     seed);
    return seeds.size() / cells;
}

bool same_bits(std::span<const double> a, std::span<const double> b)
{
    return std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

void copy_in(std::span<const double> from, Profile& to)
{
    for (int i = to.lower(); i <= to.upper(); ++i) to(i) = from[static_cast<std::size_t>(i - 1)];
}

Loss copy_out(const LossR& from)
{
    const int nz = from.upper1(), nr = from.upper2();
    const std::size_t column = static_cast<std::size_t>(nz);
    Loss loss{nz, nr, std::vector<double>(column * static_cast<std::size_t>(nr))};
    for (int n = 1; n <= nr; ++n)
        std::memcpy(loss.values.data() + static_cast<std::size_t>(n - 1) * column, from.column_rows(1, nz, n),
                    sizeof(double) * column);
    return loss;
}

}  // namespace

void check_grid(const Grid& g)
{
    if (g.depth_points < 3)
        throw ArgumentError("grid: depth_points is " + std::to_string(g.depth_points) +
                            "; at least 3 depth points are needed");
    if (!std::isfinite(g.depth_step) || !(g.depth_step > 0.0))
        throw ArgumentError("grid: depth_step is " + shortest(g.depth_step) +
                            " m; it must be finite and positive");
    if (g.range_steps < 1)
        throw ArgumentError("grid: range_steps is " + std::to_string(g.range_steps) +
                            "; at least 1 range step is needed");
    if (!std::isfinite(g.range_step) || !(g.range_step > 0.0))
        throw ArgumentError("grid: range_step is " + shortest(g.range_step) +
                            " m; it must be finite and positive");
}

double model_bytes(const Grid& g)
{
    check_grid(g);
    // The forward, tangent-linear and adjoint histories of the model state (each the field, the
    // loss, three complex histories and two of the elimination's rows); the rest is small.
    return gridmod_bytes(core_grid(g));
}

namespace {

// What a model under a memory limit holds: `bytes` in all, and the steps of a stretch between
// checkpoints (0: the whole trajectory).
struct MemoryPlan {
    double bytes;
    int stretch;
};

// An upper bound of the model's storage besides its histories and checkpoints: the kernel, the
// boundary records and the work columns of its marches, its batches' and a section's (O(NR) and
// O(NZ) values; about 1.5 kB per range step and 16 kB per depth point), and its profiles, of
// `columns` profiles each.
double work_bytes(const ::pemarch::Grid& g, int columns)
{
    return 1600.0 * (g.NR + 1.0) + 16384.0 * g.NZ + 32.0 * g.NZ * std::max(columns, 1) + 1048576.0;
}

// The bytes of a model keeping checkpoints W steps apart.
double checkpointed_bytes(const ::pemarch::Grid& g, int W, int columns)
{
    const CheckpointSchedule s{g.NR, W};
    return gridmod_bytes(g, s.window()) + static_cast<double>(s.stretches()) * g.NZ * sizeof(cplx) +
           work_bytes(g, columns);
}

// The model of `grid` within `limit` bytes (0: none): the whole trajectory where it fits, else
// the longest stretch that fits. ArgumentError for a limit below the least checkpoints need.
MemoryPlan memory_plan(const Grid& grid, double limit, int columns)
{
    check_grid(grid);
    if (!std::isfinite(limit) || limit < 0.0)
        throw ArgumentError("memory_limit is " + shortest(limit) +
                            "; it must be a finite number of bytes, not negative (0 for no limit)");
    const ::pemarch::Grid g = core_grid(grid);
    if (limit == 0.0) return {gridmod_bytes(g), 0};
    const double whole = gridmod_bytes(g) + work_bytes(g, columns);
    if (limit >= whole) return {whole, 0};
    // bytes(W) = a window of W + 8 steps and NR/W checkpoints besides the fixed part: least near
    // W = sqrt(checkpoint bytes NR / bytes per window step), growing beyond it.
    const int least_stretch = std::min(g.NR, STRETCH_MARGIN + 1);
    const double per_step = gridmod_bytes(g, 2) - gridmod_bytes(g, 1);
    const double optimum = std::sqrt(g.NZ * sizeof(cplx) * static_cast<double>(g.NR) / per_step);
    const int from = std::max(least_stretch, static_cast<int>(std::min<double>(g.NR, optimum / 2)));
    const int to = std::min(g.NR, static_cast<int>(std::min<double>(g.NR, 2 * optimum + 2)));
    int best = from;
    for (int W = from; W <= to; ++W)
        if (checkpointed_bytes(g, W, columns) < checkpointed_bytes(g, best, columns)) best = W;
    const double least = checkpointed_bytes(g, best, columns);
    if (limit < least)
        throw ArgumentError("memory_limit " + shortest(limit) + " bytes is below the least a model of grid " +
                            describe(grid) + " holds: " + shortest(least) + " bytes (checkpoints every " +
                            std::to_string(best) + " range steps)");
    // The longest stretch within the limit, by bisection over best..NR.
    int lo = best, hi = g.NR;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (checkpointed_bytes(g, mid, columns) <= limit)
            lo = mid;
        else
            hi = mid - 1;
    }
    return {checkpointed_bytes(g, lo, columns), lo};
}

}  // namespace

double model_bytes(const Grid& g, double memory_limit) { return memory_plan(g, memory_limit, 0).bytes; }

double Loss::at(int i, int n) const
{
    if (i < 1 || i > depth_points || n < 1 || n > range_steps)
        throw ArgumentError("loss (" + std::to_string(i) + ", " + std::to_string(n) + ") is outside (1.." +
                            std::to_string(depth_points) + ", 1.." + std::to_string(range_steps) + ")");
    return values[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n - 1) * depth_points];
}

std::complex<double> Field::at(int i, int n) const
{
    if (i < 1 || i > depth_points || n < 0 || n > range_steps)
        throw ArgumentError("field (" + std::to_string(i) + ", " + std::to_string(n) + ") is outside (1.." +
                            std::to_string(depth_points) + ", 0.." + std::to_string(range_steps) + ")");
    return values[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n) * depth_points];
}

struct Model::Impl {
    Environment environment;
    Grid grid;
    ModelOptions options;
    MemoryPlan memory{0.0, 0};
    GridmodPtr state;
    std::vector<double> profile;  // the environment's profile on the grid
    Profile CWATER;               // the profile of the stored forward trajectory
    Profile CWATERD;
    Profile CWATERB;
    bool trajectory = false;  // whether the state holds the forward march of CWATER
    // Whether the state holds the boundary operators OFFR, OFFL, BCOEF and G0, which depend on the
    // environment and the grid only: built once, by the first call that marches (build_boundary),
    // and the same bits as PESTEP's own.
    bool boundary = false;
    // The batches' work storage, made with the model: the profiles and gradients of the lanes of
    // a group, and the group marches' own workspaces.
    std::array<Profile, LANES> lane_profile;
    std::array<Profile, LANES> lane_gradient;
    ForwardWork4 forward4;
    AdjointWork4 adjoint4;
    // A section: the columns M of a profile (0: range-independent), its ranges, the section of the
    // stored trajectory, a direction, and the marches' work storage. A range-independent model
    // keeps a section of one column at range 0 for its sensitivity kernel.
    int columns = 0;
    std::vector<double> profile_ranges;
    std::vector<std::string> warnings;   // of the environment on the grid, found once
    std::vector<double> stored_profile;  // the profile (NZ or NZ x M values) of the stored trajectory
    Array1<double> section_ranges;
    Array2<double> section_speeds;
    Array2<double> section_direction;
    SectionWork section;
    // The bottom derivatives' kernel (of the environment: made once) and boundary sums (of the
    // stored trajectory: made again after each forward march).
    BottomWork bottom;
    bool bottom_kernel_made = false;
    bool bottom_sums_made = false;
    // Calls on one model run one at a time; models share nothing, so different models march
    // concurrently.
    std::mutex mutex;
    // The caller's interrupt poll, handed to the marches through the model state while set. A
    // march it stops ends by the Interrupted thrown here, which leaves the march as
    // MarchInterrupted would.
    std::function<bool()> poll;
    InterruptPoll interrupt{[](void* impl) {
                                if (static_cast<Impl*>(impl)->poll())
                                    throw Interrupted("pemarch::Model: march interrupted");
                                return false;
                            },
                            this};

    // A trajectory kept as checkpoints (a memory limit below the whole trajectory's); made after
    // the state, of which it moves the window.
    std::unique_ptr<TrajectoryCheckpoints> checkpoints;
    // A sea floor inside the grid (ModelOptions::seafloor); none by default.
    std::unique_ptr<Layering> layering;
    // The self-starter (ModelOptions::start = Start::self); none by default.
    std::unique_ptr<api_detail::SelfStart> self_start;
    // The split-step Padé marches (ModelOptions::wide_angle >= 2), which every march of the model
    // runs; none by default.
    std::unique_ptr<api_detail::PadeRun> pade;
    void refuse_with_self_start(const char* what) const
    {
        if (self_start || options.start == Start::self)
            throw ArgumentError(std::string(what) + " is not available for a model with start self");
    }
    // What a model with a sea floor does not do: an ArgumentError naming `what`.
    void set_sea_floor(const ModelOptions& o);
    void set_scheme_and_start(const ModelOptions& o);
    void refuse_with_sea_floor(const char* what) const
    {
        if (layering)
            throw ArgumentError(std::string(what) +
                                " is not available for a model with a seafloor (it marches forward only)");
    }

    Impl(const Environment& e, const Grid& g, const ModelOptions& o, const MemoryPlan& plan)
        : environment(e),
          grid(g),
          options(o),
          memory(plan),

          CWATER("CWATER", g.depth_points),
          CWATERD("CWATERD", g.depth_points),
          CWATERB("CWATERB", g.depth_points),
          lane_profile(lanes_of_profiles("CWATER", g.depth_points)),
          lane_gradient(lanes_of_profiles("CWATERB", g.depth_points)),
          forward4(core_grid(g)),
          adjoint4(core_grid(g)),
          columns(static_cast<int>(o.profile_ranges.size())),
          profile_ranges(o.profile_ranges),
          section_ranges("profile_ranges", 1, std::max(columns, 1)),
          section_speeds("section", 1, g.depth_points, 1, std::max(columns, 1)),
          section_direction("section direction", 1, g.depth_points, 1, std::max(columns, 1)),
          section(core_grid(g)),
          bottom(core_grid(g))
    {
        for (int j = 1; j <= columns; ++j)
            section_ranges(j) = profile_ranges[static_cast<std::size_t>(j - 1)];
    }
    int nz() const { return grid.depth_points; }
    // Values of a profile or a direction: NZ, or NZ x M for a section.
    std::size_t profile_values() const
    {
        return static_cast<std::size_t>(nz()) * static_cast<std::size_t>(std::max(columns, 1));
    }
    // The coefficients of each of `count` profiles of a batch (checked as profiles already).
    void check_coefficients_of_batch(std::span<const double> c, std::size_t count) const
    {
        const std::size_t values = profile_values();
        for (std::size_t b = 0; b < count; ++b)
            api_detail::check_profile_coefficients(environment, c.subspan(b * values, values), nz(), columns,
                                                   "profiles[" + std::to_string(b) + "]");
    }
    void check(std::span<const double> c, const std::string& name = "profile") const
    {
        check_profile(c, nz(), name, columns);
        api_detail::check_profile_coefficients(environment, c, nz(), columns, name);
    }
    void check_direction(std::span<const double> d) const
    {
        check_finite(d, profile_values(), "direction",
                     columns == 0 ? "the grid has " + std::to_string(nz()) + " depth points"
                                  : "expected depth points x ranges = " + std::to_string(nz()) + " x " +
                                        std::to_string(columns) + " = " + std::to_string(profile_values()));
    }
    int nr() const { return grid.range_steps; }
    std::size_t cells() const { return static_cast<std::size_t>(nz()) * static_cast<std::size_t>(nr()); }

    static std::array<Profile, LANES> lanes_of_profiles(const char* name, int nz)
    {
        static_assert(LANES == 4, "one profile for each lane");
        return {Profile{name, nz}, Profile{name, nz}, Profile{name, nz}, Profile{name, nz}};
    }

    // The boundary operators, unless built: boundary_operators, the kernel's 2 NR + 1 terms in parts
    // of about 2^24 complex products (its cost grows as NR^2), the interrupt poll asked before
    // each. A term's sum runs in the same order whatever the parts, so the bits are one call's.
    void build_boundary()
    {
        if (boundary) return;
        Gridmod& g = *state;
        boundary_coefficients(g);
        const int last = 2 * g.NR;
        const int part = std::max(256, (1 << 24) / (g.NR + 1));
        for (int first = 0; first <= last; first += part) {
            poll_interrupt(g.interrupt);
            kernel_terms(g, first, std::min(last, first + (part - 1)));
        }
        boundary = true;
    }

    // The forward march of `c`, unless the stored trajectory is of `c` already. An interrupted
    // march leaves no trajectory (trajectory false until a march completes).
    void forward(std::span<const double> c)
    {
        if (trajectory && same_bits(c, stored_profile)) return;
        trajectory = bottom_sums_made = false;
        stored_profile.assign(c.begin(), c.end());
        Gridmod& g = *state;
        if (self_start) {
            // The starting field and the boundary's forcing of this profile (range-independent).
            copy_in(c, CWATER);
            build_boundary();
            self_start->form(g, CWATER);
        }
        if (checkpoints) {
            // The same march keeping the loss, the boundary values and the checkpoints.
            g.POBS.zero();
            if (columns == 0) {
                copy_in(c, CWATER);
                build_boundary();
                checkpoints->march(CWATER);
            } else {
                std::memcpy(section_speeds.column_rows(1, nz(), 1), c.data(), sizeof(double) * c.size());
                build_boundary();
                checkpoints->march_section();
            }
            trajectory = true;
            return;
        }
        // The preparation of a forward march.
        g.UOBS.zero();
        g.POBS.zero();
        for (int i = 1; i <= g.NZ; ++i) g.UOBS(i, 0) = g.USTART(i);
        if (layering) {
            // A sea floor: the section's march, of one profile at range 0 unless a section.
            if (columns == 0) {
                section_ranges(1) = 0.0;
                copy_in(c, CWATER);  // the profile of the trajectory, for the sensitivity kernel
            }
            std::memcpy(section_speeds.column_rows(1, nz(), 1), c.data(), sizeof(double) * c.size());
            build_boundary();
            pestep_section_on_boundary(g, section_ranges, section_speeds, section);
        } else if (columns == 0) {
            // PESTEP: the boundary operators (the same bits for every profile), then the march.
            copy_in(c, CWATER);
            build_boundary();
            pestep_on_boundary(g, CWATER);
        } else {
            std::memcpy(section_speeds.column_rows(1, nz(), 1), c.data(), sizeof(double) * c.size());
            build_boundary();  // once for every march of the model, as for one profile
            pestep_section_on_boundary(g, section_ranges, section_speeds, section);
        }
        trajectory = true;
    }

    // The loss tangent of a tangent-linear march about to run: POBSD, or where the trajectory is
    // kept as checkpoints the columns the window hands over as it moves (the march reading the
    // tangent of the starting field from the window of the first stretch before its first step).
    class TangentLoss {
    public:
        explicit TangentLoss(Impl& m) : m_(m)
        {
            if (!m.checkpoints) return;
            m.checkpoints->serve(1);
            loss_ = {m.nz(), m.nr(), std::vector<double>(m.cells())};
            m.checkpoints->set_tangent_sink(loss_.values.data());
        }
        ~TangentLoss()
        {
            if (m_.checkpoints) m_.checkpoints->set_tangent_sink(nullptr);
        }
        TangentLoss(const TangentLoss&) = delete;
        TangentLoss& operator=(const TangentLoss&) = delete;
        // After the march.
        Loss take()
        {
            if (!m_.checkpoints) return copy_out(m_.state->POBSD);
            m_.checkpoints->flush_tangent();
            return std::move(loss_);
        }

    private:
        Impl& m_;
        Loss loss_;
    };

    // The seed of a whole loss in POBSB; where the trajectory is kept as checkpoints, handed to
    // them for the window's POBSB until the call ends (the guard's end).
    class SeededLoss {
    public:
        SeededLoss(Impl& m, std::span<const double> seed) : m_(m)
        {
            if (m.checkpoints)
                m.checkpoints->set_seed(seed.data());
            else
                m.seed_loss(seed);
        }
        ~SeededLoss()
        {
            if (m_.checkpoints) m_.checkpoints->set_seed(nullptr);
        }
        SeededLoss(const SeededLoss&) = delete;
        SeededLoss& operator=(const SeededLoss&) = delete;

    private:
        Impl& m_;
    };

    // The seed of a whole loss in POBSB.
    void seed_loss(std::span<const double> seed)
    {
        const std::size_t rows = static_cast<std::size_t>(nz());
        for (int n = 1; n <= nr(); ++n)
            std::memcpy(state->POBSB.column_rows(1, nz(), n),
                        seed.data() + static_cast<std::size_t>(n - 1) * rows, sizeof(double) * rows);
    }

    // The sensitivity kernel of the seeded POBSB on the stored trajectory into `kernel` (NZ x NR):
    // the section's adjoint march, on a section of the one profile for a range-independent model.
    BottomParameters sensitivity(double* kernel, const BottomWork* sums = nullptr)
    {
        if (columns == 0) {
            section_ranges(1) = 0.0;
            std::memcpy(section_speeds.column_rows(1, nz(), 1), CWATER.data(), sizeof(double) * rows());
        }
        return pestep_b_section(*state, section_ranges, section_speeds, section, kernel, sums);
    }
    std::size_t rows() const { return static_cast<std::size_t>(nz()); }

    // The bottom derivatives (the call `what`) differentiate the exact kernel, which a fast
    // convolution's fit has no derivative of, and leave out the half-space's share in a
    // self-starter's forcing.
    void refuse_bottom_derivatives(const char* what) const
    {
        if (options.boundary_terms > 0)
            throw ArgumentError(
                "the bottom derivatives need the exact boundary convolution; this model has "
                "boundary_terms " +
                std::to_string(options.boundary_terms));
        refuse_with_self_start(what);
    }

    // The forward march of `c` with the bottom derivatives' kernel and boundary sums.
    void forward_with_bottom(std::span<const double> c)
    {
        forward(c);
        if (!bottom_kernel_made) {
            bottom_kernel(*state, bottom);
            bottom_kernel_made = true;
        }
        if (!bottom_sums_made) {
            bottom_sums(*state, bottom);
            bottom_sums_made = true;
        }
    }

    // The loss of each of `count` profiles, one after another in `c` (NZ values each), into
    // out[b].values (NZ x NR each): groups of LANES light forward marches in lanes, the last group
    // narrower. Reads the model state and writes none of it but the boundary operators, so the
    // stored trajectory stays as it was.
    void losses(std::span<const double> c, std::size_t count, std::vector<Loss>& out)
    {
        const std::size_t rows = static_cast<std::size_t>(nz());
        build_boundary();
        for (std::size_t first = 0; first < count; first += LANES) {
            const int lanes = static_cast<int>(std::min<std::size_t>(LANES, count - first));
            const Profile* profiles[LANES] = {};
            double* loss[LANES] = {};
            for (int i = 0; i < lanes; ++i) {
                const std::size_t b = first + static_cast<std::size_t>(i);
                copy_in(c.subspan(b * rows, rows), lane_profile[static_cast<std::size_t>(i)]);
                profiles[i] = &lane_profile[static_cast<std::size_t>(i)];
                loss[i] = out[b].values.data();
            }
            pestep_loss_group(*state, profiles, lanes, forward4, loss);
        }
    }

    // The gradient of each seed of `seeds` (NZ x NR values each, one after another) on the profile
    // profile_of(b) of its element b, into out[b]. The elements are grouped by bit-identical
    // profile; each group has one forward march (none when it is the stored trajectory's profile,
    // which goes first), then its adjoint marches in groups of LANES in lanes. The stored
    // trajectory is afterwards the last group's.
    template <class ProfileOf>
    void gradients(std::span<const double> seeds, std::size_t count, ProfileOf profile_of,
                   std::vector<std::vector<double>>& out)
    {
        // The elements of each distinct profile, in order of first appearance.
        std::vector<std::vector<std::size_t>> groups;
        for (std::size_t b = 0; b < count; ++b) {
            auto same = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& e) {
                return same_bits(profile_of(e.front()), profile_of(b));
            });
            if (same == groups.end())
                groups.push_back({b});
            else
                same->push_back(b);
        }
        if (trajectory) {
            const std::span<const double> current(CWATER.data(), static_cast<std::size_t>(nz()));
            auto stored = std::find_if(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& e) {
                return same_bits(profile_of(e.front()), current);
            });
            if (stored != groups.end()) std::rotate(groups.begin(), stored, stored + 1);
        }
        const std::size_t cells = this->cells();
        for (const std::vector<std::size_t>& elements : groups) {
            forward(profile_of(elements.front()));
            for (std::size_t first = 0; first < elements.size(); first += LANES) {
                const int lanes = static_cast<int>(std::min<std::size_t>(LANES, elements.size() - first));
                Profile* gradient[LANES] = {};
                const double* seed[LANES] = {};
                for (int i = 0; i < lanes; ++i) {
                    Profile& lane = lane_gradient[static_cast<std::size_t>(i)];
                    lane.fill(0.0);
                    gradient[i] = &lane;
                    seed[i] = seeds.data() + elements[first + static_cast<std::size_t>(i)] * cells;
                }
                pestep_b_group(*state, CWATER, gradient, lanes, adjoint4, seed);
                for (int i = 0; i < lanes; ++i) {
                    const Profile& lane = lane_gradient[static_cast<std::size_t>(i)];
                    out[elements[first + static_cast<std::size_t>(i)]].assign(lane.data(),
                                                                              lane.data() + nz());
                }
            }
        }
    }
};

Model::Model(const Environment& environment, const Grid& grid) : Model(environment, grid, ModelOptions{}) {}

namespace {

ModelOptions section_options(std::vector<double> profile_ranges)
{
    check_profile_ranges(profile_ranges);
    ModelOptions o;
    o.profile_ranges = std::move(profile_ranges);
    return o;
}

}  // namespace

Model::Model(const Environment& environment, const Grid& grid, std::vector<double> profile_ranges)
    : Model(environment, grid, section_options(std::move(profile_ranges)))
{
}

namespace {

std::string finite_problem(double v, const std::string& name)
{
    if (std::isnan(v)) return name + " is not a number";
    if (!std::isfinite(v)) return name + " " + shortest(v) + " is out of range for a double";
    return {};
}

}  // namespace

namespace {

// The scheme and the starting field of `options` checked: a scheme the model has, and what it does
// not combine with; a given field of NZ finite values.
void check_scheme_options(const ModelOptions& o, const Grid& grid)
{
    if (o.wide_angle < 0 || o.wide_angle > MAX_WIDE_ANGLE_TERMS)
        throw ArgumentError("wide_angle is " + std::to_string(o.wide_angle) +
                            "; expected 0 (the narrow-angle march), 1 (the wide-angle (1,1) form) or 2.." +
                            std::to_string(MAX_WIDE_ANGLE_TERMS) + " (split-step Padé terms)");
    if (o.wide_angle >= 2) {
        // What the split-step march does not combine with: the others keep the one-sub-step march.
        const std::string terms = "wide_angle " + std::to_string(o.wide_angle);
        if (o.boundary_terms > 0)
            throw ArgumentError(terms +
                                " takes the exact boundary convolution; this model has boundary_terms " +
                                std::to_string(o.boundary_terms));
        if (o.memory_limit > 0)
            throw ArgumentError(terms + " keeps the whole trajectory; this model has memory_limit " +
                                shortest(o.memory_limit));
        if (!o.seafloor.empty() || o.sediment) throw ArgumentError(terms + " does not take a seafloor");
    }
    if (o.start == Start::self) {
        const char* other = !o.profile_ranges.empty()           ? "profile_ranges"
                            : !o.seafloor.empty() || o.sediment ? "a seafloor"
                                                                : nullptr;
        if (other != nullptr)
            throw ArgumentError(
                std::string("start self takes a range-independent model with no seafloor; this model has ") +
                other);
    }
    if (o.start != Start::given) {
        if (!o.start_field.empty())
            throw ArgumentError("start_field has " + std::to_string(o.start_field.size()) +
                                " values but start is not Start::given");
        return;
    }
    const std::size_t nz = static_cast<std::size_t>(grid.depth_points);
    if (o.start_field.size() != nz)
        throw ArgumentError("start_field has " + std::to_string(o.start_field.size()) + " values; expected " +
                            std::to_string(nz) + " (the grid's depth points)");
    for (std::size_t i = 0; i < nz; ++i) {
        const std::complex<double> u = o.start_field[i];
        if (!std::isfinite(u.real()) || !std::isfinite(u.imag()))
            throw ArgumentError("start_field value " + std::to_string(i) + " (depth point " +
                                std::to_string(i + 1) + ") is " + shortest(u.real()) +
                                (u.imag() < 0 ? "" : "+") + shortest(u.imag()) + "i; it must be finite");
    }
}

}  // namespace

// The scheme into the model state (before its coefficients are formed and checked) and a given
// starting field in place of the Gaussian.
void Model::Impl::set_scheme_and_start(const ModelOptions& o)
{
    Gridmod& g = *state;
    // The split-step form's state has the one-sub-step scheme's operators and checks.
    g.scheme = make_scheme(std::min(o.wide_angle, 1), g.K0, g.DZ, g.DR);
    // The split-step march's self-starter is its own (api/pade_self_start.hpp).
    if (o.start == Start::self && o.wide_angle >= 2) {
        const std::string problem = self_starter_problem(api_detail::self_starter_scalars(g));
        if (!problem.empty()) throw ArgumentError("start self: " + problem);
    }
    if (o.start == Start::self && o.wide_angle < 2) {
        try {
            self_start = std::make_unique<api_detail::SelfStart>(g);
        } catch (const ::pemarch::Error& fault) {
            throw ArgumentError(std::string("start self: ") + fault.what());
        }
    }
    if (o.start == Start::given)
        for (int i = 1; i <= g.NZ; ++i) {
            const std::complex<double> u = o.start_field[static_cast<std::size_t>(i - 1)];
            g.USTART(i) = cplx{u.real(), u.imag()};
        }
}

// The sea floor and the sediment of `options` checked and placed on the grid: the layering of the
// section march, and the density above the half-space (RHOW of the state: the sediment's).
void Model::Impl::set_sea_floor(const ModelOptions& o)
{
    Impl& m = *this;
    if (o.seafloor.empty()) throw ArgumentError("sediment needs a seafloor");
    if (o.memory_limit > 0)
        throw ArgumentError(
            "memory_limit is not available for a model with a seafloor (it keeps the whole "
            "trajectory)");
    const double deepest = (grid.depth_points - 1.5) * grid.depth_step;
    std::vector<double> ranges, depths;
    for (std::size_t k = 0; k < o.seafloor.size(); ++k) {
        const auto [r, d] = o.seafloor[k];
        const std::string point = "seafloor point " + std::to_string(k);
        for (const std::string& p :
             {finite_problem(r, point + " range"), finite_problem(d, point + " depth")})
            if (!p.empty()) throw ArgumentError(p);
        if (k > 0 && !(r > ranges.back()))
            throw ArgumentError(point + " range " + shortest(r) + " does not follow " +
                                shortest(ranges.back()) + "; the ranges must increase");
        if (!(d >= 0.0 && d < deepest))
            throw ArgumentError(point + " depth " + shortest(d) +
                                " m is outside the grid: it must be in [0, " + shortest(deepest) +
                                ") m, above the grid's last two depth points");
        ranges.push_back(r);
        depths.push_back(d);
    }
    Sediment sediment{environment.bottom_speed(), 0.0, environment.bottom_density(),
                      environment.bottom_attenuation()};
    if (o.sediment) {
        sediment = *o.sediment;
        for (const std::string& p : {finite_problem(sediment.speed, "sediment speed"),
                                     finite_problem(sediment.speed_gradient, "sediment speed_gradient"),
                                     finite_problem(sediment.density, "sediment density"),
                                     finite_problem(sediment.attenuation, "sediment attenuation")})
            if (!p.empty()) throw ArgumentError(p);
        if (!(sediment.speed > 0.0))
            throw ArgumentError("sediment speed " + shortest(sediment.speed) + " is not positive");
        if (!(sediment.density > 0.0))
            throw ArgumentError("sediment density " + shortest(sediment.density) + " is not positive");
        if (!(sediment.attenuation >= 0.0))
            throw ArgumentError("sediment attenuation " + shortest(sediment.attenuation) + " is negative");
        const double bottom_of_grid = grid.depth_points * grid.depth_step;
        const double shallowest = *std::min_element(depths.begin(), depths.end());
        const double deepest_floor = *std::max_element(depths.begin(), depths.end());
        for (const double thickness : {bottom_of_grid - shallowest, bottom_of_grid - deepest_floor})
            if (!(sediment.speed + sediment.speed_gradient * thickness > 0.0))
                throw ArgumentError("sediment speed " + shortest(sediment.speed) + " with speed_gradient " +
                                    shortest(sediment.speed_gradient) + " is not positive " +
                                    shortest(thickness) + " m below the floor");
    }
    auto made = std::make_unique<Layering>(grid.range_steps);
    made->density_ratio = sediment.density / environment.water_density();
    made->speed = sediment.speed;
    made->gradient = sediment.speed_gradient;
    made->attenuation = sediment.attenuation;
    place_sea_floor(ranges.data(), depths.data(), static_cast<int>(ranges.size()), grid.range_step,
                    grid.depth_step, *made);
    if (!(std::isfinite(made->density_ratio) && made->density_ratio > 0.0))
        throw ArgumentError("sediment density " + shortest(sediment.density) + " and water density " +
                            shortest(environment.water_density()) + " make no finite density ratio");
    m.state->RHOW = sediment.density;
    m.section.layering = made.get();
    m.layering = std::move(made);
}

Model::Model(const Environment& environment, const Grid& grid, const ModelOptions& options)
{
    if (!options.profile_ranges.empty()) check_profile_ranges(options.profile_ranges);
    check_scheme_options(options, grid);
    static_assert(MAX_BOUNDARY_TERMS == KernelTail::MAX_TERMS);
    if (options.boundary_terms < 0 || options.boundary_terms > MAX_BOUNDARY_TERMS)
        throw ArgumentError("boundary_terms is " + std::to_string(options.boundary_terms) +
                            "; expected 0 (the exact boundary convolution) or 1.." +
                            std::to_string(MAX_BOUNDARY_TERMS) + " exponentials");
    check_grid(grid);
    MemoryPlan plan =
        memory_plan(grid, options.memory_limit, static_cast<int>(options.profile_ranges.size()));
    if (options.wide_angle >= 2)
        plan.bytes += api_detail::PadeRun::bytes(options.wide_angle, grid.depth_points, grid.range_steps);
    const double available = machine_bytes();
    if (plan.bytes > available) too_large(grid, plan.bytes, available);
    if (!(environment.profile_depths().front() < grid.depth_step))
        throw ArgumentError("grid " + describe(grid) + ": the profile begins at " +
                            shortest(environment.profile_depths().front()) +
                            " m, not above the first depth point (" + shortest(grid.depth_step) + " m)");
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(environment, grid, options, plan);
        if (plan.stretch == 0) {
            impl->state = make_gridmod(core_grid(grid));
        } else {
            const CheckpointSchedule schedule{grid.range_steps, plan.stretch};
            impl->state = make_gridmod(core_grid(grid), schedule.window());
            const bool section = impl->columns > 0;
            impl->checkpoints = std::make_unique<TrajectoryCheckpoints>(
                *impl->state, schedule, section ? &impl->section_ranges : nullptr, &impl->section_speeds);
        }
    } catch (const std::bad_alloc&) {  // the work storage of the grid's batches
        too_large(grid, plan.bytes, available);
    } catch (const ::pemarch::Error&) {  // the grid is valid: the system refused the memory
        too_large(grid, plan.bytes, available);
    }
    // The file's reader record, from the checked values.
    const pemarch::Environment e = api_detail::reader_record(environment);
    Profile on_grid{"CWATER", grid.depth_points};
    set_up_environment(*impl->state, e, on_grid);
    impl->set_scheme_and_start(options);
    api_detail::check_model_coefficients(environment, describe(grid), *impl->state, on_grid);
    if (options.wide_angle >= 2) {
        try {
            impl->pade = std::make_unique<api_detail::PadeRun>(
                options.wide_angle, *impl->state, std::span<const double>(options.profile_ranges),
                options.start == Start::self);
        } catch (const ::pemarch::Error& fault) {
            throw ArgumentError("wide_angle " + std::to_string(options.wide_angle) + ": " + fault.what());
        }
    }
    // The program's warnings of its input on its grid, e.warnings (the reader's) being empty.
    impl->warnings = environment_warnings("grid " + describe(grid), e, grid.depth_points, grid.depth_step);
    for (int j = 0; j < std::max(impl->columns, 1); ++j)
        impl->profile.insert(impl->profile.end(), on_grid.data(), on_grid.data() + grid.depth_points);
    impl->options = options;
    if (!options.seafloor.empty() || options.sediment) impl->set_sea_floor(options);
    if (options.boundary_terms > 0) {
        // The fast convolution's exponentials, fitted to this model's exact kernel.
        impl->build_boundary();
        try {
            impl->state->tail = api_detail::fit_kernel_tail(*impl->state, options.boundary_terms);
        } catch (const ::pemarch::Error& fault) {
            throw ArgumentError("boundary_terms " + std::to_string(options.boundary_terms) + ": " +
                                fault.what());
        }
    }
    impl_ = std::move(impl);
}

Model::~Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

Model::Impl& Model::impl() const
{
    if (!impl_) throw std::logic_error("pemarch::Model: used after it was moved from");
    return *impl_;
}

const Environment& Model::environment() const { return impl().environment; }
const Grid& Model::grid() const { return impl().grid; }
const std::vector<double>& Model::profile() const { return impl().profile; }
const std::vector<double>& Model::profile_ranges() const { return impl().profile_ranges; }
const std::vector<std::string>& Model::warnings() const { return impl().warnings; }
const ModelOptions& Model::options() const { return impl().options; }
double Model::bytes() const { return impl().memory.bytes; }
int Model::stretch_steps() const { return impl().memory.stretch; }
long long Model::recomputed_steps() const
{
    const Impl& m = impl();
    return m.checkpoints ? m.checkpoints->recomputed_steps() : 0;
}

std::vector<double> Model::depths() const
{
    const Grid& g = grid();
    std::vector<double> z(static_cast<std::size_t>(g.depth_points));
    for (int i = 1; i <= g.depth_points; ++i) z[static_cast<std::size_t>(i - 1)] = i * g.depth_step;
    return z;
}

std::vector<double> Model::ranges() const
{
    const Grid& g = grid();
    std::vector<double> r(static_cast<std::size_t>(g.range_steps));
    for (int n = 1; n <= g.range_steps; ++n) r[static_cast<std::size_t>(n - 1)] = n * g.range_step;
    return r;
}

Loss Model::loss(std::span<const double> profile)
{
    Impl& m = impl();
    m.check(profile);
    const std::lock_guard lock(m.mutex);
    if (m.pade) return Loss{m.nz(), m.nr(), m.pade->loss(profile)};
    m.forward(profile);
    return copy_out(m.state->POBS);
}

Field Model::field(std::span<const double> profile)
{
    Impl& m = impl();
    m.check(profile);
    const std::lock_guard lock(m.mutex);
    const int nz = m.nz(), nr = m.nr();
    const std::size_t rows = static_cast<std::size_t>(nz);
    Field f{nz, nr, std::vector<std::complex<double>>(rows * (static_cast<std::size_t>(nr) + 1))};
    if (m.pade) {
        m.pade->loss(profile);
        m.pade->field(f.values.data());
        return f;
    }
    m.forward(profile);
    const auto copy_columns = [&](int first, int last) {
        for (int n = first; n <= last; ++n) {
            const cplx* column = m.state->UOBS.column_rows(1, nz, n);
            for (int i = 1; i <= nz; ++i)
                f.values[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n) * rows] = {
                    column[i - 1].re, column[i - 1].im};
        }
    };
    if (!m.checkpoints) {
        copy_columns(0, nr);
        return f;
    }
    // Stretch by stretch from the checkpoints; the first window holds the starting field.
    const CheckpointSchedule& s = m.checkpoints->schedule();
    for (int j = 0; j < s.stretches(); ++j) {
        m.checkpoints->serve(s.first(j));
        copy_columns(j == 0 ? 0 : s.first(j), s.last(j));
    }
    return f;
}

Loss Model::tangent(std::span<const double> direction, std::span<const double> profile)
{
    Impl& m = impl();
    m.check(profile);
    m.check_direction(direction);
    const std::lock_guard lock(m.mutex);
    if (m.pade) return Loss{m.nz(), m.nr(), m.pade->tangent(direction, profile)};
    m.forward(profile);
    Impl::TangentLoss out(m);
    if (m.columns == 0 && !m.layering) {
        copy_in(direction, m.CWATERD);
        if (m.self_start) m.self_start->form_tangent(*m.state, m.CWATER, m.CWATERD);
        PESTEP_D(*m.state, m.CWATER, m.CWATERD);
    } else {
        std::memcpy(m.section_direction.column_rows(1, m.nz(), 1), direction.data(),
                    sizeof(double) * direction.size());
        pestep_d_section(*m.state, m.section_ranges, m.section_speeds, m.section_direction, m.section);
    }
    return out.take();
}

namespace {

std::string seed_shape(int nz, int nr)
{
    const std::size_t cells = static_cast<std::size_t>(nz) * static_cast<std::size_t>(nr);
    return "expected depth points x range steps = " + std::to_string(nz) + " x " + std::to_string(nr) +
           " = " + std::to_string(cells);
}

}  // namespace

std::vector<double> Model::gradient(std::span<const double> seed, std::span<const double> profile)
{
    Impl& m = impl();
    const int nz = m.nz(), nr = m.nr();
    m.check(profile);
    check_finite(seed, m.cells(), "seed", seed_shape(nz, nr));
    const std::lock_guard lock(m.mutex);
    if (m.pade) return m.pade->gradient(seed, profile);
    m.forward(profile);
    const Impl::SeededLoss seeded(m, seed);
    if (m.columns == 0 && !m.layering) {
        m.CWATERB.fill(0.0);
        PESTEP_B(*m.state, m.CWATER, m.CWATERB);
        if (m.self_start) m.self_start->add_gradient(*m.state, m.CWATER, m.CWATERB);
        return std::vector<double>(m.CWATERB.data(), m.CWATERB.data() + nz);
    }
    std::vector<double> kernel(m.cells());
    m.sensitivity(kernel.data());
    section_gradient(m.section.places, kernel.data(), m.section_direction);
    const double* g = m.section_direction.column_rows(1, nz, 1);
    return std::vector<double>(g, g + m.profile_values());
}

Loss Model::sensitivity(std::span<const double> seed, std::span<const double> profile)
{
    Impl& m = impl();
    m.refuse_with_self_start("sensitivity");
    m.check(profile);
    check_finite(seed, m.cells(), "seed", seed_shape(m.nz(), m.nr()));
    const std::lock_guard lock(m.mutex);
    if (m.pade) return Loss{m.nz(), m.nr(), m.pade->sensitivity(seed, profile)};
    Loss kernel{m.nz(), m.nr(), std::vector<double>(m.cells())};
    m.forward(profile);
    const Impl::SeededLoss seeded(m, seed);
    m.sensitivity(kernel.values.data());
    return kernel;
}

Loss Model::bottom_tangent(const std::array<double, 3>& direction, std::span<const double> profile)
{
    Impl& m = impl();
    m.refuse_with_sea_floor("bottom_tangent");
    m.refuse_bottom_derivatives("bottom_tangent");
    m.check(profile);
    check_finite(direction, 3, "direction", "expected 3: bottom speed, density and attenuation");
    const std::lock_guard lock(m.mutex);
    if (m.pade) return Loss{m.nz(), m.nr(), m.pade->bottom_tangent(direction, profile)};
    m.forward_with_bottom(profile);
    Impl::TangentLoss out(m);
    const BottomParameters d{direction[0], direction[1], direction[2]};
    if (m.columns == 0) {
        m.CWATERD.fill(0.0);
        pestep_d_bottom(*m.state, m.CWATER, m.CWATERD, m.bottom, d);
    } else {
        m.section_direction.zero();
        pestep_d_section(*m.state, m.section_ranges, m.section_speeds, m.section_direction, m.section,
                         &m.bottom, d);
    }
    return out.take();
}

std::array<double, 3> Model::bottom_gradient(std::span<const double> seed, std::span<const double> profile)
{
    Impl& m = impl();
    m.refuse_with_sea_floor("bottom_gradient");
    m.refuse_bottom_derivatives("bottom_gradient");
    m.check(profile);
    check_finite(seed, m.cells(), "seed", seed_shape(m.nz(), m.nr()));
    const std::lock_guard lock(m.mutex);
    if (m.pade) return m.pade->bottom_gradient(seed, profile);
    m.forward_with_bottom(profile);
    const Impl::SeededLoss seeded(m, seed);
    BottomParameters b;
    if (m.columns == 0) {
        m.CWATERB.fill(0.0);
        b = pestep_b_bottom(*m.state, m.CWATER, m.CWATERB, m.bottom);
    } else {
        std::vector<double> kernel(m.cells());
        b = m.sensitivity(kernel.data(), &m.bottom);
    }
    return {b.CB, b.RHOB, b.ATTB};
}

namespace {

// The profiles of a batch on a section model: B x (NZ x M) values, each checked as one profile.
std::size_t check_section_profiles(std::span<const double> c, int nz, int columns)
{
    const std::size_t values = static_cast<std::size_t>(nz) * static_cast<std::size_t>(columns);
    if (c.size() % values != 0)
        throw ArgumentError("profiles has " + std::to_string(c.size()) + " values; expected a multiple of " +
                            "depth points x ranges = " + std::to_string(nz) + " x " +
                            std::to_string(columns) + " = " + std::to_string(values) +
                            ", one profile after another");
    for (std::size_t b = 0; b < c.size() / values; ++b)
        check_profile(c.subspan(b * values, values), nz, "profiles[" + std::to_string(b) + "]", columns);
    return c.size() / values;
}

}  // namespace

std::vector<Loss> Model::losses(std::span<const double> profiles)
{
    Impl& m = impl();
    m.refuse_with_sea_floor("losses");
    m.refuse_with_self_start("losses");
    if (m.columns > 0) {  // one march after another
        const std::size_t count = check_section_profiles(profiles, m.nz(), m.columns);
        const std::size_t values = m.profile_values();
        std::vector<Loss> out;
        for (std::size_t b = 0; b < count; ++b) out.push_back(loss(profiles.subspan(b * values, values)));
        return out;
    }
    const std::size_t count = check_profiles(profiles, m.nz());
    m.check_coefficients_of_batch(profiles, count);
    if (m.pade) {  // one march after another
        const std::size_t rows = static_cast<std::size_t>(m.nz());
        std::vector<Loss> out;
        for (std::size_t b = 0; b < count; ++b) out.push_back(loss(profiles.subspan(b * rows, rows)));
        return out;
    }
    std::vector<Loss> out(count);
    for (Loss& l : out) l = {m.nz(), m.nr(), std::vector<double>(m.cells())};
    const std::lock_guard lock(m.mutex);
    m.losses(profiles, count, out);
    return out;
}

std::vector<std::vector<double>> Model::gradients(std::span<const double> seeds,
                                                  std::span<const double> profiles)
{
    Impl& m = impl();
    if (m.columns > 0) {  // one adjoint march after another
        const std::size_t count = check_section_profiles(profiles, m.nz(), m.columns);
        check_seeds(seeds, m.nz(), m.nr(), static_cast<long long>(count));
        const std::size_t values = m.profile_values();
        std::vector<std::vector<double>> out;
        for (std::size_t b = 0; b < count; ++b)
            out.push_back(
                gradient(seeds.subspan(b * m.cells(), m.cells()), profiles.subspan(b * values, values)));
        return out;
    }
    const std::size_t rows = static_cast<std::size_t>(m.nz());
    const std::size_t count = check_profiles(profiles, m.nz());
    m.check_coefficients_of_batch(profiles, count);
    check_seeds(seeds, m.nz(), m.nr(), static_cast<long long>(count));
    // one adjoint march after another (the section's, with a sea floor; a self-starter's own)
    if (m.checkpoints || m.layering || m.self_start || m.pade) {
        std::vector<std::vector<double>> out;
        for (std::size_t b = 0; b < count; ++b)
            out.push_back(
                gradient(seeds.subspan(b * m.cells(), m.cells()), profiles.subspan(b * rows, rows)));
        return out;
    }
    std::vector<std::vector<double>> out(count);
    const std::lock_guard lock(m.mutex);
    m.gradients(
        seeds, count, [&](std::size_t b) { return profiles.subspan(b * rows, rows); }, out);
    return out;
}

std::vector<std::vector<double>> Model::gradients(std::span<const double> seeds)
{
    Impl& m = impl();
    const std::size_t count = check_seeds(seeds, m.nz(), m.nr(), -1);
    if (m.columns > 0 || m.checkpoints || m.layering || m.self_start || m.pade) {
        std::vector<std::vector<double>> out;
        for (std::size_t b = 0; b < count; ++b)
            out.push_back(gradient(seeds.subspan(b * m.cells(), m.cells())));
        return out;
    }
    std::vector<std::vector<double>> out(count);
    const std::span<const double> c(m.profile);
    const std::lock_guard lock(m.mutex);
    m.gradients(
        seeds, count, [&](std::size_t) { return c; }, out);
    return out;
}

void Model::set_interrupt(std::function<bool()> poll)
{
    Impl& m = impl();
    const std::lock_guard lock(m.mutex);
    m.poll = std::move(poll);
    m.state->interrupt = m.poll ? &m.interrupt : nullptr;
    if (m.pade) m.pade->interrupt = m.state->interrupt;
}

Loss Model::loss() { return loss(profile()); }
Field Model::field() { return field(profile()); }
Loss Model::tangent(std::span<const double> direction) { return tangent(direction, profile()); }
std::vector<double> Model::gradient(std::span<const double> seed) { return gradient(seed, profile()); }
Loss Model::sensitivity(std::span<const double> seed) { return sensitivity(seed, profile()); }
Loss Model::bottom_tangent(const std::array<double, 3>& direction)
{
    return bottom_tangent(direction, profile());
}
std::array<double, 3> Model::bottom_gradient(std::span<const double> seed)
{
    return bottom_gradient(seed, profile());
}

}  // namespace pemarch::api
