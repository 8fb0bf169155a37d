// The command line: the program takes no arguments; -h/--help and --version are answered.
#pragma once

#include <string>

namespace pemarch {

// The program's version, the project's (set by the build).
const char* version();

// The usage text: what the program reads and writes, and where its documentation is.
std::string usage_text();

enum class CommandLine { run, help, version, invalid };

// What the arguments ask for (argv[0] excluded).
CommandLine parse_command_line(int argc, const char* const* argv);

}  // namespace pemarch
