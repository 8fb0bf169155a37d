/*
 * Finds the README for the running program: the installed copy first, then the source one, else a
 * plain text saying it was not found.
 */
#include <filesystem>
#include <system_error>

#include "driver/usage.hpp"

#ifndef PEMARCH_BIN_TO_DOC
#error "PEMARCH_BIN_TO_DOC is set by the build (the installed README's directory from the program's)"
#endif
#ifndef PEMARCH_BUILD_DIR
#error "PEMARCH_BUILD_DIR and PEMARCH_SOURCE_README are set by the build"
#endif

namespace pemarch {

std::string readme_location()
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path dir = program.parent_path();
        const fs::path installed = (dir / PEMARCH_BIN_TO_DOC / "README.md").lexically_normal();
        if (fs::is_regular_file(installed, ec)) return installed.string();
        const fs::path source = PEMARCH_SOURCE_README;
        // Applies only to a program in the build directory; with ec, a missing path yields false
        // instead of an exception.
        if (fs::equivalent(dir, fs::path(PEMARCH_BUILD_DIR), ec) && fs::is_regular_file(source, ec))
            return source.string();
    }
    return "README.md of pemarch's source (not found beside this program)";
}

}  // namespace pemarch
