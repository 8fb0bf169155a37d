#include "driver/usage.hpp"

#include <cstring>

#ifndef PEMARCH_DOCDIR
#define PEMARCH_DOCDIR "/usr/local/share/doc/pemarch"
#endif

namespace pemarch {

#ifndef PEMARCH_VERSION
#error "PEMARCH_VERSION is set by the build (the project version)"
#endif
const char* version() { return PEMARCH_VERSION; }

std::string usage_text()
{
    return "usage: pemarch [-h | --help | --version]\n"
           "\n"
           "Marches the field of a point source 20 km out in range with a parabolic equation and\n"
           "checks its tangent-linear and adjoint derivatives. Takes no other arguments.\n"
           "\n"
           "Reads \"input.inp\" from the current directory and writes there \"loss.out\",\n"
           "\"tangent.dat\", \"adjoint.dat\" and \"gradient.dat\" (replacing those of an earlier\n"
           "run), and the check records on standard output.\n"
           "\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "The input format, the outputs and every message: README.md in the source tree,\n"
           "installed as " PEMARCH_DOCDIR "/README.md.\n";
}

CommandLine parse_command_line(int argc, const char* const* argv)
{
    if (argc <= 1) return CommandLine::run;
    if (argc > 2) return CommandLine::invalid;
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) return CommandLine::help;
    if (std::strcmp(argv[1], "--version") == 0) return CommandLine::version;
    return CommandLine::invalid;
}

}  // namespace pemarch
