// The configuration file under load: many processes saving at once, and a full disk.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sixteen processes change the file at once, half of them setting the base URL and half
// clearing the token. Each finishes quietly, the file always parses, and both kinds of change
// are in it: the token is gone, and the base URL is one of those set.
TEST(ConfigFile, ConcurrentSavesKeepEveryChange) {
  e2e::TempDir home;
  const fs::path file = fs::path(home.path()) / ".config/quorvel/config.jsonc";
  fs::create_directories(file.parent_path());
  for (int round = 0; round < 3; ++round) {
    std::ofstream(file) << R"({"base_url": "https://start.example", "token": "secret"})";
    fs::permissions(file, fs::perms(0600));
    constexpr int kProcs = 16;
    std::vector<e2e::Result> results(kProcs);
    std::vector<std::thread> threads;
    std::set<std::string> urls;
    for (int i = 0; i < kProcs; ++i) {
      std::vector<std::string> args = {"auth", "logout"};
      if (i % 2 == 0) {
        args = {"config", "set", "base_url", "https://h" + std::to_string(i) + ".example"};
        urls.insert(args.back());
      }
      threads.emplace_back([&, i, args] {
        results[i] = e2e::run({QUORVEL_BIN, args, {{"HOME", home.path()}}, ""});
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, R"({"schema_version":"1","data":{"status":"ok"}})"
                       "\n");
    }
    const std::string text = slurp(file);
    auto cfg = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(cfg.is_object()) << "round " << round << ": " << text;
    EXPECT_TRUE(urls.contains(cfg.value("base_url", ""))) << text;
    EXPECT_EQ(cfg.value("token", "?"), "") << text;
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      names.insert(e.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"config.jsonc", "config.jsonc.lock"}));
  }
}

// A save on a full file system (a small tmpfs in a private mount namespace) fails naming the
// cause, removes its temporary file and leaves the saved file as it was.
TEST(ConfigFile, DiskFullSaveNamesTheCause) {
  if (e2e::run({"/usr/bin/unshare", {"-rm", "true"}, {}, ""}).code != 0) {
    GTEST_SKIP() << "no private mount namespaces here";
  }
  e2e::TempDir home;
  const std::string dir = home.path() + "/xdg/quorvel";
  const std::string bin = fs::path(QUORVEL_BIN).parent_path().string();
  auto r = e2e::run({"/usr/bin/unshare",
                     {"-rm", "/bin/sh", "-c",
                      "set -e; mkdir -p \"$D\"; mount -t tmpfs -o size=64k tmpfs \"$D\"\n"
                      "quorvel config set base_url https://a.example >/dev/null\n"
                      "dd if=/dev/zero of=\"$D/filler\" bs=1k 2>/dev/null || true\n"
                      "set +e; quorvel config set base_url https://b.example; echo \"rc=$?\"\n"
                      "cat \"$D/config.jsonc\"; echo; ls -A \"$D\""},
                     {{"HOME", home.path()},
                      {"XDG_CONFIG_HOME", home.path() + "/xdg"},
                      {"D", dir},
                      {"PATH", bin + ":/usr/bin:/bin"}},
                     ""});
  EXPECT_EQ(r.out,
            "rc=1\n{\n  \"base_url\": \"https://a.example\",\n  \"token\": \"\"\n}\n"
            "config.jsonc\nconfig.jsonc.lock\nfiller\n");
  EXPECT_THAT(r.err, HasSubstr(R"("cause":"write )" + dir + "/config.jsonc.tmp."));
  EXPECT_THAT(r.err, HasSubstr(R"("message":"[error] write config")"));
  EXPECT_THAT(r.err, HasSubstr(": no space left on device\""));
}

}  // namespace
