#include "cli/pkg/quorvelclient/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/pkg/jsonc/jsonc.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::client {
namespace {

namespace fs = std::filesystem;

// "op path: reason" from errno, in the lower case our messages use.
core::error sysError(const std::string& op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
  return core::error(op + " " + path + ": " + reason);
}

// The whole file, or nothing when it does not exist.
core::result<std::optional<std::string>> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail(sysError("open", path, errno));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(sysError("read", path, err));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(data));
}

void warnIfShared(const std::string& path, std::ostream& warnings) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return;
  char mode[16];
  std::snprintf(mode, sizeof mode, "%#o", static_cast<unsigned>(st.st_mode & 0777));
  warnings << "warning: " << path << " has permissions " << mode
           << "; tokens are sensitive — chmod 600\n";
}

std::optional<core::error> decodeConfig(const nlohmann::json& v, Config& cfg) {
  if (auto e = expectObject(v)) return e;
  if (auto e = decodeMember(v, "base_url", cfg.BaseURL)) return e;
  return decodeMember(v, "token", cfg.Token);
}

// Reads the file at `path` into `cfg`; a missing file leaves `cfg` as it is.
std::optional<core::error> loadFile(const std::string& path, Config& cfg) {
  auto text = readFile(path);
  if (!text) return Wrap(CodeGeneric, "read " + path, text.error());
  if (!*text) return std::nullopt;
  auto plain = jsonc::standardize(**text);
  if (!plain) return Wrap(CodeGeneric, "parse " + path, plain.error());
  auto parsed = parseJSON(*plain);
  if (!parsed) return Wrap(CodeGeneric, "parse " + path, parsed.error());
  if (auto e = decodeConfig(*parsed, cfg)) return Wrap(CodeGeneric, "decode " + path, *e);
  return std::nullopt;
}

// Creates `dir` and its missing parents with mode 0700; existing directories keep theirs.
std::optional<core::error> makeDirs(const fs::path& dir) {
  fs::path sofar;
  for (const fs::path& part : dir) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return sysError("mkdir", sofar.string(), errno);
    struct stat st {};
    if (::stat(sofar.c_str(), &st) != 0) return sysError("stat", sofar.string(), errno);
    if (!S_ISDIR(st.st_mode)) return sysError("mkdir", sofar.string(), ENOTDIR);
  }
  return std::nullopt;
}

std::string encodeConfig(const Config& cfg) {
  std::string out = "{\n  \"base_url\": ";
  textfmt::appendJSONString(out, cfg.BaseURL, false);
  out += ",\n  \"token\": ";
  textfmt::appendJSONString(out, cfg.Token, false);
  out += "\n}";
  return out;
}

// Writes `data` to `path`, created or truncated, owner-only, and flushed to disk so that the
// rename that follows never exposes an empty file after a crash. Removes it on failure.
std::optional<core::error> writePrivate(const std::string& path, const std::string& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sysError("open", path, errno);
  auto failed = [&](const char* op) {
    int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return sysError(op, path, err);
  };
  // An existing temporary file keeps its old mode through O_TRUNC; owner-only it must be.
  if (::fchmod(fd, 0600) != 0) return failed("chmod");
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(path.c_str());
    return sysError("close", path, err);
  }
  return std::nullopt;
}

}  // namespace

core::result<std::string> ConfigPath(const core::System& sys) {
  fs::path dir;
  if (std::string xdg = sys.getenv("XDG_CONFIG_HOME"); !xdg.empty()) {
    dir = fs::path(xdg) / "quorvel";
  } else {
    auto home = sys.home();
    if (!home) return core::fail(home.error());
    dir = fs::path(*home) / ".config" / "quorvel";
  }
  return (dir / "config.jsonc").lexically_normal().string();
}

core::result<Config> LoadConfig(const core::System& sys, std::ostream& warnings) {
  Config cfg;
  if (auto path = ConfigPath(sys)) {
    warnIfShared(*path, warnings);
    if (auto e = loadFile(*path, cfg)) return core::fail(*e);
  }
  if (std::string v = sys.getenv("QUORVEL_BASE_URL"); !v.empty()) cfg.BaseURL = v;
  if (std::string v = sys.getenv("QUORVEL_TOKEN"); !v.empty()) cfg.Token = v;
  return cfg;
}

core::result<Config> LoadConfig() { return LoadConfig(core::realSystem(), std::cerr); }

std::optional<core::error> SaveConfig(const Config& cfg, const core::System& sys) {
  auto path = ConfigPath(sys);
  if (!path) return Wrap(CodeGeneric, "resolve config path", path.error());
  if (auto e = makeDirs(fs::path(*path).parent_path())) {
    return Wrap(CodeGeneric, "create config dir", *e);
  }
  const std::string tmp = *path + ".tmp";
  if (auto e = writePrivate(tmp, encodeConfig(cfg))) return Wrap(CodeGeneric, "write config", *e);
  if (::rename(tmp.c_str(), path->c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", tmp + " " + *path, err);
  }
  return std::nullopt;
}

std::optional<core::error> SaveConfig(const Config& cfg) {
  return SaveConfig(cfg, core::realSystem());
}

}  // namespace quorvel::client
