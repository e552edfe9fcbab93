// The configuration file: JSON with comments and trailing commas, then the member rules.
//
// Properties: standardize keeps the length and every line break of its input and leaves
// standard JSON as it is; a configuration that reads is written back as text that reads as the
// same configuration.
#include <nlohmann/json.hpp>

#include "cli/pkg/jsonc/jsonc.h"
#include "cli/pkg/quorvelclient/config.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view s = fuzz::text(data, size);

  if (auto plain = jsonc::standardize(s)) {
    FUZZ_CHECK(plain->size() == s.size(), s);
    for (std::size_t i = 0; i < s.size(); ++i) {
      FUZZ_CHECK((s[i] == '\n') == ((*plain)[i] == '\n'), s);
    }
    // nlohmann takes a NUL byte for the end of the text, so only text without one is known to
    // be standard JSON when it accepts it.
    if (s.find('\0') == std::string_view::npos && nlohmann::json::accept(s)) {
      FUZZ_CHECK(*plain == s, s);
    }
  }

  auto cfg = quorvel::client::ParseConfig(s, "config.jsonc");
  if (!cfg) return 0;
  std::string written = quorvel::client::EncodeConfig(*cfg);
  auto again = quorvel::client::ParseConfig(written, "config.jsonc");
  FUZZ_CHECK(again && *again == *cfg, written);
  return 0;
}
