// pemarch: a parabolic-equation range march for underwater acoustics, with its exact
// tangent-linear and adjoint derivatives with respect to the sound-speed profile.
//
// The public interface. A user builds an Environment (from values or from an input file), a
// Model of that environment on a Grid, and marches it: forward for the transmission loss and the
// complex field, tangent-linear for the first-order change of the loss along a profile direction,
// adjoint for the gradient of a scalar measure of the loss with respect to the profile.
//
// Conventions, everywhere below:
//   - Depth point i = 1..NZ lies at depth i*DZ metres; point NZ is the water-bottom interface.
//     Range step n = 1..NR lies at range n*DR metres; range 0 is the starting field.
//   - A profile is a sound speed in m/s at each depth point, NZ values, element i-1 for point i.
//   - Two-index results and seeds are stored depth fastest: element (i, n) at
//     (i - 1) + (n - 1)*NZ for the loss (n = 1..NR), at (i - 1) + n*NZ for the field (n = 0..NR).
//   - The loss is 10 log10(r) - 10 log10|u|^2 in dB of the field envelope u at range r; a depth
//     point whose field is exactly zero has loss 0.
//   - Results are owned copies: a later march never changes them.
//   - Every march is deterministic: the same environment, grid and arguments give the same bits.
//
// Errors: InputError for a fault in an input file or in the values of an environment (the
// message is the one the program prints for that file, or its problem part for values);
// ArgumentError for any other invalid argument (a grid value, an array of the wrong length, a
// non-finite or non-positive sound speed, a grid too large for the machine's memory). Both derive
// from std::invalid_argument. A call that throws leaves its objects as they were, but for
// Interrupted (a std::runtime_error): a march stopped at the request of the model's interrupt
// poll, after which the model holds no stored trajectory (see Model::set_interrupt).
//
// Namespace: the types live in pemarch::api and are named as pemarch::X through the
// using-directive at the end; write pemarch::Model etc. (the inner name keeps them apart from the
// implementation's own types of the same names).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemarch {
namespace api {

// A fault in an input file or in the values of an environment.
class InputError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// An invalid argument of a call: a grid value, an array length, a value out of its domain, a grid
// too large for the memory of the machine.
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A march ended early because the model's interrupt poll asked for it (Model::set_interrupt).
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Environment;

// Values to change in a copy of an environment (Environment::replace); an empty one keeps its value.
// The names and units are the Environment constructor's.
struct EnvironmentChanges {
    std::optional<double> frequency, source_depth, c0;
    std::optional<std::vector<double>> profile_depths, profile_speeds;
    std::optional<double> water_density, water_attenuation, bottom_speed, bottom_density, bottom_attenuation;
};

// The environment of a run: the source, the reference sound speed, the water column's profile and
// the fluid bottom half-space. Immutable once made; every value has been checked.
class Environment {
public:
    // Checks the values as the input file's values are checked, with the same wording, and
    // throws InputError naming the value (e.g. "reference sound speed 0 is not positive"):
    //   frequency (Hz), c0 (reference sound speed, m/s), water_density, bottom_speed (m/s) and
    //     bottom_density (unit of the water density) must be positive;
    //   every value must be finite (NaN "is not a number", an infinity "is out of range for a
    //     double");
    //   the reference wavenumber K0 = 2 pi frequency / c0 (rad/m) must be finite and not zero;
    //   profile_depths (m) must not decrease (two equal depths make a step) and profile_speeds
    //     (m/s) must be positive, one speed per depth;
    //   the profile must reach above the first depth point of the program's grid: at least two
    //     points, the first one above 1 m;
    //   the coefficients no grid enters must be finite: of each profile speed c the squared index
    //     W = (C0/c)^2 (1 + i ATTW/D) and the potential i (K0/2)(W - 1), and the bottom's squared
    //     index ("profile point 4: reference sound speed 1500 and sound speed 1e-300 make the
    //     squared index (C0/c)^2 not finite (inf)").
    // The depth of the last profile point is taken to be the sea floor of the grid the
    // environment is put on, whatever its value (Model::warnings tells when they differ).
    // Attenuations are in dB per wavelength; only the ratio of the densities is used.
    Environment(double frequency, double source_depth, double c0, std::vector<double> profile_depths,
                std::vector<double> profile_speeds, double water_density, double water_attenuation,
                double bottom_speed, double bottom_density, double bottom_attenuation);

