/*
 * Turns argv into a CommandLine and composes the usage text. A lone help or version request is
 * answered at once; otherwise the arguments are walked from left to right, filling the run's
 * options until the first one that is refused. Small lambdas share the current option's name and
 * value and report failure by setting c.error and returning false, which the end of the pass turns
 * into an invalid result. The grid's value goes through parse_grid, which follows the same
 * convention. Messages are handed back in the result, not printed here.
 */
#include "driver/usage.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "environment/group_reader.hpp"

namespace pemarch {

#ifndef PEMARCH_VERSION
#error "PEMARCH_VERSION is set by the build (the project version)"
#endif
const char* version() { return PEMARCH_VERSION; }

std::string usage_text(const std::string& readme)
{
    // Empty when NetCDF is built in, so the --netcdf line gains this suffix exactly where
    // parse_command_line would refuse the option.
    const std::string netcdf = netcdf_available() ? "" : " (not in this build)";
    return "usage: pemarch [OPTIONS] [INPUT]\n"
           "       pemarch -h | --help | --version\n"
           "\n"
           "Marches the field of a point source out in range with a parabolic equation, writes its\n"
           "transmission loss and, on the program's grid, checks its tangent-linear and adjoint\n"
           "derivatives.\n"
           "\n"
           "Reads INPUT (\"input.inp\" if not given) and writes in the current directory, or DIR,\n"
           "\"loss.out\", \"tangent.dat\", \"adjoint.dat\" and \"gradient.dat\" (replacing those of an\n"
           "earlier run), and the check records on standard output.\n"
           "\n"
           "  -o, --output-dir DIR  write the outputs in DIR, an existing directory\n"
           "  --grid NZ,DZ,NR,DR    NZ depth points DZ m apart and NR range steps of DR m\n"
           "                        (the program's grid: 240,1,4000,5); another grid writes only\n"
           "                        \"loss.out\": the checks are defined on the program's grid\n"
           "  --section FILE        the water column's profiles at ranges from the section file\n"
           "                        FILE in place of the input's profile; only \"loss.out\" is written\n"
           "  --loss-only           write \"loss.out\" alone, without the checks\n"
           "  --wide-angle[=N]      march the wide-angle (1,1) equation (1 + X/4) u_r = i (K0/2) X u,\n"
           "                        or with N = 2..8 the split-step Pade form of N terms, with its own\n"
           "                        nonlocal boundary; only \"loss.out\" is written\n"
           "  --netcdf              also write the loss, and the checks' figures, as \"loss.nc\"" +
           netcdf +
           "\n"
           "  -h, --help            print this text and exit\n"
           "  --version             print the version and exit\n"
           "\n"
           "The input format, the outputs and every message: " +
           readme + ".\n";
}

namespace {

// "--grid NZ,DZ,NR,DR": the four values, checked as a grid's values; false with `error` set.
bool parse_grid(const std::string& text, GridOption& grid, std::string& error)
{
    const std::string option = "--grid \"" + text + "\": ";
    // Starting with one empty part makes the count one more than the number of commas:
    // "240,1,4000,5" gives 4 parts, a trailing comma gives a fifth, and "240,,4000,5" still gives
    // 4, its empty DZ being left to parse_real.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == ',')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() != 4) {
        error = option + "four values NZ,DZ,NR,DR are needed, separated by commas";
        return false;
    }
    const char* names[4] = {"NZ", "DZ", "NR", "DR"};
    // Even k are the whole numbers NZ and NR, odd k the real steps DZ and DR. The first bad value
    // ends the loop, so on false `grid` may already hold the earlier values and is not to be used.
    for (int k = 0; k < 4; ++k) {
        const std::string& p = parts[static_cast<std::size_t>(k)];
        const bool whole = k % 2 == 0;
        if (whole) {
            int v = 0;
            const NumberStatus s = parse_integer(p, v);
            if (s != NumberStatus::ok) {
                error = option + names[k] + " " + quoted(p) +
                        (s == NumberStatus::out_of_range ? " is out of range for a 32-bit integer"
                                                         : " is not an integer");
                return false;
            }
            const int least = k == 0 ? 3 : 1;
            if (v < least) {
                error =
                    option + names[k] + " " + p + " is less than " + std::to_string(least) +
                    (k == 0 ? " (at least 3 depth points are needed)" : " (at least 1 range step is needed)");
                return false;
            }
            (k == 0 ? grid.depth_points : grid.range_steps) = v;
        } else {
            double v = 0.0;
            const NumberStatus s = parse_real(p, v);
            if (s != NumberStatus::ok) {
                error =
                    option + names[k] + " " + quoted(p) +
                    (s == NumberStatus::out_of_range ? " is out of range for a double" : " is not a number");
                return false;
            }
            // Written as a negation so that a NaN, for which v > 0.0 is false, is refused together
            // with zero and negative steps.
            if (!(v > 0.0)) {
                error = option + names[k] + " " + p + " m is not positive";
                return false;
            }
            (k == 1 ? grid.depth_step : grid.range_step) = v;
        }
    }
    return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv)
{
    CommandLine c;
    // The message is taken by value, so a caller may pass c.error itself: the text is copied
    // before c.error is assigned. The lambda returns a copy of c, ready to be returned by the
    // parser.
    const auto invalid = [&c](std::string message) {
        c.action = CommandLine::Action::invalid;
        c.error = std::move(message);
        return c;
    };
    // Only when nothing else is on the line. Beside other arguments the same names reach the loop,
    // which refuses them unless they are an option's value or follow "--".
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        c.action = CommandLine::Action::help;
        return c;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        c.action = CommandLine::Action::version;
        return c;
    }

