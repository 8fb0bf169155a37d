// A forward trajectory kept as uniform checkpoints (forward/checkpoint_schedule.hpp), and the
// source of the window that the derivative marches read (environment/stretches.hpp).
#pragma once

#include <memory>

#include "environment/gridmod.hpp"
#include "forward/checkpoint_schedule.hpp"
#include "forward/section_operators.hpp"

namespace pemarch {

class TrajectoryCheckpoints {
public:
    // For a state made by make_gridmod(grid, schedule.window()), with its boundary operators built
    // before the first march; a section's ranges and speeds are those its marches will read (kept
    // by reference). Sets g.stretches to this source while it lives.
    TrajectoryCheckpoints(Gridmod& g, const CheckpointSchedule& schedule,
                          const Array1<double>* ranges = nullptr, const Array2<double>* speeds = nullptr);
    ~TrajectoryCheckpoints();
    TrajectoryCheckpoints(const TrajectoryCheckpoints&) = delete;
    TrajectoryCheckpoints& operator=(const TrajectoryCheckpoints&) = delete;

    // The forward march of CWATER (range-independent) or of the section's speeds, from the starting
    // field USTART: the loss POBS of every step, the checkpoints and the boundary values kept; no
    // window served until a derivative march asks.
    void march(const Profile& CWATER);
    void march_section();

    // The window of the stretch of `step` (1..NR): its stored steps marched again from the
    // checkpoint, unless the window serves `step` already; the window of the first stretch with
    // UOBSD(., 0) zero, the tangent of the starting field.
    void serve(int step);

    // The seed of the adjoint marches that follow, NZ x NR values dJ/dPOBS(k, l) at
    // (k - 1) + (l - 1) NZ, which the window's POBSB receives for the steps it serves (now, and
    // each time it moves); none (nullptr) once they are done.
    void set_seed(const double* seed);
    // Where the loss tangent POBSD of the steps the window serves goes (NZ x NR values, as the
    // seed), each time the window moves and at flush_tangent; none (nullptr) once done.
    void set_tangent_sink(double* sink);
    void flush_tangent();

    const CheckpointSchedule& schedule() const { return schedule_; }
    // Range steps marched again to fill windows since the model was made.
    long long recomputed_steps() const { return recomputed_; }

private:
    static void serve_of(void* self, int step) { static_cast<TrajectoryCheckpoints*>(self)->serve(step); }
    // Columns first..last of the loss tangent to the sink, of the seed into POBSB.
    void copy_losses(bool tangent, bool seed);

    Gridmod& g_;
    CheckpointSchedule schedule_;
    Array2<cplx> fields_;  // the field of checkpoint j, (1..NZ, 0..stretches - 1)
    const Array1<double>* ranges_;
    const Array2<double>* speeds_;
    std::unique_ptr<SectionWork> section_;  // the re-marches' own, for a section
    StretchSource source_;
    const double* seed_ = nullptr;
    double* tangent_sink_ = nullptr;
    long long recomputed_ = 0;
};

}  // namespace pemarch
