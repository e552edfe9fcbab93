// Test helper: one command line run in process, its streams and exit status captured.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"

namespace quorvel::cmd {

struct Outcome {
  int code;
  std::string out, err;
};

inline Outcome runCommand(const std::vector<std::string>& args, const core::System& sys,
                          const std::string& input = "") {
  RootCmd root = NewRootCmd();
  std::ostringstream out, err;
  std::istringstream in(input);
  int code = Run(root, args, {out, err, in}, sys, core::Context::background());
  return {code, out.str(), err.str()};
}

}  // namespace quorvel::cmd