    double frequency() const { return frequency_; }        // Hz
    double source_depth() const { return source_depth_; }  // m
    double c0() const { return c0_; }                      // reference sound speed, m/s
    double wavenumber() const { return k0_; }              // K0 = 2 pi frequency / c0, rad/m
    const std::vector<double>& profile_depths() const { return profile_depths_; }  // m
    const std::vector<double>& profile_speeds() const { return profile_speeds_; }  // m/s
    double water_density() const { return water_density_; }
    double water_attenuation() const { return water_attenuation_; }    // dB per wavelength
    double bottom_speed() const { return bottom_speed_; }              // m/s
    double bottom_density() const { return bottom_density_; }          // unit of the water density
    double bottom_attenuation() const { return bottom_attenuation_; }  // dB per wavelength

    // A copy with the given values changed, checked as the constructor checks (InputError).
    Environment replace(const EnvironmentChanges& changes) const;

    friend bool operator==(const Environment&, const Environment&) = default;

private:
    double frequency_, source_depth_, c0_, k0_;
    std::vector<double> profile_depths_, profile_speeds_;
    double water_density_, water_attenuation_, bottom_speed_, bottom_density_, bottom_attenuation_;
};

// Reads an environment file in the program's input format (see the README). `path` is the name
// exactly as given, trailing blanks included; a name holding a NUL character is an InputError
// ("NAME: cannot open: the name contains a NUL character", the NUL shown as \0). Throws
// InputError with the program's message for the file ("FILE: line L, group G (NAME): ..."),
// including the profile that does not reach above the first depth point.
Environment read_input(const std::string& path);
// The same, and the reader's warnings of the file appended to `warnings` (remarks that begin like a
// number, and the like: "FILE: line L, group G (NAME): ..."), each a line the program prints after
// "pemarch: warning: ". They stop nothing.
Environment read_input(const std::string& path, std::vector<std::string>& warnings);

// The grid: NZ = depth_points depth points depth_step metres apart (the sea floor at NZ*DZ) and
// NR = range_steps range steps of range_step metres. The default is the program's grid,
// 240 x 1 m (240 m of water) and 4000 x 5 m (20 km).
struct Grid {
    int depth_points = 240;   // NZ >= 3
    double depth_step = 1.0;  // DZ > 0, m
    int range_steps = 4000;   // NR >= 1
    double range_step = 5.0;  // DR > 0, m

    friend bool operator==(const Grid&, const Grid&) = default;
};

// Throws ArgumentError naming the first invalid value of `grid`: fewer than 3 depth points,
// fewer than 1 range step, a step that is not finite and positive.
void check_grid(const Grid& grid);

// Bytes a Model of `grid` holds for its forward, tangent-linear and adjoint histories (an
// estimate within a few percent; about 300 MB for the default grid), counted without overflow
// for every valid grid (up to about 1e21 bytes). ArgumentError for an invalid grid (check_grid).
double model_bytes(const Grid& grid);
// Bytes a range-independent Model of `grid` made with ModelOptions::memory_limit = memory_limit
// holds: for a limit of 0, model_bytes(grid); otherwise at most the limit, counting the model's
// work storage too (its arrays of O(NR + NZ) values; a section's M profiles add 32 NZ (M - 1)
// bytes, Model::bytes() counts them). A limit at or above what the whole trajectory needs keeps the
// whole trajectory; a lower one keeps checkpoints (see ModelOptions). ArgumentError for an invalid
// grid, for a limit that is negative or not finite, and for a limit below the least a model of
// the grid can hold, naming that least in bytes.
double model_bytes(const Grid& grid, double memory_limit);

// Transmission loss, dB, depth fastest: values[(i - 1) + (n - 1)*depth_points].
struct Loss {
    int depth_points = 0;  // NZ
    int range_steps = 0;   // NR
    std::vector<double> values;

