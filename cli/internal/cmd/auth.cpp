/*
 * Builds the `auth` command group and the token prompt it uses. Each subcommand is a closure that
 * runs later, against an Invocation carrying its streams, system and context. Login resolves a
 * base URL and a token, checks the pair with a Whoami request, and only then may write both to the
 * config, so a rejected token never replaces a stored one. Logout, token and status work from the
 * config alone, without calling Whoami.
 */
#include "cli/internal/cmd/auth.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include "cli/internal/cmd/config.h"
#include "cli/internal/cmd/connect.h"
#include "cli/internal/cmd/input.h"
#include "cli/internal/cmd/output.h"
#include "cli/internal/cmd/users.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/core/crypto.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/quorvelclient/url.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

using client::ErrorCode;
using client::Wrap;

// The limit handed to readInputLine for the prompted token: 1 << 20 = 1,048,576.
constexpr std::size_t kMaxTokenLine = 1 << 20;

// Echo off on a terminal for the life of the object.
class EchoOff {
 public:
  // Leaves the descriptor untouched, and active() false, when it is negative, not a character
  // device or not a terminal, so piped input is read without any mode change.
  explicit EchoOff(int fd) : fd_(fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
    if (tcgetattr(fd, &saved_) != 0) return;
    termios quiet = saved_;
    // Only ECHO is cleared, so line editing still works while typing. TCSANOW keeps input that was
    // typed or pasted before the switch.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    // Restores the saved settings only if the change took effect; otherwise saved_ may never have
    // been filled in.
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
  }
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

const char* kLoginLong =
    "Prompts for a PAT (or read from --token / QUORVEL_TOKEN) and validates it\n"
    "against /api/users/me/. Tokens are minted from the Quorvel profile UI or via\n"
    "POST /api/auth/personal-tokens/. The raw token is shown once at creation.\n"
    "\n"
    "The token is saved to the on-disk config only when read interactively, or\n"
    "when --save is passed. Tokens sourced from QUORVEL_TOKEN are validated but\n"
    "not persisted by default \u2014 useful for ephemeral skill hosts.";

// An empty string means the option was not given, and login falls back to the next source.
struct loginOpts {
  std::string baseURL;
  std::string token;
  bool save = false;
};

std::unique_ptr<Command> newAuthLoginCmd(Globals g) {
  auto c = makeCommand("login", "Validate a Personal Access Token (and optionally save it).");
  c->longHelp = kLoginLong;
  // Shared by both closures below: the parser writes into these fields and run reads them after
  // this function has returned.
  auto o = std::make_shared<loginOpts>();
  c->options = [o](CLI::App& app) {
    app.add_option("--base-url", o->baseURL, "Quorvel base URL (overrides config)")
        ->type_name("string");
    app.add_option("--token", o->token, "PAT to validate (skips prompt)")->type_name("string");
    app.add_flag("--save", o->save, "force-save the resolved token to the config file");
  };
  c->run = [g, o](Invocation& inv) -> status {
    auto cfg = client::LoadConfig(inv.sys, inv.err);
    if (!cfg) return core::fail(cfg.error());
    // Overrides the loaded value in memory only; the file changes solely through updateConfig
    // further down.
    if (!o->baseURL.empty()) cfg->BaseURL = o->baseURL;
    if (cfg->BaseURL.empty()) {
      return core::fail(Wrap(ErrorCode::Usage,
                             "no base URL configured \u2014 pass --base-url, set "
                             "QUORVEL_BASE_URL, or run `quorvel config set base_url <url>` "
                             "first"));
    }
    // The first non-empty source wins: flag, environment, prompt. Trimming comes before the test,
    // so `--token "  "` counts as absent and QUORVEL_TOKEN is tried next.
    std::string token(core::trim(o->token, core::kASCIISpace)), source = "flag";
    if (token.empty()) {
      token = core::trim(inv.sys.getenv("QUORVEL_TOKEN"), core::kASCIISpace);
      source = "env";
    }
    if (token.empty()) {
      // The prompt goes to the error stream, so standard output carries nothing but the JSON
      // result.
      auto typed = promptToken(inv.err, inv.in, inv.inFd);
      if (!typed) {
        return core::fail(client::WrapStep(ErrorCode::Usage, "read token", typed.error()));
      }
      token = *typed;
      source = "prompt";
    }
    if (token.empty()) return core::fail(Wrap(ErrorCode::Usage, "no token provided"));

    auto cl = newCLIClient(cfg->BaseURL, token);
    if (!cl) return core::fail(cl.error());
    auto me = cl->Whoami(inv.ctx);
    if (!me) return core::fail(me.error());

    bool persist = o->save || source != "env";
    if (persist) {
      std::ostream warned(nullptr);  // by the load above; the load beneath stays quiet
      // URL and token are stored in one update, so the saved token stays paired with the instance
      // that accepted it.
      auto s = updateConfig(inv.sys, warned, [&](client::Config& saved) {
        saved.BaseURL = cfg->BaseURL;
        saved.Token = token;
      });
      if (!s) return s;
    }
    // The result reports where the token came from, never the token itself.
    json out = {{"status", "ok"},
                {"base_url", client::redactURL(cfg->BaseURL)},
                {"token_source", source},
                {"persisted", persist},
                {"user", {{"id", me->ID}, {"email", me->Email}}}};
    return emit(inv.out, g->output, g->fields, out, &inv.err);
  };
  return c;
}

}  // namespace

