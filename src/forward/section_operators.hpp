// The operators of a march over a range-dependent section: at each range step the profile of
// that step (environment/section.hpp), and the depth operators formed again only where it differs
// bit for bit from the profile they were last formed of.
#pragma once

#include "environment/gridmod.hpp"
#include "environment/layering.hpp"
#include "environment/section.hpp"
#include "environment/workspaces.hpp"

namespace pemarch {

// A section on the grid of a model: ranges r_1..r_M (m) and speeds (1..NZ, 1..M), m/s.
struct SectionView {
    const Array1<double>& ranges;
    const Array2<double>& speeds;
};

// Work storage of the marches over a section: the place of every step, the profile (and
// direction) of the last operators formed and the blocks of operators the marches read in place.
// Sized by the grid when made.
struct SectionWork {
    explicit SectionWork(const Grid& g)
        : places("section place", 1, g.NR),
          c_formed("c of the operators", g.NZ),
          d_formed("dc of the operators", g.NZ),
          stretch_C("C of a stretch", 1, g.NZ, 1, 3),
          c_block("c of a block", g.NZ),
          block(g),
          tangents(g),
          turned(g),
          off_diagonals("C of a step over a sea floor", 1, g.NZ, 1, 3),
          previous("previous field", 1, g.NZ)
    {
    }
    Array1<SectionPlace> places;
    Profile c_formed, d_formed;
    // The implicit matrix of a stretch of the forward march marched again from a checkpoint
    // (its columns 1 and 3 are those of every profile), apart from the model's operators.
    MatrixC stretch_C;
    // The operators of LANES consecutive steps block_first.. (0: none yet) formed side by side in
    // the lanes of `block`: the recurrences of the pivots of four steps advance together.
    Profile c_block;
    ForwardWork4 block;
    int block_first = 0;
    int formed_step = 0;  // the last step whose operators were formed

    // The operator and pivot tangents of the block's steps (tangents.cd: their directions).
    TangentWork4 tangents;
    // The operator adjoints of up to LANES passes of an adjoint march, one in each lane, with their
    // profiles (in turned.cb) and steps, turned into sensitivities together.
    AdjointWork4 turned;
    int turned_step[LANES] = {};
    int turned_count = 0;

    // A sea floor inside the grid (none: the water down to the boundary): the blocks are formed
    // with its medium (forward/layer_operators.hpp), and the derivative marches read the
    // off-diagonal columns 1 and 3 of the step's implicit matrix, which change at the interface
    // row, in `off_diagonals`.
    const Layering* layering = nullptr;
    MatrixC off_diagonals;
    int medium_step = 0;  // the adjoint march's last pass whose medium was formed
    // The previous step's field as a step of the derivative marches reads it: scaled where the
    // floor moves (forward/layer_operators.hpp).
    DepthC previous;

    bool in_block(int n) const { return block_first > 0 && n >= block_first && n < block_first + LANES; }
};

// The operators of the profiles of steps first..first+LANES-1 (those past NR repeat NR's) in the
// lanes of s.block, lane l bit for bit what the single profile of step first + l gives: with
// `pivots` the implicit matrix and the elimination's pivots, else the explicit diagonal alone.
void section_block(const Gridmod& g, const Array2<double>& speeds, SectionWork& s, int first, bool pivots);

// Step n's lane of the block (s.in_block(n)), where given: its YMW and its C.
void section_block_lane(const Gridmod& g, const SectionWork& s, int n, DepthC* YMW, MatrixC* C);

}  // namespace pemarch
