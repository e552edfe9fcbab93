/*
 * Gathers input chunk by chunk, with Reader hiding whether a descriptor or a stream supplies it.
 * An empty chunk means the end of input to both functions. A chunk is a view into Reader's own
 * buffer, so it has to be copied before the next call.
 */
#include "cli/internal/cmd/input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli/pkg/core/syserror.h"

namespace quorvel::cmd {
namespace {

// Reads in chunks of 4 KiB from the descriptor, or from the stream without one.
class Reader {
 public:
  Reader(std::istream& in, int fd) : in_(in), fd_(fd) {}

  // The next chunk; empty at the end of input.
  core::result<std::string_view> next() {
    if (fd_ < 0) {
      in_.read(buf_, sizeof buf_);
      // A short last read also sets the fail bit, so only the bad bit counts as an error.
      if (in_.bad()) return core::fail("standard input unreadable");
      return std::string_view(buf_, static_cast<std::size_t>(in_.gcount()));
    }
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n >= 0) return std::string_view(buf_, static_cast<std::size_t>(n));
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return core::fail(core::errnoText(errno));
      // Waits without a time limit, then lets the next read report data, end or error.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
    }
  }

 private:
  std::istream& in_;
  int fd_;
  char buf_[4096];
};

}  // namespace

core::result<std::string> readInput(std::istream& in, int fd, std::size_t max) {
  Reader r(in, fd);
  std::string data;
  for (;;) {
    auto chunk = r.next();
    if (!chunk) return core::fail(chunk.error());
    if (chunk->empty()) return data;
    // Subtracting cannot wrap, as data never exceeds max; adding the sizes could.
    if (chunk->size() > max - data.size()) {
      return core::fail("more than " + std::to_string(max) + " bytes");
    }
    data += *chunk;
  }
}

core::result<std::optional<std::string>> readInputLine(std::istream& in, int fd, std::size_t max) {
  Reader r(in, fd);
  std::string line;
  for (bool any = false;; any = true) {
    auto chunk = r.next();
    if (!chunk) return core::fail(chunk.error());
    // A last line without a line feed still counts as a line.
    if (chunk->empty()) return any ? std::optional<std::string>(line) : std::nullopt;
    std::size_t end = chunk->find('\n');
    line += chunk->substr(0, end);
    if (line.size() > max) return core::fail("line longer than " + std::to_string(max) + " bytes");
    if (end != std::string_view::npos) return std::optional<std::string>(line);
  }
}

}  // namespace quorvel::cmd
