#include "support/run_program.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace pemarch::test {

namespace {

// In the child between fork and exec: only async-signal-safe calls, then _exit on failure.
[[noreturn]] void exec_child(const char* dir, const char* out, const char* err, long long limit)
{
    const int in_fd = ::open("/dev/null", O_RDONLY);
    const int out_fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
    if (::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    if (limit > 0) {
        const rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(126);
    }
    if (::chdir(dir) != 0) ::_exit(126);
    ::execl(PEMARCH_BINARY, PEMARCH_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
}

}  // namespace

ProgramRun run_program(const std::filesystem::path& dir, const RunOptions& options)
{
    const std::filesystem::path streams = make_temp_dir("streams");
    const std::string out = options.stdout_path.empty() ? (streams / "stdout").string() : options.stdout_path;
    const std::string err = (streams / "stderr").string();
    const std::string cwd = dir.string();

    const pid_t pid = ::fork();
    if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid == 0) exec_child(cwd.c_str(), out.c_str(), err.c_str(), options.file_size_limit);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");

    ProgramRun run;
    if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (options.stdout_path.empty()) run.out = read_file(out);
    run.err = read_file(err);
    std::filesystem::remove_all(streams);
    return run;
}

std::string read_gzip_file(const std::filesystem::path& path)
{
    const std::string command = "gzip -dc '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    return text;
}

}  // namespace pemarch::test
