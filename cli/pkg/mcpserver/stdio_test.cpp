#include "cli/pkg/mcpserver/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mcpserver {
namespace {

struct SizeInput {
  std::int64_t bytes = 0;
  static auto fields() { return mcpserver::fields(field(&SizeInput::bytes, "bytes")); }
};

struct TextOutput {
  std::string text;
  static auto fields() { return mcpserver::fields(field(&TextOutput::text, "text")); }
};

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeRead() { closeOne(fds_[0]); }
  void closeWrite() { closeOne(fds_[1]); }

 private:
  static void closeOne(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fds_[2] = {-1, -1};
};

// Drives serveStdio over two pipes: the test writes requests into `in_` and reads answers from
// `out_`. Reads give up after a generous limit so that a fault shows as a failure, not a hang.
class StdioTest : public ::testing::Test {
 protected:
  StdioTest() {
    ServerBuilder b({.name = "stdio-test", .version = "1"});
    b.addTool<SizeInput, TextOutput>(
        {.name = "big"},
        [](const core::Context&, const Request&, const SizeInput& in) -> core::result<TextOutput> {
          return TextOutput{std::string(static_cast<std::size_t>(in.bytes), 'x')};
        });
    b.addTool<NoInput, TextOutput>(
        {.name = "held"}, [this](const core::Context&, const Request&) -> core::result<TextOutput> {
          heldStarted_.set_value();
          // A slow call that ends when the test lets it go (or, on a fault, after 30 s).
          released_.wait_for(std::chrono::seconds(30));
          return TextOutput{"done"};
        });
    b.addTool<NoInput, TextOutput>(
        {.name = "block"},
        [this](const core::Context& ctx, const Request&) -> core::result<TextOutput> {
          started_.set_value();
          bool finished = ctx.sleepFor(std::chrono::seconds(30));
          sawCancel_ = !finished;
          return TextOutput{finished ? "finished" : "cancelled"};
        });
    server_ = *b.build();
  }

  ~StdioTest() override {
    release();  // a test that failed early leaves no call held
    in_.closeWrite();
    if (runner_.joinable()) runner_.join();
  }

  void start(StdioOptions options = {}) {
    runner_ = std::thread([this, options] {
      result_ = serveStdio(ctx_, *server_, in_.read(), out_.write(), options);
      out_.closeWrite();  // the answers end here, so the test's reader sees end of file
    });
  }

  core::result<void> finish() {
    runner_.join();
    return result_;
  }

  void send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::write(in_.write(), text.data(), text.size());
      ASSERT_GT(n, 0);
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Sends a call of the "block" tool with the JSON id `id` and waits until its handler runs.
  void startBlocking(std::string_view id) {
    send(R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"tools/call","params":{"name":"block"}})"
         "\n");
    started_.get_future().wait();
  }

  // Cancels the call with the JSON id `id` and ends the input: nothing more is answered (a
  // cancelled call gets no answer) and the run ends without error.
  void cancelAndEnd(std::string_view id) {
    send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
         std::string(id) + "}}\n");
    in_.closeWrite();
    EXPECT_TRUE(readAll().empty());
    EXPECT_TRUE(finish());
  }

  // The next answer line, or nothing at end of output.
  std::optional<std::string> readLine() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      pollfd p{out_.read(), POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) {
        ADD_FAILURE() << "no answer within 20 s";
        return std::nullopt;
      }
      char chunk[65536];
      ssize_t n = ::read(out_.read(), chunk, sizeof chunk);
      if (n <= 0) {
        EXPECT_EQ(buffer_, "") << "a partial line at end of output";
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::vector<Json> readAll() {
    std::vector<Json> out;
    while (auto line = readLine()) {
      auto parsed = Json::parse(*line, nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << "not a JSON line: " << line->substr(0, 80);
      out.push_back(parsed);
    }
    return out;
  }

  std::shared_ptr<const Server> server_;
  core::Context ctx_ = core::Context::background();
  Pipe in_, out_;
  std::thread runner_;
  core::result<void> result_;
  std::string buffer_;
  std::promise<void> started_;
  std::promise<void> heldStarted_, release_;
  std::shared_future<void> released_ = release_.get_future().share();
  void release() {
    if (released_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      release_.set_value();
  }
  std::atomic<bool> sawCancel_{false};
};

// "id code" for an error, "id ok" for a result.
std::string outcome(const Json& answer) {
  std::string id = toText(answer["id"]);
  if (answer.contains("error"))
    return id + " " + std::to_string(answer["error"]["code"].get<int>());
  return id + " ok";
}

TEST_F(StdioTest, BadLinesAreAnsweredAndServingGoesOn) {
  start({.maxMessageBytes = 1024});
  send("not json\n");
  send("[1,2]\n");
  send("{\"jsonrpc\":\"2.0\"}\n");
  send("{\"jsonrpc\":\"1.0\",\"id\":5,\"method\":\"ping\"}\n");
  send("{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"nope\"}\n");
  send("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"params\":{\"x\":\"\xff\xfe\"}}\n");
  send("\n   \n");
  send(std::string(200, '[') + "\n");
  send(std::string(5000, 'x') + "\n");
  send("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\"}\r\n");
  send("{\"jsonrpc\":\"2.0\",\"id\":10,\"result\":{}}\n");
  send("{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"ping\"}");  // the last line needs no newline
  in_.closeWrite();
  std::multiset<std::string> got;
  std::string tooLarge;
  for (const Json& a : readAll()) {
    got.insert(outcome(a));
    if (a.contains("error") &&
        a["error"]["message"].get<std::string>().find("larger") != std::string::npos) {
      tooLarge = a["error"]["message"];
    }
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"null -32700", "null -32600", "null -32600",
                                             "5 -32600", "6 -32601", "null -32700", "null -32600",
                                             "null -32600", "8 ok", "9 ok"}));
  EXPECT_EQ(tooLarge, "Invalid Request: message larger than 1024 bytes");
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, ConcurrentAnswersAreWholeLines) {
  start();
  const int calls = 40;
  const int bytes = 200 * 1024;  // several pipe buffers per answer
  for (int i = 0; i < calls; ++i) {
    send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) +
         ",\"method\":\"tools/call\",\"params\":{\"name\":\"big\",\"arguments\":{\"bytes\":" +
         std::to_string(bytes) + "}}}\n");
  }
  in_.closeWrite();
  std::set<int> ids;
  for (const Json& a : readAll()) {
    ids.insert(a["id"].get<int>());
    EXPECT_EQ(a["result"]["structuredContent"]["text"].get<std::string>().size(),
              static_cast<std::size_t>(bytes));
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(calls));
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, ACancelledRequestGetsNoAnswer) {
  start();
  startBlocking("1");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
       "\n");
  send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
       "\n");
  in_.closeWrite();
  std::vector<Json> answers = readAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(outcome(answers[0]), "2 ok");
  EXPECT_TRUE(finish());
  EXPECT_TRUE(sawCancel_);
}

