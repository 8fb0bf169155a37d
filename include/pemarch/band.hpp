// pemarch: a band of frequencies, one Model per frequency, marched concurrently.
//
// A Band of F frequencies f_k (Hz, k = 0..F-1, in the order given) holds F models of the same
// environment on the same grid: model k is Model(environment.replace({.frequency = f_k}), grid),
// with its own reference wavenumber K0_k = 2 pi f_k / c0, starting field and boundary kernel; the
// reference speed c0, the profile, the bottom and the grid are shared. Each band call runs the F
// single-model calls on a few threads (at most the CPUs of the process's affinity, and at most F),
// each model on one thread at a time, and gives element k bit for bit what model k's own call
// gives: every model marches alone, and nothing is summed across threads.
//
// Phase convention of the field of model k (time dependence exp(-i 2 pi f t)): the pressure of the
// march's source at depth z and range r > 0 is
//     p_k(z, r) = u_k(z, r) exp(i K0_k r) / sqrt(r),
// u_k the envelope the march advances (Field), exp(i K0_k r) its carrier, 1/sqrt(r) the
// cylindrical spreading (the loss is -20 log10|p_k| = 10 log10 r - 10 log10|u_k|^2). The starting
// field is a Gaussian of width 2/K0_k and amplitude sqrt(K0_k / 2), so u_k carries the frequency
// dependence of that source as well.
//
// Cost: F models' memory, F x model_bytes(grid) of address space (pages are taken when a march
// writes them: a forward march about a third of a model's); the constructor checks it against the
// machine's memory. A call costs the F single calls, divided among the threads.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "pemarch/pemarch.hpp"

namespace pemarch {
namespace api {

// The number of CPUs in the calling thread's affinity mask (at least 1).
int affinity_cpus();

// Whether Band::gradient returns one gradient per frequency or their sum.
enum class BandGradient { per_frequency, summed };

class Band {
public:
    // Throws ArgumentError for an empty list of frequencies, for a frequency that is not finite
    // and positive ("frequencies[3] is -1 Hz; a frequency must be finite and positive"), for an
    // invalid grid, and for F models needing more memory than the machine gives; InputError
    // (Environment::replace) and ArgumentError (Model) as the single models throw them. `threads`
    // caps the threads of a call (0: the process's affinity_cpus()).
    Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid = Grid{},
         int threads = 0);
    // A band of models of a range-dependent section (Model's section constructor): every model
    // with the same profile_ranges, profiles and gradients NZ x M values.
    Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid, int threads,
         std::vector<double> profile_ranges);
    // A band of models with options (Model's options constructor), the same for every frequency.
    Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid, int threads,
         const ModelOptions& options);

    std::size_t size() const { return models_.size(); }                      // F
    const std::vector<double>& frequencies() const { return frequencies_; }  // Hz
    const Grid& grid() const { return grid_; }
    int threads() const { return threads_; }  // threads of a call: min(cap, F)
    Model& model(std::size_t k);              // model of frequency k; ArgumentError for k >= F
    // The environment's profile on the grid (m/s), the same for every frequency.
    const std::vector<double>& profile() const { return models_.front().profile(); }
    // The ranges of a section's profiles (m); empty for range-independent models.
    const std::vector<double>& profile_ranges() const { return models_.front().profile_ranges(); }

    // Forward marches: element k is model(k).loss(profile) / model(k).field(profile).
    std::vector<Loss> loss(std::span<const double> profile);
    std::vector<Loss> loss();
    std::vector<Field> field(std::span<const double> profile);
    std::vector<Field> field();
    // The field at one grid point, depth point i = 1..NZ and range step n = 0..NR, of every
    // frequency: element k is model(k).field(profile).at(i, n). A thread holds one frequency's
    // field at a time. ArgumentError outside the grid, before any march.
    std::vector<std::complex<double>> field_at(int i, int n, std::span<const double> profile);
    std::vector<std::complex<double>> field_at(int i, int n);

    // Adjoint marches of F seeds, seed k for frequency k at seeds[k*NZ*NR + (i - 1) + (n - 1)*NZ]
    // (a real measure J = sum_k J_k; seed k is dJ_k/dloss_k). per_frequency: F gradients,
    // element k bit for bit model(k).gradient(seed k, profile). summed: one gradient dJ/dc, the F
    // per-frequency gradients added in order k = 0..F-1 (so bit for bit the same on any number of
    // threads). seeds.size() must be F x NZ x NR; every value finite.
    std::vector<std::vector<double>> gradient(std::span<const double> seeds, std::span<const double> profile,
                                              BandGradient mode);
    std::vector<std::vector<double>> gradient(std::span<const double> seeds, BandGradient mode);

private:
    std::vector<double> frequencies_;
    Grid grid_;
    int threads_ = 1;
    std::vector<Model> models_;

    // Runs task(k) for k = 0..F-1 on threads_ threads; after all have run, rethrows the exception
    // of the lowest k that threw.
    template <class Task>
    void for_each_frequency(Task task);
};

}  // namespace api
}  // namespace pemarch