    // Depth point i = 1..NZ, range step n = 1..NR; ArgumentError outside.
    double at(int i, int n) const;
};

// Complex field envelope, depth fastest, range 0 (the starting field) included:
// values[(i - 1) + n*depth_points].
struct Field {
    int depth_points = 0;  // NZ
    int range_steps = 0;   // NR; range_steps + 1 columns
    std::vector<std::complex<double>> values;

    // Depth point i = 1..NZ, range step n = 0..NR; ArgumentError outside.
    std::complex<double> at(int i, int n) const;
};

// The most exponentials a fast boundary convolution takes (ModelOptions::boundary_terms).
inline constexpr int MAX_BOUNDARY_TERMS = 64;

// A fluid sediment below the sea floor (ModelOptions::sediment), down to the grid's last depth
// point, above the bottom half-space.
struct Sediment {
    double speed = 1600.0;        // sound speed at the floor, m/s, > 0
    double speed_gradient = 0.0;  // increase of the speed per metre below the floor, 1/s
    double density = 1.5;         // in the unit of the environment's densities, > 0
    double attenuation = 0.0;     // dB per wavelength, >= 0

    friend bool operator==(const Sediment&, const Sediment&) = default;
};

// The most terms of a split-step Padé march (ModelOptions::wide_angle).
inline constexpr int MAX_WIDE_ANGLE_TERMS = 8;

// The starting field of a model's marches (ModelOptions::start).
enum class Start {
    gaussian,  // the Gaussian beam of the source minus its surface image (the program's)
    given,     // ModelOptions::start_field, NZ complex values
    self,      // the self-starter of the march's own operator (docs/self_starter.md)
};

// Options of a model; the defaults are the exact model.
struct ModelOptions {
    std::vector<double> profile_ranges;  // r_1..r_M of a section (m); empty: range-independent
    int boundary_terms = 0;              // 0: the exact boundary convolution; M > 0: M exponentials
    double memory_limit = 0;             // bytes a model may hold; 0: no limit (whole trajectory)
    // A sea floor inside the grid: (range m, depth m) points, ranges strictly increasing, the depth
    // piecewise linear between them and constant outside; empty: the floor is the grid's last
    // point (the water down to the boundary). Each depth in [0, (NZ - 1.5) DZ): the grid's last
    // two points stay below the floor. See docs/sediment.md.
    std::vector<std::array<double, 2>> seafloor{};
    // The material between the floor and the grid's last point; none: the bottom half-space's
    // (its speed, density and attenuation, no gradient). Needs a seafloor.
    std::optional<Sediment> sediment{};
    // The range-step scheme: 0 the narrow-angle march (u_r = i K0 (X/2) u); 1 the wide-angle (1,1)
    // form (1 + X/4) u_r = i (K0/2) X u with its own nonlocal boundary; n = 2..MAX_WIDE_ANGLE_TERMS
    // the split-step Padé form of n terms, each range step n sub-steps
    // (I + beta_j X) v_j = (I + alpha_j X) v_(j-1), with the nonlocal boundary of those sub-steps.
    // See docs/wide_angle.md.
    int wide_angle = 0;
    // The starting field at range 0; with Start::given, start_field holds it: NZ complex values,
    // point i at element i - 1 (finite), which does not depend on the profile. Start::self forms
    // it of each march's profile from the march's own depth operator and half-space (a point
    // source, right near the floor too, for either scheme; its field below the floor forces the
    // nonlocal boundary), and the derivatives include its dependence on the profile. Start::self
    // takes a range-independent model with no seafloor (a memory_limit works), and a source in the
    // water (0 <= depth <= NZ DZ); losses, gradients, sensitivity and the bottom derivatives are
    // refused with it (ArgumentError).
    Start start = Start::gaussian;
    std::vector<std::complex<double>> start_field{};
};
//
// wide_angle 1: every march (loss, field, tangent, gradient, sensitivity, batches, sections,
// memory_limit, a seafloor, boundary_terms, bottom_tangent and bottom_gradient) uses the
// wide-angle step and its boundary; the derivatives are its exact tangent-linear and adjoint.
// wide_angle 2..8: loss, field, tangent, gradient, sensitivity, bottom_tangent, bottom_gradient
// and the batches (one march after another), range-independent or a section, from the Gaussian or
// a given start; the derivatives are the exact tangent-linear and adjoint of the split-step march
// (the bottom's through the matrix kernel's derivative). The model keeps the field of every step
// and the sub-steps' boundary sums (about 16 NZ (NR + 1) + 16 n^2 (NR + 1) bytes more); forming the
// kernel takes about 0.1 s (n = 2) to 2 s (n = 8) at NR = 4000, linear in NR. Start::self works
// as for the two-level schemes (range-independent, no seafloor; with the form's own amplitude). A
// seafloor, boundary_terms and memory_limit are refused (ArgumentError).
//
// seafloor: the water keeps its profile (and a section's range dependence) above the floor; the
// points below it take the sediment's. A model with a seafloor marches as a section does (of its
// one profile at range 0 when range-independent): loss, field, tangent, gradient, sensitivity
// and gradients (one adjoint march after another) with respect to the water's sound speed, whose
// points at and below the floor have a derivative of exactly zero (the interface point half its
// water share); boundary_terms works with it. bottom_tangent, bottom_gradient, losses and a
// memory_limit are refused with an ArgumentError.

//
// memory_limit: a model keeps the whole forward trajectory (about 312 bytes per grid point,
// model_bytes(grid)) unless a limit below that is given. Under a limit it keeps the loss of every
// point, the boundary values of every step and the field at uniform checkpoints: the range steps
// fall into stretches of W steps, and a derivative march (tangent, gradient, sensitivity, the
// bottom's) marches the field again over each stretch it reads from the checkpoint before it,
// into a window of W + 8 steps. W is the largest that keeps model_bytes(grid, limit) within the
// limit. The results are bit for bit those of the whole trajectory. The cost: each derivative
// call marches forward once more (one stretch at a time, 8 steps more per stretch), so a
// gradient costs about one forward march more than with the whole trajectory, whatever the limit;
// field() marches forward once more too. Batches of gradients run one march after another.

// A model of an environment on a grid: the model state and the histories of its marches (about
// 300 MB of address space on the default grid, reserved when the model is made; a family of
// histories takes memory once a march writes it).
//
// Every march takes the profile as an argument (NZ values, m/s, finite and positive) and leaves
// the model ready for the next; the environment's own profile on the grid is profile(). A model
// keeps the forward trajectory of its last forward march and skips a forward march whose profile
// is bit for bit that one's. Calls on one model are serialised; different models share nothing
// and march concurrently from different threads.
class Model {
public:
    // Throws ArgumentError for an invalid grid (see check_grid), for a grid whose histories need
    // more memory than the machine gives, for a profile whose first point is not above the
    // first depth point DZ, and for an environment and grid of which a march would form a
    // coefficient that is not finite, or a divisor whose squared modulus is zero or infinite
    // (the message names the values it is formed of and the coefficient: "grid 240 x 1e-300 m,
    // 4000 x 5 m: source frequency 150, ..., depth_step 1e-300 m and range_step 5 m make the
    // off-diagonal OFFR = i DR/(4 K0 DZ^2) not finite (inf)").
    explicit Model(const Environment& environment, const Grid& grid = Grid{});
    // A model of a range-dependent water column, a section: the sound speed is given at each depth
    // point at M = profile_ranges.size() >= 1 ranges r_1 < ... < r_M (m, finite; ArgumentError
    // otherwise), and range step n uses the profile at n*DR, linear in range between the two
    // neighbouring ranges (c_j + w (c_(j+1) - c_j), w = (r - r_j)/(r_(j+1) - r_j)) and the first
    // or last profile outside r_1..r_M. A profile or direction is then NZ x M values, depth fastest
    // (column j, the profile at r_j, at [(j - 1) NZ, j NZ)); profile() has every column the
    // environment's profile; gradient() returns NZ x M values. Operators are formed again only at
    // steps whose profile differs from the step before, and a section of one profile gives the
    // range-independent model's bits.
    Model(const Environment& environment, const Grid& grid, std::vector<double> profile_ranges);
    // A model with options (the two constructors above are this one with default options, and
    // with profile_ranges, which must then not be empty).
    //
    // boundary_terms = M > 0 selects a fast boundary convolution: the kernel's terms beyond the
    // first 32 are replaced by a sum of M damped complex exponentials a_m q_m^k (|q_m| < 1), fitted
    // to this model's kernel when the model is made, so that the boundary history costs O(M + 32)
    // per range step instead of O(n) at step n. Every march then uses this kernel, and the
    // tangent-linear and adjoint marches are the exact derivatives and transposes of that
    // forward march. It is an approximation of the exact model (see docs/fast_boundary.md for
    // its error against M); bottom_tangent and bottom_gradient are refused (ArgumentError) with
    // it. ArgumentError for M outside 0..64, or for a bottom whose kernel has no decaying fit.
    //
    // memory_limit: see ModelOptions; ArgumentError for a negative or non-finite limit, or one
    // below the least a model of the grid holds, naming it.
    Model(const Environment& environment, const Grid& grid, const ModelOptions& options);
    ~Model();
    Model(Model&&) noexcept;
    Model& operator=(Model&&) noexcept;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    const Environment& environment() const;
    const Grid& grid() const;
    std::vector<double> depths() const;                 // i*DZ, i = 1..NZ, m
    std::vector<double> ranges() const;                 // n*DR, n = 1..NR, m
    const std::vector<double>& profile() const;         // the environment's profile on the grid, m/s
    const std::vector<double>& profile_ranges() const;  // r_1..r_M of a section; empty otherwise
    // The program's warnings of the environment on this grid, found when the model was made: inputs
    // it accepts whose results mislead (a source outside the water, a grid too coarse for the
    // frequency, a reference sound speed far from the profile's, ...), each "grid NZ x DZ m, NR x DR
    // m: " and the text the program prints after "pemarch: warning: " for its input file. Empty
    // when there is nothing to say.
    const std::vector<std::string>& warnings() const;
    const ModelOptions& options() const;  // as made
    // Bytes the model holds (model_bytes(grid(), options().memory_limit)), and for a model under a
    // limit that keeps checkpoints the steps of a stretch (W) and the range steps it has marched
    // again so far; 0 and 0 for a whole trajectory.
    double bytes() const;
    int stretch_steps() const;
    long long recomputed_steps() const;

