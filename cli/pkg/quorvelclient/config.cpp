#include "cli/pkg/quorvelclient/config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <utility>

#include "cli/pkg/core/syserror.h"
#include "cli/pkg/jsonc/jsonc.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/json.h"

namespace quorvel::client {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxConfigBytes = 1 << 20;

using core::errnoText;
using core::sysError;

// An Error of code 1 whose message names the step, with the cause shown beside it.
core::error stepError(const std::string& step, const core::error& cause) {
  return WrapStep(ErrorCode::Generic, step, cause);
}

// Closes the descriptor when it goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.release()) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The whole file, or nothing when it does not exist. Errors carry the bare reason. Opening
// does not wait (a FIFO without a writer would), only a regular file is read, and reading stops
// one byte past the limit, so a file that grows or lies about its size cannot hold us.
core::result<std::optional<std::string>> readFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core::fail(errnoText(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return core::fail(errnoText(errno));
  if (!S_ISREG(st.st_mode)) return core::fail("not a regular file");
  const std::string tooLarge = "larger than 1 MiB";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxConfigBytes) return core::fail(tooLarge);
  std::string data;
  char buf[8192];
  while (data.size() <= kMaxConfigBytes) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errnoText(errno));
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (data.size() > kMaxConfigBytes) return core::fail(tooLarge);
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

core::result<void> decodeConfig(const nlohmann::json& v, Config& cfg) {
  if (auto e = expectObject(v); !e) return e;
  if (auto e = decodeMember(v, "base_url", cfg.BaseURL); !e) return e;
  return decodeMember(v, "token", cfg.Token);
}

// Reads the file at `path` into `cfg`; a missing file leaves `cfg` as it is.
core::result<void> loadFile(const std::string& path, Config& cfg) {
  auto text = readFile(path);
  if (!text) return core::fail(stepError("read " + path, text.error()));
  if (!*text) return {};
  auto parsed = ParseConfig(**text, path);
  if (!parsed) return core::fail(parsed.error());
  cfg = *parsed;
  return {};
}

// Creates `dir` and its missing parents with mode 0700; existing directories keep theirs.
core::result<void> makeDirs(const fs::path& dir) {
  fs::path sofar;
  for (const fs::path& part : dir) {
    sofar /= part;
    if (::mkdir(sofar.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return core::fail(sysError("mkdir", sofar.string(), errno));
    struct stat st {};
    if (::stat(sofar.c_str(), &st) != 0) return core::fail(sysError("stat", sofar.string(), errno));
    if (!S_ISDIR(st.st_mode)) return core::fail(sysError("mkdir", sofar.string(), ENOTDIR));
  }
  return {};
}

// Writes all of `data` to `fd`.
core::result<void> writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail(sysError("write", path, errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces `path` with `data` in one step: a temporary file of its own in the same directory,
// owner-only, written whole and flushed to disk (so that a crash after the rename never leaves
// an empty file), then renamed over `path`. The temporary file is removed on every failure.
// Failures before the rename are "write config" Errors; a failed rename is the plain error.
core::result<void> replaceFile(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp.XXXXXX";
  FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return core::fail(stepError("write config", sysError("create", tmp, errno)));
  auto failed = [&](const core::error& e) {
    ::unlink(tmp.c_str());
    return core::fail(stepError("write config", e));
  };
  // mkostemp's mode passes through the umask; the file must end up exactly 0600.
  if (::fchmod(fd.get(), 0600) != 0) return failed(sysError("chmod", tmp, errno));
  if (auto e = writeAll(fd.get(), data, tmp); !e) return failed(e.error());
  if (::fsync(fd.get()) != 0) return failed(sysError("sync", tmp, errno));
  if (::close(fd.release()) != 0) return failed(sysError("close", tmp, errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return core::fail(sysError("rename", tmp + " " + path, err));
  }
  return {};
}

// The exclusive lock on `path`.lock, held while the returned descriptor lives. The lock file
// stays in place: were it removed, a waiter could end up holding the lock of a file that
// newcomers no longer see.
core::result<FileDescriptor> lockConfig(const std::string& path) {
  const std::string lockPath = path + ".lock";
  FileDescriptor fd(
      ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (fd.get() < 0) return core::fail(stepError("lock config", sysError("open", lockPath, errno)));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return core::fail(stepError("lock config", sysError("lock", lockPath, errno)));
    }
  }
  return fd;
}

struct lockedConfig {
  std::string path;
  FileDescriptor lock;
};

// The file's path with its directory in place and the lock taken.
core::result<lockedConfig> lockForSave(const core::System& sys) {
  auto path = ConfigPath(sys);
  if (!path) return core::fail(stepError("resolve config path", path.error()));
  if (auto e = makeDirs(fs::path(*path).parent_path()); !e) {
    return core::fail(stepError("create config dir", e.error()));
  }
  auto lock = lockConfig(*path);
  if (!lock) return core::fail(lock.error());
  return lockedConfig{*path, std::move(*lock)};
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

core::result<Config> ParseConfig(std::string_view text, const std::string& path) {
  auto plain = jsonc::standardize(text);
  if (!plain) return core::fail(Wrap(ErrorCode::Generic, "parse " + path, plain.error()));
  auto parsed = parseJSON(*plain);
  if (!parsed) return core::fail(Wrap(ErrorCode::Generic, "parse " + path, parsed.error()));
  Config cfg;
  if (auto e = decodeConfig(*parsed, cfg); !e) {
    return core::fail(Wrap(ErrorCode::Generic, "decode " + path, e.error()));
  }
  return cfg;
}

std::string EncodeConfig(const Config& cfg) {
  std::string out = "{\n  \"base_url\": ";
  textfmt::appendJSONString(out, cfg.BaseURL, false);
  out += ",\n  \"token\": ";
  textfmt::appendJSONString(out, cfg.Token, false);
  out += "\n}";
  return out;
}

core::result<Config> LoadConfig(const core::System& sys, std::ostream& warnings) {
  Config cfg;
  if (auto path = ConfigPath(sys)) {
    warnIfShared(*path, warnings);
    if (auto e = loadFile(*path, cfg); !e) return core::fail(e.error());
  }
  if (std::string v = sys.getenv("QUORVEL_BASE_URL"); !v.empty()) cfg.BaseURL = v;
  if (std::string v = sys.getenv("QUORVEL_TOKEN"); !v.empty()) cfg.Token = v;
  return cfg;
}

core::result<Config> LoadConfig() { return LoadConfig(core::realSystem(), std::cerr); }

core::result<void> SaveConfig(const Config& cfg, const core::System& sys) {
  auto locked = lockForSave(sys);
  if (!locked) return core::fail(locked.error());
  return replaceFile(locked->path, EncodeConfig(cfg));
}

core::result<void> UpdateConfig(const core::System& sys, std::ostream& warnings,
                                const std::function<void(Config&)>& change) {
  auto locked = lockForSave(sys);
  if (!locked) return core::fail(locked.error());
  auto cfg = LoadConfig(sys, warnings);
  if (!cfg) return core::fail(cfg.error());
  change(*cfg);
  return replaceFile(locked->path, EncodeConfig(*cfg));
}

core::result<void> SaveConfig(const Config& cfg) { return SaveConfig(cfg, core::realSystem()); }

}  // namespace quorvel::client