TEST_F(StdioTest, ARequestIdStillInFlightIsRefused) {
  start();
  startBlocking(R"("a")");
  send(R"({"jsonrpc":"2.0","id":"a","method":"ping"})"
       "\n");
  auto line = readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(outcome(Json::parse(*line)), "\"a\" -32600");
  cancelAndEnd(R"("a")");
}

// The reader answers what the server has ready itself, so such a request never waits for a
// worker, even when the only one is busy.
TEST_F(StdioTest, ReadyAnswersDoNotWaitForABusyWorker) {
  start({.workers = 1, .maxInFlight = 1});
  startBlocking("1");
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
       "\n"
       R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
       "\n");
  auto list = readLine();
  auto ping = readLine();
  ASSERT_TRUE(list && ping);
  EXPECT_EQ(outcome(Json::parse(*list)), "2 ok");
  EXPECT_EQ(outcome(Json::parse(*ping)), "3 ok");
  EXPECT_FALSE(sawCancel_);  // the call is still running
  cancelAndEnd("1");
}

// Lines that arrive in one read are all taken, whichever thread reads on after a request is
// handed out; and with every thread at work a request waits in the queue while the input is still
// read, so a ping is answered and a cancellation gets through before the queued call runs.
TEST_F(StdioTest, EveryLineOfOneReadIsTakenAndTheInputIsReadWhileEveryThreadWorks) {
  start({.workers = 1, .maxInFlight = 4});
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"block"}})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"held"}})"
       "\n"
       R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
       "\n"
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
       "\n");
  in_.closeWrite();
  std::vector<std::string> outcomes;
  auto first = readLine();
  ASSERT_TRUE(first);
  outcomes.push_back(outcome(Json::parse(*first)));
  release();  // the held call answers only after the ping's answer is out
  for (const Json& a : readAll()) outcomes.push_back(outcome(a));
  EXPECT_EQ(outcomes, (std::vector<std::string>{"3 ok", "2 ok"}));
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, EndOfInputWaitsForCallsInFlight) {
  start();
  send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"held"}})"
       "\n");
  heldStarted_.get_future().wait();
  // The ping's answer shows the reader has taken every line; the end of input comes next.
  send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
       "\n");
  in_.closeWrite();
  auto ping = readLine();
  ASSERT_TRUE(ping);
  EXPECT_EQ(outcome(Json::parse(*ping)), "2 ok");
  release();
  std::vector<Json> answers = readAll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["result"]["structuredContent"]["text"], "done");
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, AStopRequestEndsTheRunAndCancelsCallsInFlight) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  ctx_ = ctx;
  start();
  startBlocking("1");
  cancel();  // the input stays open: the stop alone must end the run
  auto result = finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "context canceled");
  EXPECT_TRUE(sawCancel_);
  EXPECT_TRUE(readAll().empty());
}

