#include "cli/internal/cmd/connect.h"

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::cmd {

using client::ErrorCode;
using client::Wrap;

core::result<client::Client> newCLIClient(std::string baseURL, std::string token) {
  // Such a token cannot go into a header; the request would fail as if the network had.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return core::fail(Wrap(ErrorCode::Usage, "token contains a line break or NUL character"));
  }
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  return client::Client(std::move(baseURL), std::move(token), std::chrono::seconds(30));
}

core::result<loadedClient> loadClient(const Invocation& inv) {
  auto cfg = client::LoadConfig(inv.sys, inv.err);
  if (!cfg) return core::fail(cfg.error());
  auto c = newCLIClient(cfg->BaseURL, cfg->Token);
  if (!c) return core::fail(c.error());
  return loadedClient{std::move(*c), *cfg};
}

}  // namespace quorvel::cmd
