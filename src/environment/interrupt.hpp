// A caller's request to end a march early.
//
// The model state carries an optional poll (Gridmod::interrupt, none by default). Every march
// calls it once every INTERRUPT_STEPS range steps; when it returns true the march ends at once by
// throwing MarchInterrupted. What the march had written by then is incomplete: its histories and
// work storage hold parts of two marches, the state's trajectory is not that of any profile, and
// only a complete march of the same kind makes them whole again. Nothing else changes, so every
// later complete march gives the bits it would have given without the interruption.
#pragma once

#include <exception>

namespace pemarch {

struct InterruptPoll {
    // True to end the march (or it may throw an exception of its own, which leaves the march as
    // MarchInterrupted does). Called from the thread of the march, which holds no lock of the
    // core; the call must be cheap next to INTERRUPT_STEPS range steps.
    bool (*requested)(void* context);
    void* context;
};

class MarchInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "march interrupted"; }
};

// Range step N costs some tens of complex operations per depth point and N terms of the boundary
// history sum, tens of microseconds on the program's grid: eight steps stay far below a tenth of
// a second on grids a hundred times deeper or longer, and a poll that reads a clock costs nothing
// measurable beside them.
inline constexpr int INTERRUPT_STEPS = 8;

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] inline void march_interrupted() { throw MarchInterrupted(); }

// Asks `poll`, if any, now.
inline void poll_interrupt(const InterruptPoll* poll)
{
    if (poll != nullptr && poll->requested(poll->context)) [[unlikely]]
        march_interrupted();
}

// Asks `poll`, if any, at every INTERRUPT_STEPS-th range step (step >= 0).
[[gnu::always_inline]] inline void poll_interrupt(const InterruptPoll* poll, int step)
{
    if (poll != nullptr && step % INTERRUPT_STEPS == 0) [[unlikely]]
        poll_interrupt(poll);
}

}  // namespace pemarch
