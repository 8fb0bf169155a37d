// pemarch: parabolic-equation range march with tangent-linear and adjoint derivative checks.
// Reads "input.inp" from the working directory; takes no arguments but -h/--help and --version.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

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

std::string written_files()
{
    const auto& names = pemarch::output_names();
    std::string s;
    for (std::size_t i = 0; i < names.size(); ++i)
        s += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    switch (pemarch::parse_command_line(argc, argv)) {
        case pemarch::CommandLine::run:
            break;
        case pemarch::CommandLine::help:
            std::fputs(pemarch::usage_text().c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case pemarch::CommandLine::version:
            std::printf("pemarch %s\n", pemarch::version());
            return std::fflush(stdout) == 0 ? 0 : 1;
        case pemarch::CommandLine::invalid:
            std::fprintf(stderr, "pemarch: unexpected argument \"%s\": the program takes none\n\n%s", argv[1],
                         pemarch::usage_text().c_str());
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

    try {
        pemarch::MAIN(out, progress);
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
        std::fprintf(stderr, "pemarch: wrote %s in %s\n", written_files().c_str(),
                     pemarch::working_directory_name().c_str());
    }
    return 0;
}
