/*
 * Compiles one loop for the default instruction set and for AVX2, and chooses between them by the
 * processor at each call.
 */
#include "adjoint/history_adjoint.hpp"

namespace pemarch {

namespace {

// The statement of history_adjoint_of for one march; each variant vectorises it across c.
[[gnu::always_inline]] inline void history_adjoint_body(cplx* hb, const cplx* G0, cplx SB, int l)
{
    history_adjoint_of(hb, G0, SB, l);
}

void history_adjoint_default(cplx* hb, const cplx* G0, cplx SB, int l)
{
    history_adjoint_body(hb, G0, SB, l);
}

// Call only where cpu_has_avx2() holds; the body is inlined so that it is compiled for this
// target.
[[gnu::target("avx2")]] void history_adjoint_avx2(cplx* hb, const cplx* G0, cplx SB, int l)
{
    history_adjoint_body(hb, G0, SB, l);
}

}  // namespace

void history_adjoint(cplx* hb, const cplx* G0, cplx SB, int l)
{
    if (cpu_has_avx2())
        history_adjoint_avx2(hb, G0, SB, l);
    else
        history_adjoint_default(hb, G0, SB, l);
}

std::array<VectorClone<HistoryAdjointFn>, 2> history_adjoint_clones()
{
    // The flag says whether this processor can run the variant.
    return {{{"default", true, history_adjoint_default}, {"avx2", cpu_has_avx2(), history_adjoint_avx2}}};
}

}  // namespace pemarch
