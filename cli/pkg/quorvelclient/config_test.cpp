/*
 * Checks how the config file is located, read, merged with the environment and saved, using real
 * files under a temporary home directory made for each test. The fixture points a FakeSystem at
 * that directory; a test changes its variables or writes the file by hand, calls the load, save or
 * update function with it, and then examines the result, the warnings, and the file's text, mode
 * and neighbours. Some tests alter the umask, a resource limit or a signal's handling for the
 * whole process and must restore them before an assertion can end the test.
 */
#include "cli/pkg/quorvelclient/config.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::client {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// A temporary home directory and a FakeSystem pointing at it.
class ConfigTest : public ::testing::Test {
 protected:
  // home sits one level below root_, so a test can put files outside the home directory and
  // TearDown still removes them. mkdtemp writes the chosen name over the X's, so the template is a
  // writable array, copied afterwards.
  void SetUp() override {
    char tmpl[] = "/tmp/quorvel-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sys_.homeDir = root_ / "home";
    fs::create_directory(sys_.homeDir);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path defaultPath() const { return fs::path(sys_.homeDir) / ".config/quorvel/config.jsonc"; }

  // Opening the file truncates it but keeps an existing file's mode, so the mode is set on each
  // call, which also makes it independent of the umask.
  void writeConfig(const std::string& text, fs::perms mode = fs::perms(0600)) {
    fs::create_directories(defaultPath().parent_path());
    std::ofstream(defaultPath()) << text;
    fs::permissions(defaultPath(), mode);
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Save tests compare this whole set because a leftover temporary file has a random suffix and
  // cannot be looked up by name.
  static std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path root_;
  core::FakeSystem sys_;
  std::ostringstream warnings_;
};

TEST_F(ConfigTest, PathFollowsXDGThenHome) {
  sys_.env["XDG_CONFIG_HOME"] = "/xdg/dir/";
  EXPECT_EQ(ConfigPath(sys_).value(), "/xdg/dir/quorvel/config.jsonc");
  // An empty variable counts as unset.
  sys_.env["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(ConfigPath(sys_).value(), defaultPath().string());

  sys_.homeDir.clear();
  auto none = ConfigPath(sys_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(firstError(none.error()), nullptr);  // the system's own error, unchanged
  EXPECT_EQ(none.error().text(), "$HOME is not defined");
}

TEST_F(ConfigTest, LoadsCommentsTrailingCommasAndLooseNames) {
  // The member name matches despite its capitals, the unknown member is skipped, and the comma
  // before the closing brace is allowed.
  writeConfig(R"({
    // the instance
    "BASE_URL": "https://q.example", /* the token */ "token": "t1",
    "other": {"ignored": [1, 2]},
  })");
  auto cfg = LoadConfig(sys_, warnings_);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(*cfg, (Config{"https://q.example", "t1"}));
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(ConfigTest, NullsLeaveFieldsEmptyAndTheEnvironmentWinsPerField) {
  writeConfig(R"({"base_url": "A", "token": null})");
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"A", ""}));

  writeConfig(R"({"base_url": "A", "token": "T"})");
  sys_.env["QUORVEL_BASE_URL"] = "B";
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"B", "T"}));
  sys_.env["QUORVEL_TOKEN"] = " U ";  // taken as it is
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"B", " U "}));
}

TEST_F(ConfigTest, MissingFileOrHomeGivesTheEnvironment) {
  sys_.env["QUORVEL_TOKEN"] = "T";
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"", "T"}));
  // Without a home directory there is no path to read, and LoadConfig goes on without the file;
  // SaveConfig fails in the same situation.
  sys_.homeDir.clear();
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"", "T"}));
  EXPECT_EQ(warnings_.str(), "");
}

TEST_F(ConfigTest, WarnsOnceAboutPermissionsBeyondTheOwner) {
  struct Case {
    unsigned mode;
    std::string warning;
  };
  const std::string path = defaultPath().string();
  // One bit within 077 is enough for the warning: 0601 & 077 is 01, while 0400 & 077 is 0. The
  // 0400 case has to come last, since writeConfig reopens the same file and an ordinary user could
  // not write to it after that.
  const Case cases[] = {
      {0644, "warning: " + path + " has permissions 0644; tokens are sensitive — chmod 600\n"},
      {0601, "warning: " + path + " has permissions 0601; tokens are sensitive — chmod 600\n"},
      {0600, ""},
      {0400, ""},
  };
  for (const Case& c : cases) {
    writeConfig(R"({"token": "T"})", fs::perms(c.mode));
    std::ostringstream warnings;
    auto cfg = LoadConfig(sys_, warnings);
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->Token, "T");
    EXPECT_EQ(warnings.str(), c.warning) << std::oct << c.mode;
  }
}

