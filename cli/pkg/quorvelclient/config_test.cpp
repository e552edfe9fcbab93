#include "cli/pkg/quorvelclient/config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/pkg/quorvelclient/errors.h"

namespace quorvel::client {
namespace {

namespace fs = std::filesystem;

// A temporary home directory and a FakeSystem pointing at it.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvel-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    sys_.homeDir = root_ / "home";
    fs::create_directory(sys_.homeDir);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path defaultPath() const { return fs::path(sys_.homeDir) / ".config/quorvel/config.jsonc"; }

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
  sys_.env["XDG_CONFIG_HOME"] = "";
  EXPECT_EQ(ConfigPath(sys_).value(), defaultPath().string());

  sys_.homeDir.clear();
  auto none = ConfigPath(sys_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(firstError(none.error()), nullptr);  // the system's own error, unchanged
  EXPECT_EQ(none.error().text(), "$HOME is not defined");
}

TEST_F(ConfigTest, LoadsCommentsTrailingCommasAndLooseNames) {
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
    EXPECT_EQ(firstError(cfg.error())->Code, CodeGeneric);
    EXPECT_NE(cfg.error().unwrap(), nullptr) << "the cause stays attached";
  }

  fs::remove(defaultPath());
  fs::create_directory(defaultPath());  // a directory where the file should be
  auto dir = LoadConfig(sys_, warnings_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "[error] read " + path);
}

TEST_F(ConfigTest, NullTopLevelLoadsAsEmpty) {
  writeConfig("null // nothing yet");
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), Config{});
}

TEST_F(ConfigTest, SaveWritesPrivateFileInPrivateDirectory) {
  ASSERT_FALSE(SaveConfig(Config{"https://q.example", "tok\"en"}, sys_));
  EXPECT_EQ(mode(defaultPath().parent_path()), 0700u);
  EXPECT_EQ(mode(defaultPath().parent_path().parent_path()), 0700u);  // .config was missing too
  EXPECT_EQ(mode(defaultPath()), 0600u);
  EXPECT_EQ(slurp(defaultPath()),
            "{\n  \"base_url\": \"https://q.example\",\n  \"token\": \"tok\\\"en\"\n}");
  EXPECT_FALSE(fs::exists(defaultPath().string() + ".tmp"));
  EXPECT_EQ(LoadConfig(sys_, warnings_).value(), (Config{"https://q.example", "tok\"en"}));

  ASSERT_FALSE(SaveConfig(Config{}, sys_));
  EXPECT_EQ(slurp(defaultPath()), "{\n  \"base_url\": \"\",\n  \"token\": \"\"\n}");
}

TEST_F(ConfigTest, SaveReplacesCommentsAndKeepsExistingDirectoryModes) {
  writeConfig("// hand-edited\n{\"token\": \"old\", \"extra\": 1}", fs::perms(0644));
  fs::permissions(defaultPath().parent_path(), fs::perms(0755));
  // A stale temporary file with a wide mode must not lend that mode to the new file.
  std::ofstream(defaultPath().string() + ".tmp") << "stale stale stale stale stale";
  fs::permissions(defaultPath().string() + ".tmp", fs::perms(0666));

  ASSERT_FALSE(SaveConfig(Config{"", "new"}, sys_));
  EXPECT_EQ(slurp(defaultPath()), "{\n  \"base_url\": \"\",\n  \"token\": \"new\"\n}");
  EXPECT_EQ(mode(defaultPath()), 0600u);
  EXPECT_EQ(mode(defaultPath().parent_path()), 0755u);
  EXPECT_FALSE(fs::exists(defaultPath().string() + ".tmp"));
}

TEST_F(ConfigTest, SaveFailuresNameTheStep) {
  core::FakeSystem noHome;
  auto resolve = SaveConfig(Config{}, noHome);
  ASSERT_TRUE(resolve);
  EXPECT_EQ(resolve->text(), "[error] resolve config path");

  std::ofstream(fs::path(sys_.homeDir) / ".config") << "a file, not a directory";
  auto mkdir = SaveConfig(Config{}, sys_);
  ASSERT_TRUE(mkdir);
  EXPECT_EQ(mkdir->text(), "[error] create config dir");
  fs::remove(fs::path(sys_.homeDir) / ".config");

  fs::create_directories(defaultPath() / "occupied");  // the rename cannot replace a directory
  auto rename = SaveConfig(Config{}, sys_);
  ASSERT_TRUE(rename);
  EXPECT_EQ(firstError(*rename), nullptr);
  const std::string tmp = defaultPath().string() + ".tmp";
  EXPECT_EQ(rename->text().rfind("rename " + tmp + " " + defaultPath().string() + ": ", 0), 0u)
      << rename->text();
  EXPECT_FALSE(fs::exists(tmp));

  fs::remove_all(defaultPath());
  fs::create_directories(defaultPath().string() + ".tmp");  // the temporary file cannot be made
  auto write = SaveConfig(Config{}, sys_);
  ASSERT_TRUE(write);
  EXPECT_EQ(write->text(), "[error] write config");
}

}  // namespace
}  // namespace quorvel::client
