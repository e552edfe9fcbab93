// The built binary: exit statuses, exact streams, shell completion loaded into bash, and the
// command tree it describes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

e2e::Result quorvel(std::vector<std::string> args, std::string input = "") {
  e2e::TempDir home;
  return e2e::run({QUORVEL_BIN, std::move(args), {{"HOME", home.path()}}, std::move(input)});
}

TEST(Binary, VersionAndErrors) {
  auto v = quorvel({"version"});
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out,
            R"({"schema_version":"1","data":{"schema_version":"1","version":")" QUORVEL_VERSION
            R"("}})"
            "\n");
  EXPECT_EQ(v.err, "");

  auto flag = quorvel({"--version"});
  EXPECT_EQ(flag.out, "quorvel version " QUORVEL_VERSION "\n");

  auto bad = quorvel({"--output", "xml", "version"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(
      bad.err,
      R"j({"schema_version":"1","error":{"code":2,"message":"[usage] invalid --output \"xml\" (want json|ndjson|table|pretty)"}})j"
      "\n");

  auto unknown = quorvel({"frobnicate"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(
      unknown.err,
      R"j({"schema_version":"1","error":{"message":"unknown command \"frobnicate\" for \"quorvel\""}})j"
      "\n");

  auto help = quorvel({});
  EXPECT_EQ(help.code, 0);
  EXPECT_THAT(help.out, HasSubstr("EXIT CODES"));
}

TEST(Binary, ARequestFailureSaysWhy) {
  e2e::TempDir home;
  auto r = e2e::run({QUORVEL_BIN,
                     {"users", "me"},
                     {{"HOME", home.path()},
                      {"QUORVEL_BASE_URL", "http://quorvel.invalid"},
                      {"QUORVEL_TOKEN", "pat_e2e"}},
                     ""});
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr(R"("cause":"Could not resolve host: quorvel.invalid")"));
  EXPECT_THAT(r.err, HasSubstr(R"("message":"[network] request failed")"));
}

// The HTTP library and the thirty-odd shared objects behind it, the crypto library, GMP,
// utf8proc and the metrics module are loaded when first called, so commands that make no request
// start without them. The dynamic loader's own trace tells.
TEST(Binary, OnlyCommandsThatMakeARequestLoadTheHTTPLibrary) {
  std::vector<std::vector<std::string>> none = {{"version"},
                                                {"--help"},
                                                {"completion", "bash"},
                                                {"config", "path"},
                                                {"projects", "list", "--help"}};
  for (const auto& args : none) {
    e2e::TempDir home;
    auto r = e2e::run({QUORVEL_BIN, args, {{"HOME", home.path()}, {"LD_DEBUG", "libs"}}, ""});
    EXPECT_EQ(r.code, 0) << args[0];
    EXPECT_THAT(r.err, HasSubstr("calling init")) << args[0];  // the trace is there
    EXPECT_THAT(r.err, Not(HasSubstr("libcurl"))) << args[0];
    EXPECT_THAT(r.err, Not(HasSubstr("libcrypto"))) << args[0];
    EXPECT_THAT(r.err, Not(HasSubstr("libgmp"))) << args[0];
    EXPECT_THAT(r.err, Not(HasSubstr("libutf8proc"))) << args[0];
    // Nor the metrics, which only an admin listener loads, with their C++ runtime.
    EXPECT_THAT(r.err, Not(HasSubstr("prometheus"))) << args[0];
    EXPECT_THAT(r.err, Not(HasSubstr("quorvel-metrics"))) << args[0];
  }
  e2e::TempDir home;
  auto request = e2e::run({QUORVEL_BIN,
                           {"users", "me"},
                           {{"HOME", home.path()},
                            {"QUORVEL_BASE_URL", "http://quorvel.invalid"},
                            {"QUORVEL_TOKEN", "pat_e2e"},
                            {"LD_DEBUG", "libs"}},
                           ""});
  EXPECT_EQ(request.code, 6);
  EXPECT_THAT(request.err, HasSubstr("libcurl.so.4"));
}

// A server opens what its tools load on first call as it starts, before it reads its
// configuration: a missing library stops it there, not in the middle of a request.
TEST(Binary, ServersOpenTheToolLibrariesAsTheyStart) {
  e2e::TempDir home;
  auto r = e2e::run({QUORVEL_BIN, {"mcp"}, {{"HOME", home.path()}, {"LD_DEBUG", "libs"}}, ""});
  EXPECT_EQ(r.code, 2);  // no base URL configured
  EXPECT_THAT(r.err, HasSubstr("libgmp.so.10"));
  EXPECT_THAT(r.err, HasSubstr("libutf8proc.so.2"));
}

