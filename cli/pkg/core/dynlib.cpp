#include "cli/pkg/core/dynlib.h"

#include <unistd.h>

namespace core {

void missingLibrary(const std::string& why) {
  std::string line = "quorvel: error while loading shared libraries: " + why + "\n";
  // Best effort: the process ends whether or not standard error takes the line.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(127);
}

}  // namespace core
