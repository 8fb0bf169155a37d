// Running the program as a child process in a directory of its own, for tests of whole runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pemarch::test {

// The program is built with the address sanitizer, whose shadow memory no address-space limit
// (RLIMIT_AS) of a test can hold: such tests are skipped.
#ifdef PEMARCH_SANITIZED
inline constexpr bool program_sanitized = true;
#else
inline constexpr bool program_sanitized = false;
#endif

struct ProgramRun {
    int exit_status = -1;  // the status passed to exit, or -1 if the process did not exit
    int signal = 0;        // the signal that ended the process, or 0
    std::string out;       // standard output, when it went to a file
    std::string err;       // standard error
};

struct RunOptions {
    // Standard output goes to this path (e.g. "/dev/full"); empty: to a file that is read back.
    std::string stdout_path;
    // RLIMIT_FSIZE for the process, with SIGXFSZ at its default action (ending the process),
    // as a shell's `ulimit -f` leaves it; 0: no limit set.
    long long file_size_limit = 0;
    // RLIMIT_AS for the process (`ulimit -v`), bytes; 0: no limit set.
    long long address_space_limit = 0;
    // The arguments after the program's name.
    std::vector<std::string> args;
    // Standard error goes to this path (e.g. a terminal); empty: to a file that is read back.
    std::string stderr_path;
    // Standard output and error go to these descriptors of the test (e.g. the writing end of a
    // pipe, a terminal), before stdout_path and stderr_path; -1: not given. A stream given so
    // is not collected.
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Runs the program on one processor (its CPU affinity), so that its marches run one after
    // another and a run lasts seconds rather than a fraction of one; false: inherited.
    bool one_processor = false;
};

// A program started and not yet waited for.
struct StartedProgram {
    pid_t pid = -1;
    std::filesystem::path streams;  // holds "stdout" and "stderr"
    RunOptions options;
};

StartedProgram start_program(const std::filesystem::path& dir, const RunOptions& options = {});
// Waits for the program to end and collects its streams. A program still running after
// `timeout_seconds` (0: no limit) is killed (SIGKILL) and reported with that signal.
ProgramRun wait_program(StartedProgram& started, double timeout_seconds = 0);
// True once the program has ended; it is not reaped, so that wait_program still collects it.
bool program_ended(const StartedProgram& started);

// Runs PEMARCH_BINARY with `dir` as working directory, options.args and standard input from
// /dev/null. Its standard output and error are kept outside `dir`, so `dir` holds only what
// the program itself creates.
ProgramRun run_program(const std::filesystem::path& dir, const RunOptions& options = {});

}  // namespace pemarch::test
