// The band of the public interface: F models, one per frequency, whose calls run on a few
// threads. Each thread takes the next frequency not yet taken, so a model is used by one thread
// at a time; the models share nothing, and a result is put in its element k by the thread that
// computed it, so the results do not depend on the number of threads or the order of the work.
#include "pemarch/band.hpp"

#include <sched.h>

#include <atomic>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "api/format_value.hpp"
#include "api/machine_memory.hpp"

namespace pemarch::api {

namespace {

using api_detail::shortest;

void check_frequencies(const std::vector<double>& f)
{
    if (f.empty()) throw ArgumentError("frequencies is empty; a band needs at least one frequency");
    for (std::size_t k = 0; k < f.size(); ++k)
        if (!std::isfinite(f[k]) || !(f[k] > 0.0))
            throw ArgumentError("frequencies[" + std::to_string(k) + "] is " + shortest(f[k]) +
                                " Hz; a frequency must be finite and positive");
}

void check_band_memory(std::size_t count, const Grid& grid)
{
    const double needed = static_cast<double>(count) * model_bytes(grid);
    const double available = api_detail::machine_bytes();
    if (needed > available)
        throw ArgumentError("a band of " + std::to_string(count) + " frequencies needs " +
                            std::to_string(count) + " models of about " +
                            std::to_string(std::llround(model_bytes(grid) / 1e6)) + " MB each, " +
                            std::to_string(std::llround(needed / 1e6)) + " MB, more than the " +
                            std::to_string(std::llround(available / 1e6)) + " MB this machine gives");
}

// seeds: F seeds of NZ x NR finite values, one after another.
void check_band_seeds(std::span<const double> seeds, std::size_t count, const Grid& grid)
{
    const std::size_t cells =
        static_cast<std::size_t>(grid.depth_points) * static_cast<std::size_t>(grid.range_steps);
    if (seeds.size() != count * cells)
        throw ArgumentError("seeds has " + std::to_string(seeds.size()) + " values; expected " +
                            std::to_string(count) + " seeds, one for each frequency, of depth points x " +
                            "range steps = " + std::to_string(grid.depth_points) + " x " +
                            std::to_string(grid.range_steps) + " = " + std::to_string(cells) + " values");
    for (std::size_t k = 0; k < seeds.size(); ++k)
        if (!std::isfinite(seeds[k]))
            throw ArgumentError("seeds[" + std::to_string(k / cells) + "] value " +
                                std::to_string(k % cells) + " is " + shortest(seeds[k]) +
                                "; it must be finite");
}

}  // namespace

int affinity_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

Band::Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid, int threads)
    : Band(environment, std::move(frequencies), grid, threads, ModelOptions{})
{
}

Band::Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid, int threads,
           std::vector<double> profile_ranges)
    : Band(environment, std::move(frequencies), grid, threads, ModelOptions{std::move(profile_ranges)})
{
}

Band::Band(const Environment& environment, std::vector<double> frequencies, const Grid& grid, int threads,
           const ModelOptions& options)
    : frequencies_(std::move(frequencies)), grid_(grid)
{
    check_frequencies(frequencies_);
    check_grid(grid_);
    if (threads < 0)
        throw ArgumentError("threads is " + std::to_string(threads) +
                            "; it must be 0 (the process's CPUs) or positive");
    check_band_memory(frequencies_.size(), grid_);
    const int cap = threads == 0 ? affinity_cpus() : threads;
    threads_ = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(cap), frequencies_.size()));
    models_.reserve(frequencies_.size());
    EnvironmentChanges change;
    for (double f : frequencies_) {
        change.frequency = f;
        models_.emplace_back(environment.replace(change), grid_, options);
    }
}

Model& Band::model(std::size_t k)
{
    if (k >= models_.size())
        throw ArgumentError("frequency " + std::to_string(k) + " is outside the band's 0.." +
                            std::to_string(models_.size() - 1));
    return models_[k];
}

template <class Task>
void Band::for_each_frequency(Task task)
{
    const std::size_t count = models_.size();
    std::vector<std::exception_ptr> failure(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k = next++; k < count; k = next++) {
            try {
                task(k);
            } catch (...) {
                failure[k] = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        for (int t = 1; t < threads_; ++t) pool.emplace_back(work);
        work();
    }  // the pool joins here
    for (const std::exception_ptr& e : failure)
        if (e) std::rethrow_exception(e);
}

std::vector<Loss> Band::loss(std::span<const double> profile)
{
    std::vector<Loss> out(size());
    for_each_frequency([&](std::size_t k) { out[k] = models_[k].loss(profile); });
    return out;
}

std::vector<Field> Band::field(std::span<const double> profile)
{
    std::vector<Field> out(size());
    for_each_frequency([&](std::size_t k) { out[k] = models_[k].field(profile); });
    return out;
}

std::vector<std::complex<double>> Band::field_at(int i, int n, std::span<const double> profile)
{
    if (i < 1 || i > grid_.depth_points || n < 0 || n > grid_.range_steps)
        throw ArgumentError("field (" + std::to_string(i) + ", " + std::to_string(n) + ") is outside (1.." +
                            std::to_string(grid_.depth_points) + ", 0.." + std::to_string(grid_.range_steps) +
                            ")");
    std::vector<std::complex<double>> out(size());
    for_each_frequency([&](std::size_t k) { out[k] = models_[k].field(profile).at(i, n); });
    return out;
}

std::vector<std::vector<double>> Band::gradient(std::span<const double> seeds,
                                                std::span<const double> profile, BandGradient mode)
{
    check_band_seeds(seeds, size(), grid_);
    const std::size_t cells =
        static_cast<std::size_t>(grid_.depth_points) * static_cast<std::size_t>(grid_.range_steps);
    std::vector<std::vector<double>> out(size());
    for_each_frequency(
        [&](std::size_t k) { out[k] = models_[k].gradient(seeds.subspan(k * cells, cells), profile); });
    if (mode == BandGradient::per_frequency) return out;
    // dJ/dc = sum_k dJ_k/dc, added in order of k.
    std::vector<double> sum = std::move(out.front());
    for (std::size_t k = 1; k < out.size(); ++k)
        for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += out[k][i];
    return {std::move(sum)};
}

std::vector<Loss> Band::loss() { return loss(profile()); }
std::vector<Field> Band::field() { return field(profile()); }
std::vector<std::complex<double>> Band::field_at(int i, int n) { return field_at(i, n, profile()); }
std::vector<std::vector<double>> Band::gradient(std::span<const double> seeds, BandGradient mode)
{
    return gradient(seeds, profile(), mode);
}

}  // namespace pemarch::api
