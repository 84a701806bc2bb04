// Running the project's tools and the independent readers from a test.
#pragma once

#include <string>

namespace dbup::testing {

// Runs `command` through the shell and returns what it wrote to standard
// output; *status is the shell's wait status, -1 when it could not start.
// Append " 2>&1" to the command to capture its error output as well.
std::string CommandOutput(const std::string& command, int* status);

}  // namespace dbup::testing
