// Rendering of the loss file's records: the former conversion by snprintf (copied below) against
// the program's conversion by std::to_chars, on the same 96,000 loss values (NZ x NR/10 records).
//
// BM_loss_field: fixed_field(x, 20, 15) alone, each returning its string. BM_loss_record: the
// whole depth record, the depth column and the loss field, as the loss file is written: before,
// by concatenating strings; now, appended to one reused buffer. Each reports the time per record
// ("per_record", seconds) besides the time of all 96,000.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "driver/formats.hpp"

namespace pemarch::bench {
namespace {

constexpr int REPETITIONS = 10;
constexpr int DEPTHS = 240;
constexpr std::size_t RECORDS = 96000;

// The former fixed field: "%#.*f" by snprintf, right-justified by string concatenation.
namespace printf_path {

std::string right_justified(const std::string& text, int width)
{
    const auto w = static_cast<std::size_t>(width);
    if (text.size() > w) return std::string(w, '*');
    return std::string(w - text.size(), ' ') + text;
}

std::string formatted(int decimals, double value)
{
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%#.*f", decimals, value);
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof buffer)
        return std::string(buffer, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%#.*f", decimals, value);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

std::string fixed_field(double value, int width, int decimals)
{
    if (!std::isfinite(value))
        return right_justified(std::isnan(value) ? "NaN" : value < 0 ? "-Infinity" : "Infinity", width);
    if (value == 0.0) value = 0.0;
    return right_justified(formatted(decimals, value), width);
}

}  // namespace printf_path

// Loss values in dB, uniform over 30 to 120 dB, the same on every run.
const std::vector<double>& loss_values()
{
    static const std::vector<double> values = [] {
        std::mt19937_64 rng(96000);
        std::uniform_real_distribution<double> loss(30.0, 120.0);
        std::vector<double> v(RECORDS);
        for (double& x : v) x = loss(rng);
        return v;
    }();
    return values;
}

// The depth column "     i.0  " of depth point i = 1..240, as the loss file renders it once.
std::vector<std::string> depth_column()
{
    std::vector<std::string> depth;
    for (int i = 1; i <= DEPTHS; ++i) depth.push_back(fixed_field(static_cast<double>(i), 10, 1) + "  ");
    return depth;
}

void count_records(benchmark::State& state)
{
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(RECORDS),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_loss_field_printf(benchmark::State& state)
{
    const std::vector<double>& values = loss_values();
    for (auto _ : state) {
        for (double x : values) {
            std::string text = printf_path::fixed_field(x, 20, 15);
            benchmark::DoNotOptimize(text.data());
        }
    }
    count_records(state);
}

void BM_loss_field_to_chars(benchmark::State& state)
{
    const std::vector<double>& values = loss_values();
    for (auto _ : state) {
        for (double x : values) {
            std::string text = fixed_field(x, 20, 15);
            benchmark::DoNotOptimize(text.data());
        }
    }
    count_records(state);
}

void BM_loss_record_printf(benchmark::State& state)
{
    const std::vector<double>& values = loss_values();
    const std::vector<std::string> depth = depth_column();
    for (auto _ : state) {
        for (std::size_t r = 0; r < RECORDS; ++r) {
            std::string record = depth[r % DEPTHS] + printf_path::fixed_field(values[r], 20, 15);
            benchmark::DoNotOptimize(record.data());
        }
    }
    count_records(state);
}

void BM_loss_record_to_chars(benchmark::State& state)
{
    const std::vector<double>& values = loss_values();
    const std::vector<std::string> depth = depth_column();
    std::string record;
    for (auto _ : state) {
        for (std::size_t r = 0; r < RECORDS; ++r) {
            record.assign(depth[r % DEPTHS]);
            append_fixed_field(record, values[r], 20, 15);
            benchmark::DoNotOptimize(record.data());
        }
    }
    count_records(state);
}

BENCHMARK(BM_loss_field_printf)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_loss_field_to_chars)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_loss_record_printf)->Apply(repeated<REPETITIONS>);
BENCHMARK(BM_loss_record_to_chars)->Apply(repeated<REPETITIONS>);

}  // namespace
}  // namespace pemarch::bench