TEST_F(ConfigTest, WarnsEvenWhenTheFileThenFailsToParse) {
  // The permissions are checked before the file is read, so a broken file still yields the
  // warning.
  writeConfig("{", fs::perms(0640));
  EXPECT_FALSE(LoadConfig(sys_, warnings_).has_value());
  EXPECT_NE(warnings_.str().find("has permissions 0640"), std::string::npos);
}

TEST_F(ConfigTest, FailuresAreCodeOneErrorsNamingTheStep) {
  const std::string path = defaultPath().string();
  struct Case {
    std::string content;
    std::string want;
  };
  // Text that is not JSON fails at parse, a value of the wrong type at decode. An empty file is a
  // parse error, unlike a missing one, which leaves the Config empty.
  const Case cases[] = {
      {"{\"token\": \"T\" /* open", "[error] parse " + path},
      {"{\"token\": \"open", "[error] parse " + path},
      {"{\"token\": }", "[error] parse " + path},
      {"", "[error] parse " + path},
      {"[1, 2]", "[error] decode " + path},
      {"{\"token\": 5}", "[error] decode " + path},
      {"{\"base_url\": {\"a\": 1}}", "[error] decode " + path},
  };
  for (const Case& c : cases) {
    writeConfig(c.content);
    auto cfg = LoadConfig(sys_, warnings_);
    ASSERT_FALSE(cfg.has_value()) << c.content;
    EXPECT_EQ(cfg.error().text(), c.want) << c.content;
    ASSERT_NE(firstError(cfg.error()), nullptr);
    EXPECT_EQ(firstError(cfg.error())->Code, ErrorCode::Generic);
    EXPECT_NE(cfg.error().unwrap(), nullptr) << "the cause stays attached";
  }
}

// Only a regular file of at most 1 MiB is read; anything else fails at once, naming the cause,
// instead of blocking (a FIFO without a writer) or reading without end (/dev/zero).
TEST_F(ConfigTest, RefusesWhatIsNotASmallRegularFile) {
  const std::string path = defaultPath().string();
  fs::create_directories(defaultPath().parent_path());
  auto place = [&](const std::function<void()>& make) {
    // Clears what the case before left. A link is removed itself, not its target; were it kept,
    // the next ofstream would write through it into /dev/zero.
    fs::remove_all(defaultPath());
    make();
  };
  auto padded = [](std::size_t size) {  // a valid file of exactly `size` bytes
    // The text is 14 bytes, so 1 MiB takes 1,048,562 spaces, which JSON allows after the value. A
    // size below 14 would wrap around in the subtraction.
    std::string text = R"({"token": "T"})";
    return text + std::string(size - text.size(), ' ');
  };
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string want;  // empty: loads with token T
  };
  // The two sizes sit on either side of the limit: 1,048,576 bytes load, one more is refused. The
  // two links show that a link is judged by its target.
  const Case cases[] = {
      {"directory", [&] { fs::create_directory(defaultPath()); }, "not a regular file"},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", defaultPath()); },
       "not a regular file"},
      {"1 MiB", [&] { std::ofstream(defaultPath()) << padded(1 << 20); }, ""},
      {"1 MiB and a byte", [&] { std::ofstream(defaultPath()) << padded((1 << 20) + 1); },
       "larger than 1 MiB"},
      {"link to a regular file",
       [&] {
         std::ofstream(root_ / "elsewhere.jsonc") << R"({"token": "T"})";
         fs::create_symlink(root_ / "elsewhere.jsonc", defaultPath());
       },
       ""},
  };
  for (const Case& c : cases) {
    place(c.make);
    auto cfg = LoadConfig(sys_, warnings_);
    if (c.want.empty()) {
      ASSERT_TRUE(cfg.has_value()) << c.name << ": " << cfg.error().text();
      EXPECT_EQ(cfg->Token, "T") << c.name;
      continue;
    }
    ASSERT_FALSE(cfg.has_value()) << c.name;
    EXPECT_EQ(cfg.error().text(), "[error] read " + path) << c.name;
    ASSERT_NE(firstError(cfg.error()), nullptr);
    EXPECT_EQ(firstError(cfg.error())->Code, ErrorCode::Generic);
    EXPECT_EQ(shownCause(*firstError(cfg.error())), c.want) << c.name;
  }
}