    // Forward march of `profile`: the loss of every depth point and range step.
    Loss loss(std::span<const double> profile);
    Loss loss();  // of profile()
    // Forward march of `profile`: the complex field envelope, range 0 included.
    Field field(std::span<const double> profile);
    Field field();
    // Tangent-linear march: the first-order change of the loss of `profile` along `direction`
    // (NZ values, m/s, finite), dB. Marches forward first unless the trajectory is current.
    Loss tangent(std::span<const double> direction, std::span<const double> profile);
    Loss tangent(std::span<const double> direction);
    // Adjoint march: for a seed dJ/dloss(i, n) of a real measure J (NZ*NR values, depth fastest,
    // finite), the gradient dJ/dc(i), i = 1..NZ, in units of J per m/s. Marches forward first
    // unless the trajectory is current. Linear in the seed.
    std::vector<double> gradient(std::span<const double> seed, std::span<const double> profile);
    std::vector<double> gradient(std::span<const double> seed);
    // The sensitivity kernel: for a seed as for gradient(), dJ/dc(i, n) per m/s, the gradient with
    // respect to a sound speed given independently at every depth point i and range step n (the
    // sound speed of the operators of step n), NZ x NR values depth fastest; one adjoint march.
    // Summed over the steps with the weights of a section's interpolation it is the section's
    // gradient; it is zero at steps beyond the last range the seed reaches.
    Loss sensitivity(std::span<const double> seed, std::span<const double> profile);
    Loss sensitivity(std::span<const double> seed);

