// quorvel: build the command tree, run the command line, exit with the error's code.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/internal/cmd/root.h"
#include "cli/pkg/core/heap.h"
#include "cli/pkg/quorvelclient/lazy_libs.h"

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

// Once the command has run and its output is flushed (Run checks that), all that is left is to
// free memory and to run the libraries' exit handlers: OpenSSL tearing down the tables it built
// when libcurl loaded it, among others. Ending the process does both better, so the program ends
// at once. Sanitizer builds end normally, so that the leak check still runs at exit.
[[noreturn]] void exitNow(int status) {
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);
#else
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}

// Before the first allocation, so that the heap's first growth already leaves the room that the
// HTTP stack's libraries fill when a command loads them (mapped then in one call).
__attribute__((constructor(101))) void leaveHeapRoomForRequests() {
  core::growHeapBy(quorvel::client::kHeapForRequests);
}

}  // namespace

int main(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  quorvel::cmd::RootCmd root = quorvel::cmd::NewRootCmd();
  std::vector<std::string> args(argv + 1, argv + argc);
  exitNow(quorvel::cmd::Run(root, args, {std::cout, std::cerr, std::cin, 0}, core::realSystem(),
                            core::Context::background()));
}