TEST_F(StdioTest, AStopEndsTheRunEvenWhenTheReaderStoppedReading) {
  auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
  ctx_ = ctx;
  start();
  send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big","arguments":{"bytes":1048576}}})"
      "\n");
  // Output has begun and the answer is far larger than the pipe holds: the writer now waits.
  pollfd p{out_.read(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  cancel();
  auto result = finish();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "context canceled");
}

// A file takes no write that must not wait, so its answers go in pieces, each after a wait for
// room; they still arrive whole and in full.
TEST_F(StdioTest, AnOutputThatCannotSkipWaitingStillGetsWholeAnswers) {
  char path[] = "/tmp/quorvel-stdio-XXXXXX";
  int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  std::thread runner([&] { result_ = serveStdio(ctx_, *server_, in_.read(), file, {}); });
  send(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big","arguments":{"bytes":200000}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
      "\n");
  in_.closeWrite();
  runner.join();
  ASSERT_TRUE(result_);
  std::string written(static_cast<std::size_t>(::lseek(file, 0, SEEK_END)), '\0');
  ASSERT_EQ(::pread(file, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));
  ::close(file);
  std::vector<std::string> sizes;
  for (std::size_t at = 0; at < written.size();) {
    std::size_t nl = written.find('\n', at);
    ASSERT_NE(nl, std::string::npos) << "a partial line at the end";
    Json a = Json::parse(written.substr(at, nl - at));
    sizes.push_back(
        a.contains("result") && a["result"].contains("structuredContent")
            ? std::to_string(a["result"]["structuredContent"]["text"].get<std::string>().size())
            : outcome(a));
    at = nl + 1;
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::string>{"2 ok", "200000"}));
}

TEST_F(StdioTest, AClosedOutputEndsTheRunWithAWriteError) {
  out_.closeRead();
  start();
  send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n");
  auto result = finish();  // the input stays open: the failed write alone must end the run
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "writing output: Broken pipe");
}

std::string initializeLine(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":{"protocolVersion":")" +
         std::string(version) + R"(","capabilities":{},"clientInfo":{"name":"c","version":"1"}}})" +
         "\n";
}

// A line holding a batch of `n` pings, ids 0 to n-1.
std::string pingBatch(std::size_t n) {
  std::string line = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) line += ',';
    line += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})";
  }
  return line + "]\n";
}

const char* kBatch =
    R"([{"jsonrpc":"2.0","id":1,"method":"ping"},)"
    R"({"jsonrpc":"2.0","id":2,"method":"tools/list"},)"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"},)"
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"big","arguments":{"bytes":3}}},)"
    R"({"jsonrpc":"2.0","id":9,"result":{}},)"
    R"({"jsonrpc":"2.0","id":4,"method":"nope"},)"
    R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-03-26"}},)"
    R"(7])";

// A batch is one line in and one line out once the session has agreed 2025-03-26, and an
// Invalid Request before that and under every other revision.
TEST_F(StdioTest, BatchesComeWithTheRevisionThatHasThem) {
  start();
  auto refusedWhole = [&] {
    send(std::string(kBatch) + "\n");
    auto line = readLine();
    ASSERT_TRUE(line);
    Json r = Json::parse(*line);
    ASSERT_TRUE(r.is_object()) << *line;
    EXPECT_EQ(r["id"], nullptr);
    EXPECT_EQ(r["error"]["code"], kInvalidRequest);
  };
  refusedWhole();  // no initialize yet

  send(initializeLine("2025-03-26"));
  auto init = readLine();
  ASSERT_TRUE(init);
  EXPECT_EQ(Json::parse(*init)["result"]["protocolVersion"], "2025-03-26");

  // Each member's answer alone, for comparison.
  std::map<std::string, Json> alone;
  for (const Json& m : Json::parse(kBatch)) {
    if (!m.is_object() || !m.contains("method") || !m.contains("id")) continue;
    if (m["method"] == "initialize") continue;
    send(toText(m) + "\n");
    auto line = readLine();
    ASSERT_TRUE(line);
    alone[toText(m["id"])] = Json::parse(*line);
  }
  send(std::string(kBatch) + "\n");
  auto line = readLine();
  ASSERT_TRUE(line);
  Json batch = Json::parse(*line);
  ASSERT_TRUE(batch.is_array()) << *line;
  std::map<std::string, Json> got;
  std::vector<Json> unnamed;
  for (const Json& r : batch) {
    if (r["id"].is_null()) {
      unnamed.push_back(r);
    } else {
      got[toText(r["id"])] = r;
    }
  }
  ASSERT_EQ(got.size(), 5u) << *line;
  for (const auto& [id, want] : alone) EXPECT_EQ(got[id], want) << id;
  EXPECT_EQ(got["5"]["error"]["message"],
            "Invalid Request: initialize must not be part of a batch");
  ASSERT_EQ(unnamed.size(), 1u);  // the member 7, which is no message
  EXPECT_EQ(unnamed[0]["error"]["code"], kInvalidRequest);

  // Notifications and responses alone get no line at all: the next line is the ping's.
  send(R"([{"jsonrpc":"2.0","method":"notifications/x"},{"jsonrpc":"2.0","id":1,"result":{}}])"
       "\n"
       R"({"jsonrpc":"2.0","id":"p","method":"ping"})"
       "\n");
  auto ping = readLine();
  ASSERT_TRUE(ping);
  EXPECT_EQ(outcome(Json::parse(*ping)), R"("p" ok)");

  send(initializeLine("2025-06-18"));  // a later revision: batches are gone again
  ASSERT_TRUE(readLine());
  refusedWhole();
  in_.closeWrite();
  EXPECT_TRUE(readAll().empty());
  EXPECT_TRUE(finish());
}