    // Derivatives with respect to the bottom half-space, in the order (bottom_speed in m/s,
    // bottom_density in the unit of the water density, bottom_attenuation in dB per wavelength),
    // through every place the half-space enters the march: the bottom coefficient and the
    // boundary kernel. The two are exact transposes of each other.
    //
    // Tangent-linear march: the first-order change of the loss of `profile`, dB, along a change
    // `direction` of the three parameters (finite). Marches forward first unless the trajectory
    // is current.
    Loss bottom_tangent(const std::array<double, 3>& direction, std::span<const double> profile);
    Loss bottom_tangent(const std::array<double, 3>& direction);
    // Adjoint march: for a seed dJ/dloss as for gradient(), (dJ/dCB, dJ/dRHOB, dJ/dATTB). Costs
    // one adjoint march plus the kernel's derivative (about (NR + 1)^2 / 2 complex multiply-adds,
    // once per model) and two boundary sums over the trajectory (NR (NR + 1) multiply-adds, once
    // per forward trajectory).
    std::array<double, 3> bottom_gradient(std::span<const double> seed, std::span<const double> profile);
    std::array<double, 3> bottom_gradient(std::span<const double> seed);

    // Batches: B marches in one call, in groups of four in the lanes of a vector register. The
    // B elements lie one after another: B profiles in B x NZ values (profile b = 0..B-1 at
    // profiles[b*NZ + i - 1], depth point i), B seeds in B x NZ x NR values (seed b at
    // seeds[b*NZ*NR + (i - 1) + (n - 1)*NZ], depth fastest as for gradient). Element b of the
    // result is bit for bit what the single call gives for element b of the arguments; B = 0 gives
    // an empty result. The arguments are checked as the single calls check theirs, with messages
    // naming the element ("profiles[3] value 7 (depth point 8) is nan; sound speeds must be finite
    // and positive", "seeds[1] value 12345 is inf; it must be finite"), all before any march.
    //
    // Forward marches of the B = profiles.size()/NZ profiles (a length that is not a multiple of
    // NZ is an ArgumentError): losses(profiles)[b] == loss(profile b). They keep no history: the
    // stored trajectory stays as it was (a profile equal to its profile is marched all the same).
    std::vector<Loss> losses(std::span<const double> profiles);
    // Adjoint marches of the B seeds: gradients(seeds, profiles)[b] == gradient(seed b, profile b).
    // The elements are grouped by bit-identical profile, and each distinct profile has its own
    // forward march (none for the stored trajectory's, which goes first; the others in order of
    // first appearance), followed by the adjoint marches of its seeds four at a time on that
    // trajectory. So the lanes help when seeds share a profile; B distinct profiles cost the B
    // forward marches of the single calls. The stored trajectory is afterwards that of the last
    // profile marched. seeds.size() must be B x NZ x NR for the B profiles.
    std::vector<std::vector<double>> gradients(std::span<const double> seeds,
                                               std::span<const double> profiles);
    // Every element on profile(), B = seeds.size()/(NZ*NR) (a multiple of NZ*NR): one forward
    // march at most, then the adjoint marches in lanes.
    std::vector<std::vector<double>> gradients(std::span<const double> seeds);

    // A poll that ends marches early: every march of the model calls it from its own thread, once
    // every few range steps (and between parts of the boundary kernel's set-up), and when it
    // returns true the march stops and the call throws Interrupted. The model stays usable and
    // its later results are bit for bit those of a model never interrupted: an interrupted
    // forward march leaves no stored trajectory, so the next call marches forward again. An
    // empty function (the default) is never called. Serialised with the model's other calls.
    void set_interrupt(std::function<bool()> poll);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Impl& impl() const;
};

}  // namespace api

using namespace api;

}  // namespace pemarch
#include "pemarch/loss_at.hpp"  // the loss at points between the grid's: loss_at
#include "pemarch/section.hpp"  // profiles at ranges from a section file: Section, read_section