    RunOptions& o = c.options;
    bool have_input = false;
    bool have_dir = false;
    bool have_section = false;
    bool options_ended = false;
    for (int k = 1; k < argc; ++k) {
        const std::string arg = argv[k];
        // An empty argument and a lone "-" count as INPUT, and so does everything after "--": with
        // "-- -x.inp" the input is "-x.inp".
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            if (have_input) return invalid("unexpected argument \"" + arg + "\": one input file is read");
            o.input = arg;
            have_input = true;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // The option's name and its value after '=' if written so.
        const std::string::size_type equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // Without an '=' the position is npos and the name is the whole argument.
        // "--grid=240,1,4000,5" gives "--grid"; "-o=out" keeps its '=', since only long options
        // are split, and ends as unknown. The first '=' splits, so "--section=a=b" has the value
        // "a=b".
        const std::string name = arg.substr(0, equals);
        const bool inline_value = equals != std::string::npos;
        // Takes the option's value: after '=', or the next argument.
        std::string value;
        const auto take_value = [&](const char* what) {
            if (inline_value) {
                value = arg.substr(equals + 1);
            } else if (k + 1 < argc) {
                // Advancing k here also moves the outer loop past the value, which would otherwise
                // be read again as INPUT or an option. It is taken as it stands, even if it begins
                // with '-'.
                value = argv[++k];
            } else {
                c.error = "option \"" + name + "\" needs " + what;
                return false;
            }
            return true;
        };
        // For switches: the option's own field doubles as the mark that it was seen, so it has to
        // be false before parsing.
        const auto flag = [&](bool& set) {
            if (inline_value) {
                c.error = "option \"" + name + "\" takes no value";
                return false;
            }
            if (set) {
                c.error = "option \"" + name + "\" is given twice";
                return false;
            }
            set = true;
            return true;
        };
        // For options that may carry a value, whose repetition is tracked apart from the value
        // itself.
        const auto once = [&](bool& given) {
            if (given) {
                c.error = "option \"" + name + "\" is given twice";
                return false;
            }
            given = true;
            return true;
        };
        bool ok = true;
        if (name == "-o" || name == "--output-dir") {
            // The order matters: a repeated option is reported before take_value can consume
            // another argument or complain that none is left.
            ok = once(have_dir) && take_value("a directory");
            if (ok && value.empty()) {
                c.error = "option \"" + name + "\": the directory name is empty";
                ok = false;
            }
            if (ok) o.output_dir = value;
        } else if (name == "--grid") {
            // A temporary is enough for once() to mark, because o.grid itself records a grid
            // already accepted, and a grid that fails ends the parsing.
            bool given = o.grid.has_value();
            ok = once(given) && take_value("a grid NZ,DZ,NR,DR");
            GridOption grid;
            if (ok) ok = parse_grid(value, grid, c.error);
            if (ok) o.grid = grid;
        } else if (name == "--section") {
            ok = once(have_section) && take_value("a section file");
            if (ok && value.empty()) {
                c.error = "option \"" + name + "\": the file name is empty";
                ok = false;
            }
            if (ok) o.section = value;
        } else if (name == "--loss-only") {
            ok = flag(o.loss_only);
        } else if (name == "--wide-angle") {
            // No value: the (1,1) form; a value: its number of terms, 1..8.
            bool given = o.wide_angle > 0;
            // A positive wide_angle serves as the mark of an earlier --wide-angle, since each
            // accepted form stores 1 to 8.
            ok = once(given);
            // The value counts only after '=', so take_value is not used: in "--wide-angle 4" the
            // form is 1 and "4" becomes INPUT.
            if (ok && !inline_value) o.wide_angle = 1;
            if (ok && inline_value) {
                value = arg.substr(equals + 1);
                // Exactly one character is allowed, so "", "0", "9", "10" and "+4" are all
                // refused, and the digit's value is simply its distance from '0'.
                const bool digit = value.size() == 1 && value[0] >= '1' && value[0] <= '8';
                if (!digit) {
                    c.error = "option \"" + name + "\": \"" + value + "\" is not a number of terms 1..8";
                    ok = false;
                } else {
                    o.wide_angle = value[0] - '0';
                }
            }
        } else if (name == "--netcdf") {
            ok = flag(o.netcdf);
            // Refused while parsing, so that the missing library is reported before a run is asked
            // for.
            if (ok && !netcdf_available()) {
                c.error =
                    "--netcdf: this pemarch was built without the NetCDF library (libnetcdf; on Debian the "
                    "package libnetcdf-dev), so it cannot write \"loss.nc\"; build it where the library is "
                    "installed";
                ok = false;
            }
        } else if (name == "-h" || name == "--help" || name == "--version") {
            return invalid("option \"" + name + "\" stands alone: it takes no other arguments");
        } else {
            return invalid("unknown option \"" + arg + "\"");
        }
        // Each branch that failed has left its message in c.error; this sets the action to match
        // and drops the remaining arguments.
        if (!ok) return invalid(c.error);
    }
    return c;
}

}  // namespace pemarch
