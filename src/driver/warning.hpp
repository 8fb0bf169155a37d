// Warnings: "pemarch: warning: TEXT" on standard error. The run goes on; no output changes.
#pragma once

#include <string>
#include <vector>

namespace pemarch {

void warn(const std::string& text);
void warn_all(const std::vector<std::string>& texts);

}  // namespace pemarch
