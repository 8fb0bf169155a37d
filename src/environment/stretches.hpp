// A forward trajectory kept as checkpoints: the stretch of range steps a derivative march reads.
//
// A model state may hold its per-step forward histories (UOBS, CR, UR, URM, BET, GAM and the
// tangent-linear ones) as a window of a few consecutive columns instead of the whole range; its
// Gridmod::stretches then points at the source of the window. A derivative march asks for each
// step l before it reads the trajectory of step l: when l lies outside the steps first..last the
// window serves, the source moves the window to the stretch of l and marches the forward field
// over it again from a checkpoint, statement by statement the march that made the trajectory, so
// every value read is the bits of the whole stored trajectory. The window holds a few columns on
// either side of first..last besides (STRETCH_MARGIN), for the reads of neighbouring steps (the
// pivots of the next pass, a block of four steps' operators).
#pragma once

namespace pemarch {

// Columns a window holds beyond each end of the steps it serves (within 0..NR): the marches read
// at most LANES steps ahead or one behind the step they are at.
inline constexpr int STRETCH_MARGIN = 4;

struct StretchSource {
    // Moves the window so that it serves `step` (1..NR) and sets first..last to the steps it
    // serves now. Called from the thread of the march.
    void (*serve)(void* context, int step);
    void* context;
    int first = 1, last = 0;  // steps served now (none while first > last)
};

// Step l of the trajectory in the window, if the state keeps its trajectory as checkpoints.
[[gnu::always_inline]] inline void serve_step(const StretchSource* source, int l)
{
    if (source != nullptr && (l < source->first || l > source->last)) [[unlikely]]
        source->serve(source->context, l);
}

}  // namespace pemarch