core::result<std::string> promptToken(std::ostream& prompt, std::istream& in, int inFd) {
  prompt << "Personal Access Token: " << std::flush;
  core::result<std::optional<std::string>> line;
  {
    EchoOff echo(inFd);
    line = readInputLine(in, inFd, kMaxTokenLine);
    // With echo off the user's Enter is not shown, so the line break is written here. The block
    // then ends and restores echo before a read error is returned.
    if (echo.active()) prompt << "\n" << std::flush;
  }
  if (!line) return core::fail(line.error());
  // A read that yields no line becomes an empty token rather than an error; login then answers "no
  // token provided".
  return std::string(core::trim(line->value_or(""), core::kASCIISpace));
}

std::string tokenFingerprint(const std::string& token) {
  // Without libcrypto there is no fingerprint to show.
  auto digest = core::sha256Hex(token);
  // The first 8 hex digits, 32 bits of the SHA-256: enough to tell two tokens apart by eye without
  // showing either.
  return digest ? digest->substr(0, 8) : std::string();
}

std::unique_ptr<Command> newAuthCmd(Globals g) {
  auto c = makeCommand("auth", "Authenticate against a Quorvel instance.");
  c->add(newAuthLoginCmd(g));
  c->add(makeCommand(
      "logout", "Clear the stored token from the config file.", [g](Invocation& inv) -> status {
        // Only the token is cleared; the saved base URL stays for the next login.
        auto s = updateConfig(inv.sys, inv.err, [](client::Config& saved) { saved.Token.clear(); });
        if (!s) return s;
        return emit(inv.out, g->output, g->fields, json{{"status", "ok"}}, &inv.err);
      }));
  c->add(whoamiCmd(g, "whoami", "Show the authenticated user."));
  c->add(makeCommand("token", "Print the configured token (for piping into skill configs).",
                     [](Invocation& inv) -> status {
                       auto cfg = client::LoadConfig(inv.sys, inv.err);
                       if (!cfg) return core::fail(cfg.error());
                       if (cfg->Token.empty()) {
                         return core::fail(Wrap(ErrorCode::Auth, "no token configured"));
                       }
                       // Written raw instead of through emit, so output format and field selection
                       // don't apply and a pipe receives just the token and a line feed.
                       inv.out << cfg->Token << "\n" << std::flush;
                       return {};
                     }));
  c->add(makeCommand("status",
                     "Show whether a token is configured (with a non-secret fingerprint).",
                     [g](Invocation& inv) -> status {
                       auto cfg = client::LoadConfig(inv.sys, inv.err);
                       if (!cfg) return core::fail(cfg.error());
                       json out = {{"base_url", client::redactURL(cfg->BaseURL)},
                                   {"cli_version", QUORVEL_VERSION},
                                   {"token_set", !cfg->Token.empty()}};
                       // Without a token the key is left out altogether, while token_set is
                       // present either way.
                       if (!cfg->Token.empty())
                         out["token_fingerprint"] = tokenFingerprint(cfg->Token);
                       return emit(inv.out, g->output, g->fields, out, &inv.err);
                     }));
  c->examples = {
      {"quorvel auth login --base-url https://yourcompany.quorvel.example",
       "Prompt for a Personal Access Token, check it and save it."},
      {"quorvel auth status --output table", "Whether a token is set, by its fingerprint."},
  };
  return c;
}

}  // namespace quorvel::cmd