TEST_F(ConfigTest, NullTopLevelLoadsAsEmpty) {
  // A top-level null is taken as an object without members, once the comment is stripped.
  writeConfig("null // nothing yet");
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), Config{});
}

TEST_F(ConfigTest, SaveWritesPrivateFileInPrivateDirectory) {
  ASSERT_TRUE(SaveConfig(Config{"https://q.example", "tok\"en"}, sys_));
  EXPECT_EQ(mode(defaultPath().parent_path()), 0700u);
  EXPECT_EQ(mode(defaultPath().parent_path().parent_path()), 0700u);  // .config was missing too
  EXPECT_EQ(mode(defaultPath()), 0600u);
  EXPECT_EQ(slurp(defaultPath()),
            "{\n  \"base_url\": \"https://q.example\",\n  \"token\": \"tok\\\"en\"\n}");
  EXPECT_FALSE(fs::exists(defaultPath().string() + ".tmp"));
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"https://q.example", "tok\"en"}));

  ASSERT_TRUE(SaveConfig(Config{}, sys_));
  EXPECT_EQ(slurp(defaultPath()), "{\n  \"base_url\": \"\",\n  \"token\": \"\"\n}");
}

TEST_F(ConfigTest, SaveReplacesCommentsAndKeepsExistingDirectoryModes) {
  writeConfig("// hand-edited\n{\"token\": \"old\", \"extra\": 1}", fs::perms(0644));
  fs::permissions(defaultPath().parent_path(), fs::perms(0755));
  // Under this umask a file created as 0600 gets 0600 & ~0277 = 0400, so it ends as 0600 only if
  // the mode is set after creation. The old umask is put back before the assertion, which would
  // leave the test early on failure.
  const mode_t umask = ::umask(0277);  // the new file is 0600 whatever the umask
  auto saved = SaveConfig(Config{"", "new"}, sys_);
  ::umask(umask);
  ASSERT_TRUE(saved);
  // The file is written from Config alone, so the comment and the extra member are gone.
  EXPECT_EQ(slurp(defaultPath()), "{\n  \"base_url\": \"\",\n  \"token\": \"new\"\n}");
  EXPECT_EQ(mode(defaultPath()), 0600u);
  EXPECT_EQ(mode(defaultPath().parent_path()), 0755u);
  EXPECT_EQ(entries(defaultPath().parent_path()),
            (std::set<std::string>{"config.jsonc", "config.jsonc.lock"}));
}

TEST_F(ConfigTest, SaveFailuresNameTheStepAndTheCause) {
  core::FakeSystem noHome;
  auto resolve = SaveConfig(Config{}, noHome);
  ASSERT_FALSE(resolve);
  EXPECT_EQ(resolve.error().text(), "[error] resolve config path");
  EXPECT_EQ(shownCause(*firstError(resolve.error())), "$HOME is not defined");

  const fs::path dotConfig = fs::path(sys_.homeDir) / ".config";
  // mkdir reports that .config exists; makeDirs then sees that it is no directory and reports
  // ENOTDIR itself.
  std::ofstream(dotConfig) << "a file, not a directory";
  auto mkdir = SaveConfig(Config{}, sys_);
  ASSERT_FALSE(mkdir);
  EXPECT_EQ(mkdir.error().text(), "[error] create config dir");
  EXPECT_EQ(shownCause(*firstError(mkdir.error())),
            "mkdir " + dotConfig.string() + ": not a directory");
  fs::remove(dotConfig);

  fs::create_directories(defaultPath() / "occupied");  // the rename cannot replace a directory
  auto rename = SaveConfig(Config{}, sys_);
  ASSERT_FALSE(rename);
  EXPECT_EQ(firstError(rename.error()), nullptr);
  const std::string tmp = defaultPath().string() + ".tmp.";
  EXPECT_THAT(rename.error().text(), StartsWith("rename " + tmp));
  EXPECT_THAT(rename.error().text(), HasSubstr(" " + defaultPath().string() + ": is a directory"));
  // config.jsonc is the directory made above; the temporary file must be gone although the rename
  // failed.
  EXPECT_EQ(entries(defaultPath().parent_path()),
            (std::set<std::string>{"config.jsonc", "config.jsonc.lock"}));
}

