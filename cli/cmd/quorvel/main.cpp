// quorvel: build the command tree, run the command line, exit with the error's code.
#include <iostream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"

int main(int argc, char** argv) {
  quorvel::cmd::RootCmd root = quorvel::cmd::NewRootCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::cmd::Run(root, args, {std::cout, std::cerr, std::cin, 0}, core::realSystem(),
                           core::Context::background());
}
