/*
 * Marches a stretch of range steps again from its stored starting field when a derivative march
 * asks for a step outside the window held in the model. A forward march must fill the checkpoints
 * first; after that the model reaches serve through the registered source_. The step range in
 * source_ says what the window holds, and copy_losses follows it when moving loss tangents out and
 * seeds in.
 */
#include "forward/trajectory_checkpoints.hpp"

#include <cstring>

#include "forward/pestep.hpp"

namespace pemarch {

TrajectoryCheckpoints::TrajectoryCheckpoints(Gridmod& g, const CheckpointSchedule& schedule,
                                             const Array1<double>* ranges, const Array2<double>* speeds)
    : g_(g),
      schedule_(schedule),
      fields_("checkpoints", 1, g.NZ, 0, schedule.stretches() - 1),
      ranges_(ranges),
      speeds_(speeds),
      section_(ranges != nullptr ? std::make_unique<SectionWork>(g.grid()) : nullptr),
      source_{serve_of, this, 1, 0}
{
    // The extra column holds the field just before the window's first step.
    check_subscript("window of a checkpointed state", 2, g.UOBS.extent2(), schedule.window() + 1,
                    schedule.window() + 1);
    g_.stretches = &source_;
}

TrajectoryCheckpoints::~TrajectoryCheckpoints() { g_.stretches = nullptr; }

void TrajectoryCheckpoints::march(const Profile& CWATER)
{
    // With first above last the window is empty: serve cannot return early on old columns, and
    // copy_losses has nothing to loop over.
    source_.first = 1;
    source_.last = 0;
    for (int k = 1; k <= g_.NZ; ++k) fields_(k, 0) = g_.USTART(k);
    pestep_checkpoints(g_, CWATER, schedule_, fields_);
}

void TrajectoryCheckpoints::march_section()
{
    source_.first = 1;
    source_.last = 0;
    for (int k = 1; k <= g_.NZ; ++k) fields_(k, 0) = g_.USTART(k);
    pestep_section_checkpoints(g_, *ranges_, *speeds_, *section_, schedule_, fields_);
}

void TrajectoryCheckpoints::serve(int step)
{
    if (step >= source_.first && step <= source_.last) return;
    check_subscript("range step of a checkpointed trajectory", 1, step, 1, g_.NR);
    const int j = schedule_.stretch_of(step);
    const int lo = schedule_.stored_first(j), hi = schedule_.stored_last(j);
    // The outgoing tangents must leave before the range is emptied and the columns are renumbered,
    // since both locate them.
    copy_losses(true, false);
    // Until the window is whole it serves nothing (a march may stop inside it).
    source_.first = 1;
    source_.last = 0;
    // Fields begin one column before the other arrays, because column lo - 1 takes the checkpoint.
    for (FieldC* a : {&g_.UOBS, &g_.UOBSD}) a->rebase2(lo - 1);
    for (HistoryC* a : {&g_.CR, &g_.UR, &g_.URM, &g_.CRD, &g_.URD, &g_.URMD}) a->rebase2(lo);
    for (PivotC* a : {&g_.GAM, &g_.BET, &g_.GAMD, &g_.BETD}) a->rebase2(lo);
    for (LossR* a : {&g_.POBSD, &g_.POBSB}) a->rebase2(lo);
    const std::size_t column = sizeof(cplx) * static_cast<std::size_t>(g_.NZ);
    std::memcpy(g_.UOBS.column_rows(1, g_.NZ, lo - 1), fields_.column_rows(1, g_.NZ, j), column);
    // The tangent of the starting field, which a tangent-linear march reads and never writes.
    if (lo == 1) std::memset(static_cast<void*>(g_.UOBSD.column_rows(1, g_.NZ, 0)), 0, column);
    if (section_ == nullptr)
        pestep_stretch(g_, lo, hi);
    else
        pestep_section_stretch(g_, *ranges_, *speeds_, *section_, lo, hi);
    recomputed_ += hi - lo + 1;
    source_.first = schedule_.first(j);
    source_.last = schedule_.last(j);
    copy_losses(false, true);
}

void TrajectoryCheckpoints::set_seed(const double* seed)
{
    seed_ = seed;
    // Steps already in the window make serve return early, so they must get their seed here.
    copy_losses(false, true);
}

void TrajectoryCheckpoints::set_tangent_sink(double* sink) { tangent_sink_ = sink; }

void TrajectoryCheckpoints::flush_tangent() { copy_losses(true, false); }

void TrajectoryCheckpoints::copy_losses(bool tangent, bool seed)
{
    const std::size_t nz = static_cast<std::size_t>(g_.NZ);
    for (int l = source_.first; l <= source_.last; ++l) {
        // Steps count from 1 and the caller's array from 0: with NZ = 100, step 3 starts at
        // element 200.
        const std::size_t at = static_cast<std::size_t>(l - 1) * nz;
        if (tangent && tangent_sink_ != nullptr)
            std::memcpy(tangent_sink_ + at, g_.POBSD.column_rows(1, g_.NZ, l), sizeof(double) * nz);
        if (seed && seed_ != nullptr)
            std::memcpy(g_.POBSB.column_rows(1, g_.NZ, l), seed_ + at, sizeof(double) * nz);
    }
}

}  // namespace pemarch
