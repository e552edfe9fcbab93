// quorvel: build the command tree, run the command line, exit with the error's code.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"

namespace {

// A standard descriptor that is closed at start would be the next number the kernel hands out,
// so the first socket or file a library opens would take it and receive our replies. Each one
// that is closed is taken by /dev/null, opened in the direction that still fails like a closed
// descriptor (reading standard input, writing standard output or error: "bad file descriptor"),
// so the program reports the failure as it would have, while no other file can take the number.
void occupyClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // Descriptors below `fd` are open, so the kernel gives this very number; if /dev/null is
    // missing there is nothing better to do.
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace

int main(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  quorvel::cmd::RootCmd root = quorvel::cmd::NewRootCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::cmd::Run(root, args, {std::cout, std::cerr, std::cin, 0}, core::realSystem(),
                           core::Context::background());
}
