// Shared helpers for the tests: one model state per process, temporary run directories.
#pragma once

#include <filesystem>
#include <string>

#include "environment/gridmod.hpp"

namespace pemarch::test {

// The process-wide zeroed model state (about 300 MB; created on first use).
Gridmod& shared_gridmod();

// A fresh empty directory under the system temporary directory.
std::filesystem::path make_temp_dir(const std::string& tag);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace pemarch::test