// A member that runs a handler runs on the workers like any request: the batch's line waits for
// it, and a cancellation naming it leaves its response out.
TEST_F(StdioTest, ABatchMemberRunsOnTheWorkersAndCanBeCancelled) {
  start();
  send(initializeLine("2025-03-26"));
  ASSERT_TRUE(readLine());
  send(R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"block"}},)"
       R"({"jsonrpc":"2.0","id":2,"method":"ping"}])"
       "\n");
  started_.get_future().wait();
  // Its id is in flight: a request that reuses it is refused.
  send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\n");
  auto reused = readLine();
  ASSERT_TRUE(reused);
  EXPECT_EQ(outcome(Json::parse(*reused)), "1 -32600");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
       "\n");
  auto line = readLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Json::parse(*line), Json::parse(R"([{"jsonrpc":"2.0","id":2,"result":{}}])"));
  EXPECT_TRUE(sawCancel_);
  in_.closeWrite();
  EXPECT_TRUE(readAll().empty());
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, ABatchIsBoundedAsAWhole) {
  start({.maxMessageBytes = 4096});
  send(initializeLine("2025-03-26"));
  ASSERT_TRUE(readLine());
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"[]\n", "Invalid Request: a batch must not be empty"},
      {pingBatch(101),
       "Invalid Request: message larger than 4096 bytes"},  // the line's bound first
  };
  for (const auto& c : cases) {
    send(c.line);
    auto line = readLine();
    ASSERT_TRUE(line);
    Json r = Json::parse(*line);
    ASSERT_TRUE(r.is_object()) << *line;
    EXPECT_EQ(r["error"]["message"], c.message);
  }
  in_.closeWrite();
  EXPECT_TRUE(readAll().empty());
  EXPECT_TRUE(finish());
}

TEST_F(StdioTest, ABatchOfMoreThanTheMostMembersIsRefusedWhole) {
  start();
  send(initializeLine("2025-03-26"));
  ASSERT_TRUE(readLine());
  for (std::size_t n : {jsonrpc::kMaxBatchMembers, jsonrpc::kMaxBatchMembers + 1}) {
    send(pingBatch(n));
    auto answer = readLine();
    ASSERT_TRUE(answer);
    Json r = Json::parse(*answer);
    if (n == jsonrpc::kMaxBatchMembers) {
      EXPECT_EQ(r.size(), n);
    } else {
      ASSERT_TRUE(r.is_object());
      EXPECT_EQ(r["error"]["message"], "Invalid Request: a batch holds at most 100 messages");
    }
  }
  in_.closeWrite();
  EXPECT_TRUE(readAll().empty());
  EXPECT_TRUE(finish());
}

// The stateless revision on standard input/output: no ping, and its required _meta fields.
TEST_F(StdioTest, TheStatelessRevisionsRulesHoldOnStdio) {
  start();
  const std::string version = R"("io.modelcontextprotocol/protocolVersion":"2026-07-28")";
  send(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":{)" + version +
       R"(,"io.modelcontextprotocol/clientCapabilities":{}}}})"
       "\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{)" +
       version +
       "}}}\n"
       R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
       "\n");
  in_.closeWrite();
  std::vector<Json> answers = readAll();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(outcome(answers[0]), "1 -32601");
  EXPECT_EQ(outcome(answers[1]), "2 -32602");
  EXPECT_EQ(answers[1]["error"]["message"],
            R"(Invalid params: _meta["io.modelcontextprotocol/clientCapabilities"] is required)");
  EXPECT_EQ(outcome(answers[2]), "3 ok");  // earlier revisions keep ping
  EXPECT_TRUE(finish());
}

}  // namespace
}  // namespace mcpserver
