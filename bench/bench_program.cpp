// The whole program as a process: wall time, processor time and peak resident memory of one run
// on the test input, in a temporary directory that holds only "input.inp".
//
// Each run is checked against the recorded standard output of that input, so a timing is never
// reported for a run that went wrong.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "bench_support.hpp"

namespace pemarch::bench {
namespace {

namespace fs = std::filesystem;

constexpr int REPETITIONS = 5;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh directory holding a copy of the input; removed with the object.
struct RunDir {
    fs::path path;

    RunDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "pemarch-bench-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path = tmpl;
        fs::copy_file(PEMARCH_BENCH_INPUT, path / "input.inp");
    }
    ~RunDir()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;
};

struct ChildRun {
    bool ok = false;      // exited with status 0
    double wall_s = 0.0;  // fork to reaped, s
    rusage usage{};       // of the child alone
};

// Runs the program in `dir` with standard output to `stdout_file`. Only async-signal-safe calls
// between fork and exec; every string is built before the fork.
ChildRun run_program(const fs::path& dir, const fs::path& stdout_file)
{
    const std::string dir_s = dir.string();
    const std::string out_s = stdout_file.string();
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir_s.c_str()) != 0) _exit(126);
        const int fd = open(out_s.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(126);
        close(fd);
        execl(PEMARCH_BINARY, "pemarch", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    const pid_t reaped = wait4(pid, &status, 0, &run.usage);
    run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

void BM_program(benchmark::State& state)
{
    const RunDir dir;
    const fs::path stdout_file = dir.path / "stdout.txt";
    const fs::path recorded = fs::path(PEMARCH_BENCH_INPUT).parent_path() / "stdout.txt";
    const std::string expected = read_file(recorded);
    if (expected.empty()) {
        state.SkipWithError(("cannot read " + recorded.string()).c_str());
        return;
    }
    double peak_rss_kb = 0.0;
    double cpu_s = 0.0;
    for (auto _ : state) {
        const ChildRun run = run_program(dir.path, stdout_file);
        state.SetIterationTime(run.wall_s);
        if (!run.ok) {
            state.SkipWithError("pemarch failed");
            break;
        }
        if (read_file(stdout_file) != expected) {
            state.SkipWithError("pemarch wrote a standard output other than the recorded one");
            break;
        }
        // ru_maxrss is in kB on Linux.
        peak_rss_kb = std::max(peak_rss_kb, static_cast<double>(run.usage.ru_maxrss));
        cpu_s += seconds(run.usage.ru_utime) + seconds(run.usage.ru_stime);
    }
    state.counters["peak_rss_MiB"] = peak_rss_kb / 1024.0;
    state.counters["cpu_s"] = benchmark::Counter(cpu_s, benchmark::Counter::kAvgIterations);
}

}  // namespace

// Wall time of the child (manual time); the benchmark process itself only waits.
BENCHMARK(BM_program)->Iterations(1)->UseManualTime()->Apply(repeated<REPETITIONS, benchmark::kSecond>);

}  // namespace pemarch::bench
