// The asynchronous access check (Client::McpAccessAsync), the hosted endpoint's token check:
// which failures it tries again and how often, the bound on what it reads, and how it ends
// when its context is cancelled.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "cli/pkg/quorvelclient/client_fixture_test.h"

namespace quorvel::client {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

const std::string kAccess =
    R"({"mode":"read_write","user":{"id":7,"email":"a@example.com","is_active":true}})";

// The check's result, once `done` has been called.
class AccessCheckTest : public ClientTest {
 protected:
  core::result<Access> check(std::chrono::milliseconds timeout = 10s,
                             core::Context ctx = core::Context::background()) {
    std::promise<core::result<Access>> ended;
    client().McpAccessAsync(ctx, timeout,
                            [&](core::result<Access> r) { ended.set_value(std::move(r)); });
    auto f = ended.get_future();
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the check did not end";
      return core::fail("did not end");
    }
    return f.get();
  }
};

Reply status(int code) { return Reply::json(code, R"({"detail":"busy"})"); }

// What a momentary failure (no answer, 502, 503, 504) gets: another attempt after the back-off,
// three in all; what the last attempt got is the answer. Anything else is the answer at once.
TEST_F(AccessCheckTest, TriesMomentaryFailuresAgainThreeTimesAtMost) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::size_t requests;
    int status;  // of the API Error; 0: the check succeeds
  };
  const std::vector<Case> cases = {
      {"503 then 503 then success", {status(503), status(503), Reply::json(200, kAccess)}, 3, 0},
      {"connection closed unanswered, then success",
       {Reply::closeConnection(), Reply::json(200, kAccess)},
       2,
       0},
      {"502, 504, 502: the third is the answer", {status(502), status(504), status(502)}, 3, 502},
      {"a 500 is the backend's own fault", {status(500)}, 1, 500},
      {"429 is not a moment's failure", {status(429)}, 1, 429},
      {"401 is an answer", {status(401)}, 1, 401},
      {"a wait past the deadline is not begun",
       {Reply(status(503)).header("Retry-After", "30")},
       1,
       503},
  };
  for (const Case& c : cases) {
    std::size_t before = server_.requestCount();
    for (const Reply& r : c.replies) server_.enqueue(r);
    auto got = check();
    EXPECT_EQ(server_.requestCount() - before, c.requests) << c.name;
    if (c.status == 0) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      EXPECT_EQ(got->Mode, "read_write") << c.name;
      EXPECT_EQ(got->User.ID, 7) << c.name;
    } else {
      EXPECT_EQ(errorOf(got).Status, c.status) << c.name;
    }
  }
}

// The connection a check used stays open for the next; a backend that closed it meanwhile (as
// instances do with idle connections) costs that next check nothing.
TEST_F(AccessCheckTest, SurvivesAReusedConnectionTheBackendClosed) {
  server_.setDefault(Reply::json(200, kAccess));
  ASSERT_TRUE(check().has_value());
  server_.enqueue(Reply::closeConnection());
  auto again = check();
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(server_.requestCount(), 3u);
}

// An answer is read up to a few KiB: a longer one, whatever its status, is refused as soon as
// its length shows, so that no backend can make everyone's checks wait while it is read.
TEST_F(AccessCheckTest, ReadsAnAnswerOfAFewKiBAtMost) {
  auto padded = [](std::size_t size) {
    std::string head = R"({"mode":"read_write","user":{"id":7},"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  const std::string refusal =
      "response body larger than " + std::to_string(kMaxAccessAnswerBytes) + " bytes";
  struct Case {
    const char* name;
    Reply reply;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"just under the bound", Reply::json(200, padded(kMaxAccessAnswerBytes)), true},
      {"just over it", Reply::json(200, padded(kMaxAccessAnswerBytes + 1)), false},
      {"16 MiB of []", Reply::json(200, "[" + std::string(16 << 20, ']')), false},
      {"a 403 with a long body", Reply::json(403, padded(64 << 10)), false},
  };
  for (const Case& c : cases) {
    server_.enqueue(c.reply);
    auto got = check();
    if (c.ok) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      continue;
    }
    Error e = errorOf(got);
    EXPECT_EQ(e.Message, refusal) << c.name;
    EXPECT_EQ(e.Status, 0) << c.name;
  }
  EXPECT_EQ(server_.requestCount(), cases.size());  // a refusal is not tried again
}

// Tells a promise when it is destroyed: what a callback held has been let go of.
struct Released {
  std::promise<void> gone;
  ~Released() { gone.set_value(); }
};

// A cancelled check ends at once, whether its attempt waits for an answer or for its back-off,
// begins no further attempt, closes the connection of an attempt in flight, and lets go of its
// callback (and whatever that holds).
TEST_F(AccessCheckTest, EndsPromptlyWhenCancelled) {
  struct Case {
    const char* name;
    Reply reply;
  };
  const std::vector<Case> cases = {
      {"waiting for its answer", Reply::json(200, kAccess).after(60s)},
      {"waiting out a back-off", Reply(status(503)).header("Retry-After", "25")},
  };
  for (const Case& c : cases) {
    std::size_t before = server_.requestCount();
    server_.enqueue(c.reply);
    auto [ctx, cancel] = core::Context::withCancel(core::Context::background());
    auto held = std::make_shared<Released>();
    std::future<void> letGo = held->gone.get_future();
    std::promise<core::result<Access>> ended;
    client().McpAccessAsync(
        ctx, 60s, [&ended, held](core::result<Access> r) { ended.set_value(std::move(r)); });
    held.reset();
    ASSERT_TRUE(server_.waitForRequests(before + 1, 10s)) << c.name;
    cancel();
    auto f = ended.get_future();
    // Far sooner than the answer or the back-off would come.
    ASSERT_EQ(f.wait_for(15s), std::future_status::ready) << c.name;
    Error e = errorOf(f.get());
    EXPECT_EQ(e.Message, "request failed") << c.name;
    ASSERT_TRUE(e.Cause.has_value()) << c.name;
    EXPECT_EQ(e.Cause->text(), "context canceled") << c.name;
    EXPECT_EQ(letGo.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(server_.requestCount(), before + 1) << c.name;
  }
  // The attempt that waited for its answer left no connection behind; the 503's, answered,
  // stays open for reuse.
  EXPECT_LE(connectionsTo(portOf(server_.url())), 1u);
}

}  // namespace
}  // namespace quorvel::client