TEST(Binary, InvalidUTF8InAnOptionIsReplacedNotFatal) {
  auto r = quorvel({"--fields", "a\xff", "version"});
  EXPECT_EQ(r.code, 0);
  auto bad = quorvel({"--output", "\xc3(", "version"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_THAT(bad.err, HasSubstr(R"(invalid --output \"\\xc3(\")"));
}

TEST(Binary, AFailedWriteToStandardOutputExitsOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  e2e::TempDir home;
  const std::vector<std::string> commands[] = {
      {"auth", "token"}, {"config", "path"},     {"version"},
      {"--help"},        {"completion", "bash"}, {"--version"},
  };
  e2e::RunOptions toFull;
  toFull.stdoutPath = "/dev/full";
  for (const auto& args : commands) {
    auto r = e2e::run({QUORVEL_BIN, args, {{"HOME", home.path()}, {"QUORVEL_TOKEN", "tok"}}, ""},
                      toFull);
    EXPECT_EQ(r.code, 1) << ::testing::PrintToString(args) << r.err;
    EXPECT_EQ(r.err, R"({"schema_version":"1","error":{"message":"write output: stream error"}})"
                     "\n")
        << ::testing::PrintToString(args);
  }
}

// The candidates bash's completion function of `quorvel completion bash` gives for the words
// typed so far (the last one the word being completed), one a line.
e2e::Result bashCompletes(const std::string& words) {
  std::string dir = std::filesystem::path(QUORVEL_BIN).parent_path().string();
  e2e::TempDir home;
  return e2e::run({"/bin/bash",
                   {"--norc", "-c",
                    "source <(quorvel completion bash) && COMP_WORDS=(" + words +
                        ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _quorvel && "
                        "printf '%s\\n' \"${COMPREPLY[@]}\""},
                   {{"HOME", home.path()}, {"PATH", dir + ":/usr/bin:/bin"}},
                   ""});
}

TEST(Binary, BashCompletionLoadsAndCompletes) {
  if (!std::filesystem::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  struct Case {
    std::string words;
    std::string candidates;
  } cases[] = {
      {"quorvel pro", "projects\n"},
      // A kind's filter keys after --filter, each with its "=", as bash splits the line.
      {"quorvel tasks list --filter incl", "include-closed=\n"},
      {"quorvel tasks list --filter end", "end-to=\nend=\n"},
      {"quorvel tasks list --filter = user", "user-ids[]=\n"},
      {"quorvel clients invoices list --filter issued", "issued[from]=\nissued[to]=\n"},
      {"quorvel tasks list --filter ''",
       "end-to=\nend=\ninclude-closed=\nproject-ids[]=\n"
       "quote-item-ids[]=\nsearch=\nstart=\nuser-ids[]=\n"},
  };
  for (const auto& c : cases) {
    auto r = bashCompletes(c.words);
    EXPECT_EQ(r.code, 0) << c.words << r.err;
    EXPECT_EQ(r.out, c.candidates) << c.words;
  }
}

// fish, where installed, asks the program for the same candidates, with their descriptions.
TEST(Binary, FishCompletionOffersFilterKeys) {
  if (!std::filesystem::exists("/usr/bin/fish")) GTEST_SKIP() << "no fish";
  std::string dir = std::filesystem::path(QUORVEL_BIN).parent_path().string();
  e2e::TempDir home;
  auto r = e2e::run({"/usr/bin/fish",
                     {"--no-config", "-c",
                      "quorvel completion fish | source; "
                      "complete -C'quorvel tasks list --filter incl'; "
                      "complete -C'quorvel clients payments list --filter=inv'"},
                     {{"HOME", home.path()}, {"PATH", dir + ":/usr/bin:/bin"}},
                     ""});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "include-closed=\t--filter key of tasks\n"
            "--filter=invoice-ids[]=\t--filter key of payments\n");
}

// What `quorvel commands` says of each command is what that command's help says: its help text
// and usage, and each of its options named with its help.
TEST(Binary, TheDescribedTreeIsTheTreeThatHelpShows) {
  auto described = quorvel({"commands"});
  ASSERT_EQ(described.code, 0) << described.err;
  EXPECT_EQ(described.err, "");
  nlohmann::json data = nlohmann::json::parse(described.out)["data"];
  ASSERT_GT(data["commands"].size(), 80u);
  for (const auto& c : data["commands"]) {
    std::vector<std::string> words;
    std::istringstream path(c["path"].get<std::string>());
    for (std::string w; path >> w;) words.push_back(w);
    words.erase(words.begin());
    SCOPED_TRACE(c["path"].get<std::string>());
    words.push_back("--help");
    auto help = quorvel(words);
    EXPECT_EQ(help.code, 0) << help.err;
    std::string usage;
    for (const auto& line : c["usage"]) usage += "  " + line.get<std::string>() + "\n";
    EXPECT_THAT(help.out,
                ::testing::StartsWith(c["long_help"].get<std::string>() + "\n\nUsage:\n" + usage));
    for (const auto& o : c["options"]) {
      EXPECT_THAT(help.out, HasSubstr(o["name"].get<std::string>()));
      EXPECT_THAT(help.out, HasSubstr("  " + o["help"].get<std::string>() + "\n"));
    }
    for (const auto& sub : c["subcommands"]) {
      EXPECT_THAT(help.out, HasSubstr("\n  " + sub.get<std::string>() + " "));
    }
  }
  for (const auto& o : data["global_options"]) {
    EXPECT_THAT(quorvel({"version", "--help"}).out,
                HasSubstr("  " + o["help"].get<std::string>() + "\n"));
  }
}

}  // namespace