// A write that the system refuses (here the file size limit; a full disk alike) names its
// cause, removes the temporary file and leaves the old file as it was.
TEST_F(ConfigTest, AFailedWriteNamesItsCauseAndKeepsTheOldFile) {
  writeConfig(R"({"token": "old"})");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered, so that an unprivileged process can raise it again.
  rlimit small = saved;
  small.rlim_cur = 8;  // the first write is cut short, the next one refused
  // By default SIGXFSZ ends the process; when it is ignored, the write returns EFBIG instead.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit covers the whole process, including any file the test's own output goes to, so it is
  // lifted before the assertions.
  auto e = SaveConfig(Config{"https://q.example", "new"}, sys_);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "[error] write config");
  ASSERT_NE(firstError(e.error()), nullptr);
  EXPECT_THAT(
      shownCause(*firstError(e.error())),
      MatchesRegex("write " + defaultPath().string() + "\\.tmp\\.[A-Za-z0-9]{6}: file too large"));
  EXPECT_EQ(firstError(e.error())->Code, ErrorCode::Generic);
  EXPECT_EQ(slurp(defaultPath()), R"({"token": "old"})");
  EXPECT_EQ(entries(defaultPath().parent_path()),
            (std::set<std::string>{"config.jsonc", "config.jsonc.lock"}));
}

// Updates from many threads (each with its own lock descriptor, as separate processes have)
// apply one after another: every appended character arrives and the file always parses.
TEST_F(ConfigTest, ConcurrentUpdatesLoseNothing) {
  writeConfig(R"({"base_url": "https://q.example", "token": ""})");
  constexpr int kThreads = 8, kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // One stream per thread, since a stream must not be written from several threads without a
      // lock.
      std::ostringstream warnings;
      for (int i = 0; i < kEach; ++i) {
        // Adds one letter to the token just loaded. Without the lock held across load and save,
        // two threads could start from the same token and one letter would be lost.
        auto e = UpdateConfig(sys_, warnings, [t](Config& c) { c.Token += char('a' + t); });
        if (!e) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto cfg = LoadConfig(sys_, warnings_);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->BaseURL, "https://q.example");
  // 8 threads times 10 updates make 80 letters. Their order depends on scheduling, so only the
  // count per thread is checked.
  ASSERT_EQ(cfg->Token.size(), std::size_t{kThreads * kEach});
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(std::count(cfg->Token.begin(), cfg->Token.end(), char('a' + t)), kEach);
  }
}

TEST_F(ConfigTest, UpdateLoadsWithTheEnvironmentAndStopsOnALoadError) {
  writeConfig(R"({"base_url": "A", "token": "T"})", fs::perms(0644));
  sys_.env["QUORVEL_BASE_URL"] = "B";
  // The change leaves BaseURL alone, yet B is written: UpdateConfig starts from LoadConfig's
  // result, which has the environment laid over the file.
  ASSERT_TRUE(UpdateConfig(sys_, warnings_, [](Config& c) { c.Token.clear(); }));
  EXPECT_EQ(slurp(defaultPath()), "{\n  \"base_url\": \"B\",\n  \"token\": \"\"\n}");
  EXPECT_NE(warnings_.str().find("has permissions 0644"), std::string::npos);

  writeConfig("{broken");
  bool changed = false;
  auto e = UpdateConfig(sys_, warnings_, [&](Config&) { changed = true; });
  // The load error returns before the change runs and before a temporary file is made, so the
  // broken file keeps its text.
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text(), "[error] parse " + defaultPath().string());
  EXPECT_FALSE(changed);
  EXPECT_EQ(slurp(defaultPath()), "{broken");
}

}  // namespace
}  // namespace quorvel::client
