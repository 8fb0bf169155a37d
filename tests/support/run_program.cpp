#include "support/run_program.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace pemarch::test {

namespace {

// What the child does between fork and exec, prepared before the fork.
struct ChildSetup {
    const char* dir;
    const char* out;  // a path, unless out_fd is given
    const char* err;  // a path, unless err_fd is given
    int out_fd;
    int err_fd;
    long long limit;
    long long address_limit;
    bool one_processor;
    char* const* argv;
};

// In the child between fork and exec: only async-signal-safe calls, then _exit on failure.
[[noreturn]] void exec_child(const ChildSetup& c)
{
    if (c.one_processor) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) ::_exit(126);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
    }
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = c.out_fd >= 0 ? c.out_fd : ::open(c.out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = c.err_fd >= 0 ? c.err_fd : ::open(c.err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    // The dispositions a shell gives a command it starts.
    for (const int sig : {SIGXFSZ, SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (c.limit > 0) {
        const rlimit r{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
    }
    if (c.address_limit > 0) {
        const rlimit r{static_cast<rlim_t>(c.address_limit), static_cast<rlim_t>(c.address_limit)};
        if (::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(126);
    }
    if (::chdir(c.dir) != 0) ::_exit(126);
    ::execv(PEMARCH_BINARY, c.argv);
    ::_exit(127);
}

}  // namespace

StartedProgram start_program(const std::filesystem::path& dir, const RunOptions& options)
{
    StartedProgram started;
    started.options = options;
    started.streams = make_temp_dir("streams");
    const std::string out =
        options.stdout_path.empty() ? (started.streams / "stdout").string() : options.stdout_path;
    const std::string err =
        options.stderr_path.empty() ? (started.streams / "stderr").string() : options.stderr_path;
    const std::string cwd = dir.string();
    std::vector<std::string> words{PEMARCH_BINARY};
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    const ChildSetup setup{cwd.c_str(),
                           out.c_str(),
                           err.c_str(),
                           options.stdout_fd,
                           options.stderr_fd,
                           options.file_size_limit,
                           options.address_space_limit,
                           options.one_processor,
                           argv.data()};
    started.pid = ::fork();
    if (started.pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (started.pid == 0) exec_child(setup);
    return started;
}

ProgramRun wait_program(StartedProgram& started, double timeout_seconds)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
    for (;;) {
        const pid_t r = ::waitpid(started.pid, &status, timeout_seconds > 0 ? WNOHANG : 0);
        if (r == started.pid) break;
        if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
        if (r == 0) {
            if (std::chrono::steady_clock::now() > deadline) ::kill(started.pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ProgramRun run;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (started.options.stdout_fd < 0 && started.options.stdout_path.empty())
        run.out = read_file(started.streams / "stdout");
    if (started.options.stderr_fd < 0 && started.options.stderr_path.empty())
        run.err = read_file(started.streams / "stderr");
    std::filesystem::remove_all(started.streams);
    started.pid = -1;
    return run;
}

bool program_ended(const StartedProgram& started)
{
    siginfo_t info{};
    // WNOWAIT: the child stays waitable.
    if (::waitid(P_PID, static_cast<id_t>(started.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        throw std::system_error(errno, std::generic_category(), "waitid");
    return info.si_pid == started.pid;
}

ProgramRun run_program(const std::filesystem::path& dir, const RunOptions& options)
{
    StartedProgram started = start_program(dir, options);
    return wait_program(started);
}

}  // namespace pemarch::test
