// pemarch: parabolic-equation range march with tangent-linear and adjoint derivative checks.
// pemarch [OPTIONS] [INPUT]: reads INPUT ("input.inp") and writes in the working directory or the
// output directory; -h/--help and --version alone are answered (see usage.hpp).
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "driver/directory_lock.hpp"
#include "driver/progress.hpp"
#include "driver/record_output.hpp"
#include "driver/run.hpp"
#include "driver/usage.hpp"
#include "environment/error.hpp"

namespace {

// "pemarch: " before every line of a message.
void print_message(const std::string& message)
{
    std::string::size_type begin = 0;
    for (;;) {
        const auto end = message.find('\n', begin);
        std::fprintf(stderr, "pemarch: %s\n", message.substr(begin, end - begin).c_str());
        if (end == std::string::npos) break;
        begin = end + 1;
    }
}

// "A, B and C".
std::string listed(const std::vector<std::string>& names)
{
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    const pemarch::CommandLine command = pemarch::parse_command_line(argc, argv);
    switch (command.action) {
        case pemarch::CommandLine::Action::run:
            break;
        case pemarch::CommandLine::Action::help:
            std::fputs(pemarch::usage_text(pemarch::readme_location()).c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case pemarch::CommandLine::Action::version:
            std::printf("pemarch %s\n", pemarch::version());
            return std::fflush(stdout) == 0 ? 0 : 1;
        case pemarch::CommandLine::Action::invalid:
            std::fprintf(stderr, "pemarch: %s\n\n%s", command.error.c_str(),
                         pemarch::usage_text(pemarch::readme_location()).c_str());
            return 2;
    }

    // A write past a file-size limit fails with EFBIG and is reported, rather than ending the
    // process. A closed standard output makes its writes fail, reported at the end, while the
    // output files are completed.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // The threads of the run allocate (almost) nothing: they share the one heap rather than each
    // reserving 64 MiB of address space for a heap of its own, which a memory limit would count.
    ::mallopt(M_ARENA_MAX, 1);

    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::unique_ptr<pemarch::TerminalProgress> shown;
    pemarch::NoProgress none;
    if (terminal) shown = std::make_unique<pemarch::TerminalProgress>(stderr);
    pemarch::ProgressObserver& progress = shown ? static_cast<pemarch::ProgressObserver&>(*shown) : none;
    pemarch::RecordStreambuf records(stdout, ::isatty(STDOUT_FILENO) == 1 ? shown.get() : nullptr);
    std::ostream out(&records);

    std::vector<std::string> written;
    try {
        written = pemarch::MAIN(command.options, out, progress);
        out.flush();
        if (!out || std::fflush(stdout) != 0 || std::ferror(stdout)) {
            if (shown) shown->clear();
            std::fprintf(stderr, "pemarch: standard output: write failed\n");
            return 1;
        }
    } catch (const pemarch::Error& e) {
        out.flush();
        if (shown) shown->clear();
        print_message(e.what());
        if (!e.hint().empty()) print_message(e.hint());
        return 1;
    } catch (const std::bad_alloc&) {
        // Memory beyond the model state (the input's profile, the threads' workspaces, buffers).
        out.flush();
        if (shown) shown->clear();
        print_message("cannot allocate memory for the run");
        return 1;
    } catch (const std::exception& e) {
        out.flush();
        if (shown) shown->clear();
        print_message(std::string("internal error: ") + e.what());
        return 3;
    }
    if (shown) {
        shown->clear();
        std::fprintf(stderr, "pemarch: wrote %s in %s\n", listed(written).c_str(),
                     pemarch::working_directory_name().c_str());
    }
    return 0;
}
