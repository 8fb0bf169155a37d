// Variants of a vectorised loop for the instruction sets of the processor, chosen at run time.
//
// Each variant of a loop compiles the same source for another instruction set and performs the
// same IEEE operations on every element in the same order, so all give identical bits. Only sets
// without fused multiply-add are used: where a set has FMA (AVX-512, FMA3), the compiler forms
// fused add-sub patterns even with contraction off, which round differently.
#pragma once

#include <array>
#include <cstddef>

namespace pemarch {

// One variant of a loop: its name, whether the processor running the program can execute it,
// and the function.
template <class Fn>
struct VectorClone {
    const char* name;
    bool supported;
    Fn* run;
};

inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2"); }

// The variant to run: the last of `clones` (the widest instruction set) that the processor runs;
// the first, the default, runs everywhere.
template <class Fn, std::size_t N>
Fn* chosen_clone(const std::array<VectorClone<Fn>, N>& clones)
{
    for (std::size_t i = N; i-- > 1;)
        if (clones[i].supported) return clones[i].run;
    return clones[0].run;
}

}  // namespace pemarch
