// `dbup update --dry-run`: what a run would do, without changing any file.
// It finds the directories and the version with the library's own routines,
// without creating the work folders.
#pragma once

#include <string>

namespace dbup::tool {

// Prints the version, the starting level and every step from that level
// with its tables and whether its test finds work. Exit code 0, or 1 when
// the directories or the version cannot be found.
int PlanUpdate(const std::string* version);

}  // namespace dbup::tool
