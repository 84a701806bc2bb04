/*
 * Runs a shell command through popen and returns everything it writes to standard output.
 */
#include "support/command.h"

#include <cstdio>

namespace dbup::testing {

std::string CommandOutput(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return out;
  }
  char buf[4096];
  // Reads until fread returns 0, at end of output or on a read error; only then does pclose wait
  // for the command and give its status.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  *status = pclose(pipe);
  return out;
}

}  // namespace dbup::testing
