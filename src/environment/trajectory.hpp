// What a derivative march reads of the forward trajectory in the model state.
#pragma once

namespace pemarch {

// whole: every history as the full forward march stores it, column by column (the state of a
//   PESTEP, whatever it holds): the pivots BET and GAM are formed again wherever a step's differ
//   from the last, and the solution of a step is read from URM.
// light: the trajectory of a forward march of the model itself, of which only UOBS, CR and UR
//   need be stored for every step and BET and GAM for step 1: the operator is the same at every
//   range step, so every step has the pivots of step 1, and URM(., N) is UOBS(., N).
enum class Trajectory { whole, light };

}  // namespace pemarch
