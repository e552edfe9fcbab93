// The stdio transport of the MCP library: newline-delimited JSON-RPC messages, in both
// protocol eras, read by serveStdio from a file and answered into another.
//
// Properties: the run ends without error; every line written is one whole JSON-RPC response;
// no more answers come out than lines went in.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "cli/pkg/mcpserver/stdio.h"
#include "fuzz/check.h"
#include "fuzz/mcp_fixture.h"

namespace {

// A file in memory holding `data`, positioned at its start.
int memoryFile(const char* name, std::string_view data) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::string_view rest = data; !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) std::abort();
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readAll(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto server = fuzz::buildServer();
  std::string_view input = fuzz::text(data, size);
  int in = memoryFile("in", input);
  int out = memoryFile("out", "");
  // A small line limit, so that the fuzzer reaches the refusal of long lines too.
  mcpserver::StdioOptions options{.maxMessageBytes = 2048, .workers = 2, .maxInFlight = 4};
  auto run = mcpserver::serveStdio(core::Context::background(), *server, in, out, options);
  FUZZ_CHECK(run.has_value(), run ? "" : run.error().text());
  std::string written = readAll(out);
  ::close(in);
  ::close(out);

  FUZZ_CHECK(written.empty() || written.back() == '\n', written);
  std::size_t lines = std::count(input.begin(), input.end(), '\n') + 1;
  std::size_t answers = 0;
  for (std::size_t start = 0; start < written.size();) {
    std::size_t nl = written.find('\n', start);
    std::string_view line(written.data() + start, nl - start);
    FUZZ_CHECK(fuzz::isResponse(line), line);
    ++answers;
    start = nl + 1;
  }
  FUZZ_CHECK(answers <= lines, written);
  return 0;
}
