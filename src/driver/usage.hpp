// The command line: pemarch [OPTIONS] [INPUT], or -h/--help or --version alone.
#pragma once

#include <string>

#include "driver/run_options.hpp"

namespace pemarch {

// The program's version, the project's (set by the build).
const char* version();

// The usage text: the options, what the program reads and writes, and `readme` (see
// readme_location) as where its documentation is.
std::string usage_text(const std::string& readme);

// The README of the running program: found through its own executable (/proc/self/exe), so that a
// build-tree and a relocated installed program name their own.
//   1. <the executable's directory>/<BINDIR to DOCDIR>/README.md ("../share/doc/pemarch/README.md"
//      for the default installation directories), when it exists: an installed program, wherever
//      its prefix has been moved;
//   2. else, for the program in the build tree it was built in, the README.md of the source tree
//      it was built from, when it exists;
//   3. else a description: "README.md of pemarch's source (not found beside this program)".
std::string readme_location();

// Whether the program can write NetCDF (built with the NetCDF library).
bool netcdf_available();

struct CommandLine {
    enum class Action { run, help, version, invalid };
    Action action = Action::run;
    RunOptions options;  // for a run
    std::string error;   // for an invalid command line: the message, without "pemarch: "
};

// What the arguments ask for (argv[0] excluded). Options and INPUT may come in any order; "--"
// ends the options; a long option's value may follow it or an '=' ("--grid=240,1,4000,5").
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace pemarch
