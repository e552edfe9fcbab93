/*
 * Runs whole command lines in process against a scripted HTTP server and a fake environment, then
 * checks the exit code, both output streams and the requests that arrived. The usual test queues a
 * reply, calls `run` and reads the server's last request; `refused` does the same for command
 * lines that must fail. Between them the tests pin the query a list sends, the paths of each
 * group's verbs, the write gate and dry runs, paging with its row cap, warnings, and limits on
 * JSON input. The final test calls `listMaxRows` directly, without a server.
 */
#include "cli/internal/cmd/resource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/internal/cmd/root.h"
#include "cli/internal/cmd/run_testing.h"
#include "cli/internal/cmd/write.h"
#include "cli/pkg/httpserver/scripted.h"
#include "cli/pkg/textfmt/json_count.h"

namespace quorvel::cmd {
namespace {

using httpserver::Reply;
using ::testing::HasSubstr;

// A command line that must fail: its exit code and a part of its error, with `input` on stdin.
struct Refused {
  std::vector<std::string> args;
  // In the cases below, 1 is a command line the parser rejects or an answer that cannot be
  // decoded, 2 a usage error, and 6 an HTTP 500.
  int code;
  // Compared with the error as written, which is JSON, so a quote inside the message has to appear
  // here as \".
  std::string message;
  std::string input = "";
};

// Runs one command line in process against `backend` (or no backend at all).
class Commands : public ::testing::Test {
 protected:
  httpserver::ScriptedServer backend;
  core::FakeSystem sys;

  void SetUp() override {
    // The base URL ends in a slash while the expected paths start with a single one, so each
    // request also checks that joining the two doubles nothing.
    sys.env["QUORVEL_BASE_URL"] = backend.url() + "/";
    sys.env["QUORVEL_TOKEN"] = "tok";
  }

  Outcome run(std::vector<std::string> args, std::string input = "") {
    return runCommand(args, sys, input);
  }

  // Runs a command line that must fail and checks its exit code and message.
  Outcome refused(const Refused& c) {
    // Cut to 300 characters because some cases pass arguments of hundreds of thousands, which
    // would swamp a failure report.
    SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 300));
    Outcome o = run(c.args, c.input);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns an Outcome.
    EXPECT_EQ(o.code, c.code) << o.err.substr(0, 300);
    EXPECT_THAT(o.err, HasSubstr(c.message));
    return o;
  }
};

// The expected queries are in key order, not in the order of the flags. Page 1 and a limit of 0
// send nothing, an empty filter value is still sent, quotes keep "Smith,John" in one value, and
// "a=1,a=2" becomes two values of one key.
TEST_F(Commands, ListSendsTheQueryOfItsOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string query;
  } cases[] = {
      {{"contacts", "list", "--filter", "client=3", "--filter", "phase=quote", "--order",
        "-created"},
       "client=3&ordering=-created&page_size=50&phase=quote"},
      {{"projects", "list", "--filter", "tag=", "--page", "1"}, "page_size=50&tag="},
      {{"projects", "list", "--page", "2", "--limit", "0"}, "page=2"},
      {{"projects", "list", "--filter", "\"name=Smith,John\""}, "name=Smith%2CJohn&page_size=50"},
      {{"clients", "invoices", "list", "--filter", "a=1,a=2"}, "a=1&a=2&page_size=50"},
  };
  for (const auto& c : cases) {
    // One reply per run: the list asks for a single page, and its null "next" ends the walk.
    backend.enqueue(Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
    Outcome o = run(c.args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "{\"schema_version\":\"1\",\"data\":[]}\n");
    auto sent = backend.requests().back();
    EXPECT_EQ(sent.query, c.query) << ::testing::PrintToString(c.args);
  }
  // The last case was the nested `clients invoices` group, so this also checks that its path is
  // the kind's own.
  EXPECT_EQ(backend.requests().back().path, "/api/clients/invoices/");
}

// Every kind the catalogue gives a group answers the verbs its row names, each at the kind's own
// paths, and knows no other resource verb: a new row needs no command code to be right.
TEST_F(Commands, EveryCatalogueGroupSendsItsVerbsToItsKindsPaths) {
  // One body serves all four verbs: a list needs an object with "results", and the others accept
  // any object.
  backend.setDefault(Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
  for (const catalog::Row& r : catalog::kRows) {
    if (r.group.name.empty()) continue;
    std::vector<std::string> group;
    // Adds one parent level only, whereas `groupPath` recurses; a group nested deeper would need a
    // loop here.
    if (r.group.parent) group.emplace_back(catalog::row(*r.group.parent).group.name);
    group.emplace_back(r.group.name);
    const std::string collection(r.path), item = catalog::itemPath(r.kind, 7);
    const struct {
      catalog::Verb verb;
      std::vector<std::string> args;
      std::string method, path;
    } verbs[] = {
        {catalog::kList, {"list"}, "GET", collection},
        {catalog::kShow, {"show", "7"}, "GET", item},
        {catalog::kCreate, {"create", "--data", "{}", "--confirm"}, "POST", collection},
        {catalog::kUpdate, {"update", "7", "--data", "{}", "--confirm"}, "PATCH", item},
    };
    for (const auto& v : verbs) {
      std::vector<std::string> args = group;
      args.insert(args.end(), v.args.begin(), v.args.end());
      SCOPED_TRACE(::testing::PrintToString(args));
      // The server keeps its requests across the loop, so each verb is judged by how far the count
      // moves: by one if the row names it, not at all otherwise.
      const std::size_t before = backend.requestCount();
      Outcome o = run(args);
      // A verb missing from the mask must be unknown to the parser, not merely refused later.
      if ((r.group.verbs & v.verb) == 0) {
        EXPECT_NE(o.code, 0);
        EXPECT_THAT(o.err, HasSubstr("unknown command"));
        EXPECT_EQ(backend.requestCount(), before);
        continue;
      }
      ASSERT_EQ(o.code, 0) << o.err;
      // Fatal, because the next two lines read the last request, which would be an earlier verb's
      // if this one had sent nothing.
      ASSERT_EQ(backend.requestCount(), before + 1);
      EXPECT_EQ(backend.requests().back().method, v.method);
      EXPECT_EQ(backend.requests().back().path, v.path);
    }
  }
}

// Several cases also fix which check comes first. "nope" without --confirm is refused for its
// phase, so the phase is checked before the write gate, while the valid "paid" gets as far as the
// gate. "Paid" shows that phases are case-sensitive. Unquoted "name=Smith,John" splits at the
// comma, and the error names only the half without '='.
TEST_F(Commands, RefusalsSendNothing) {
  const Refused cases[] = {
      {{"projects", "list", "--filter", "name=Smith,John"},
       2,
       R"(invalid --filter \"John\" (want key=value))"},
      {{"tasks", "create", "--data", "{}"}, 2, "create requires --confirm (or --dry-run)"},
      {{"tasks", "update", "7", "--confirm", "--data", "[1]"}, 2, "decode --data JSON"},
      {{"tasks", "update", "7", "--confirm", "--data", "  \n"}, 2, "--data is empty"},
      {{"tasks", "create", "--confirm", "--data", "-"}, 2, "--data is empty", ""},
      {{"tasks", "create", "extra", "--confirm", "--data", "{}"},
       1,
       R"(unknown command \"extra\" for \"quorvel tasks create\")"},
      {{"tasks", "create", "--confirm"}, 1, R"(required flag(s) \"data\" not set)"},
      {{"tasks", "create", "--confirm", "--dry-run"}, 2, "mutually exclusive"},
      {{"contacts", "show"}, 1, "accepts 1 arg(s), received 0"},
      {{"projects", "set-phase", "12", "Paid", "--confirm"},
       2,
       R"(phase \"Paid\" not in [quote accepted surveyed processed checked delivered invoiced paid abandoned suspended])"},
      {{"projects", "set-phase", "12", "nope"}, 2, R"(phase \"nope\" not in)"},
      {{"projects", "set-phase", "12", "paid"}, 2, "set-phase requires --confirm (or --dry-run)"},
      {{"tasks", "complete", "7"}, 2, "complete requires --confirm (or --dry-run)"},
      {{"config", "set", "token", "x"}, 2, "refusing to set token via argv"},
      {{"config", "set", "Base_URL", "x"}, 2, R"(unknown key \"Base_URL\" (want base_url))"},
      {{"config", "set", "base_url"}, 1, "accepts 2 arg(s), received 1"},
      {{"projects", "list", "--limit", "x"}, 1, "--limit"},
  };
  for (const auto& c : cases) {
    Outcome o = refused(c);
    // The error must be exactly one line, so nothing else, such as a warning or a usage text, may
    // reach standard error.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  // Checked once after the loop, so it covers all the cases together.
  EXPECT_EQ(backend.requestCount(), 0u);
}

TEST_F(Commands, DryRunsNeedNoConfiguration) {
  // Removes the base URL and the token that SetUp put in, so a dry run that tried to load its
  // client configuration would have nothing to load.
  sys.env.clear();
  struct Case {
    std::vector<std::string> args;
    std::string data;
  } cases[] = {
      {{"tasks", "create", "--dry-run", "--data", "{}"},
       R"({"body":{},"dry_run":true,"method":"POST","path":"/api/tasks/"})"},
      {{"projects", "set-phase", "12", "paid", "--dry-run"},
       R"({"body":{"phase":"paid"},"dry_run":true,"method":"PATCH","path":"/api/projects/12/"})"},
      {{"equipment", "update", "a/b", "--dry-run", "--data", "null"},
       R"({"body":null,"dry_run":true,"method":"PATCH","path":"/api/equipment/a%2Fb/"})"},
  };
  for (const auto& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.code, 0) << o.err;
    // The preview goes out in the same envelope as a real answer. The "a/b" case shows that a
    // slash in an id is escaped to %2F and cannot add a path segment.
    EXPECT_EQ(o.out, "{\"schema_version\":\"1\",\"data\":" + c.data + "}\n");
  }
}

TEST_F(Commands, WritesSendTheirBodyAndShowTheAnswer) {
  backend.enqueue(Reply::json(200, R"({"id":7,"is_completed":true})"));
  Outcome done = run({"tasks", "complete", "7", "--confirm"});
  ASSERT_EQ(done.code, 0) << done.err;
  EXPECT_EQ(done.out, R"({"schema_version":"1","data":{"id":7,"is_completed":true}})"
                      "\n");
  auto sent = backend.requests().back();
  EXPECT_EQ(sent.method, "PATCH");
  EXPECT_EQ(sent.path, "/api/tasks/7/");
  EXPECT_EQ(sent.body, R"({"is_completed":true})");

  // An empty 204 answer must still print a valid document, with {} as its data.
  backend.enqueue(Reply::json(204, ""));
  // The payload comes from standard input here, and the check of the sent body below expects it
  // unchanged.
  Outcome empty = run({"clients", "update", "3", "--confirm", "--data", "-"}, R"({"name":"N"})");
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_EQ(empty.out, "{\"schema_version\":\"1\",\"data\":{}}\n");
  EXPECT_EQ(backend.requests().back().body, R"({"name":"N"})");
}

// Guards the difference between a null payload and none: the four characters "null" must go out as
// the body, with the JSON content type.
TEST_F(Commands, ANullPayloadIsSentAsTheJSONTextNull) {
  backend.enqueue(Reply::json(201, R"({"id":4})"));
  Outcome o = run({"expenses", "create", "--confirm", "--data", "null"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, R"({"schema_version":"1","data":{"id":4}})"
                   "\n");
  ASSERT_EQ(backend.requestCount(), 1u);
  auto sent = backend.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/api/expenses/");
  EXPECT_EQ(sent.body, "null");
  EXPECT_EQ(sent.headers.get("Content-Type"), "application/json");
}

TEST_F(Commands, AllFollowsNextLinksUnderABaseURLWithAPath) {
  // A base URL with a path of its own. The links that follow come in three forms: rooted, absolute
  // with a foreign host, and relative without a leading slash. Each must lead back to this server
  // under /tenant/, once and not twice.
  sys.env["QUORVEL_BASE_URL"] = backend.url() + "/tenant/";
  backend.enqueue(Reply::json(
      200, R"({"count":3,"next":"/tenant/api/projects/?page=2","results":[{"id":1}]})"));
  backend.enqueue(Reply::json(
      200,
      R"({"count":3,"next":"https://elsewhere.example/tenant/api/projects/?page=3","results":[{"id":2}]})"));
  // An empty page that still has a "next" link must not end the walk; record 3 is on the page
  // after it.
  backend.enqueue(Reply::json(200, R"({"count":3,"next":"api/projects/?page=4","results":[]})"));
  backend.enqueue(Reply::json(200, R"({"count":3,"next":null,"results":[{"id":3}]})"));
  Outcome o = run({"projects", "list", "--all"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, R"({"schema_version":"1","data":[{"id":1},{"id":2},{"id":3}]})"
                   "\n");
  std::vector<std::string> targets;
  for (const auto& r : backend.requests()) targets.push_back(r.target);
  // page_size appears only in the first request. Later ones carry just the query of their link,
  // which shows that the original query was cleared.
  EXPECT_THAT(targets, ::testing::ElementsAre(
                           "/tenant/api/projects/?page_size=50", "/tenant/api/projects/?page=2",
                           "/tenant/api/projects/?page=3", "/tenant/api/projects/?page=4"));
}

TEST_F(Commands, ShowAndErrorsFromTheBackend) {
  // Only contact 5 has a route; the request for contact 9 below gets the server's own 404 answer.
  backend.route("GET", "/api/contacts/5/", Reply::json(200, R"({"id":5,"name":"Ann"})"));
  Outcome ok = run({"contacts", "show", "5", "--output", "table"});
  EXPECT_EQ(ok.out, "id    5\nname  Ann\n");

  Outcome missing = run({"contacts", "show", "9"});
  EXPECT_EQ(missing.code, 4);
  // The whole line is compared, so a change to the member order, the message or the URL shows up
  // here. A 404 gives exit code 4, and the backend's body is passed along under "server_body".
  EXPECT_EQ(
      missing.err,
      R"j({"schema_version":"1","error":{"code":4,"message":"[not-found] Not found. (HTTP 404) [GET )j" +
          backend.url() +
          R"j(/api/contacts/9/]","method":"GET","server_body":{"detail":"Not found."},"status":404,"url":")j" +
          backend.url() + "/api/contacts/9/\"}}\n");
}

TEST_F(Commands, RowCapAndPaging) {
  // The spaces around the number are trimmed before it is read.
  sys.env["QUORVEL_LIST_MAX"] = " 3 ";
  backend.enqueue(Reply::json(200, R"({"count":9,"next":"x","results":[1,2,3]})"));
  Outcome capped = run({"projects", "list"});
  // The page holds exactly 3 rows, which is enough for the warning even without --all.
  EXPECT_EQ(capped.err, "warning: --all capped at 3 rows\n");
  // Rows that are not objects are printed as null, but they still count towards the cap.
  EXPECT_EQ(capped.out, "{\"schema_version\":\"1\",\"data\":[null,null,null]}\n");

  // Three rows in a bare array draw no warning, unlike the page above. The leading space checks
  // that the array is recognised after blanks are skipped.
  backend.enqueue(Reply::json(200, " [1,2,3]"));
  EXPECT_EQ(run({"projects", "list"}).err, "");
  // One row more than the cap: the fourth is dropped and the warning appears.
  backend.enqueue(Reply::json(200, "[{\"id\":1},{},{},{}]"));
  Outcome four = run({"projects", "list", "--all"});
  EXPECT_EQ(four.err, "warning: --all capped at 3 rows\n");
  EXPECT_EQ(four.out, "{\"schema_version\":\"1\",\"data\":[{\"id\":1},{},{}]}\n");

  // A cap above the three rows to come, so the walk ends at the null "next" and not at the limit.
  sys.env["QUORVEL_LIST_MAX"] = "10";
  backend.enqueue(Reply::json(
      200,
      R"({"count":3,"next":"https://elsewhere.example/api/tasks/?page=2&page_size=2","results":[{"id":1},{"id":2}]})"));
  backend.enqueue(Reply::json(200, R"({"count":3,"next":null,"results":[{"id":3}]})"));
  Outcome all = run({"tasks", "list", "--all", "--limit", "2", "--output", "ndjson"});
  ASSERT_EQ(all.code, 0) << all.err;
  // ndjson writes one line per record, so three newlines mean that both pages arrived.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3);
  auto reqs = backend.requests();
  // The page size is there because the link carries it, not because --limit is added again.
  EXPECT_EQ(reqs.back().target, "/api/tasks/?page=2&page_size=2");

  // A body cut off in the middle is a decoding failure with exit code 1, not an empty list.
  backend.enqueue(Reply::json(200, "{\"results\":"));
  Outcome bad = run({"tasks", "list"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_THAT(bad.err, HasSubstr("decode list response"));
}

// A filter key the kind does not know is sent as given, with one warning line for it naming the
// keys the kind knows; what reaches standard output, and the exit status, are as without it.
TEST_F(Commands, AnUnknownFilterKeyIsSentWithAWarning) {
  // Copies the catalogue's filter keys for tasks, in their order there, so a change to that row
  // has to be made here too.
  const std::string taskKeys =
      "; known keys: search, project-ids[], quote-item-ids[], user-ids[], start, end, end-to, "
      "include-closed\n";
  auto warning = [](const std::string& key, const std::string& kind, const std::string& keys) {
    return "warning: unknown --filter key \"" + key + "\" for " + kind + keys;
  };
  struct Case {
    std::vector<std::string> args;
    std::string query;  // as sent
    // All of standard error, not a part of it; an empty string means the command must stay silent.
    std::string warnings;
  } cases[] = {
      {{"tasks", "list", "--filter", "overdue=true"},
       "overdue=true&page_size=50",
       warning("overdue", "tasks", taskKeys)},
      {{"tasks", "list", "--filter", "user-ids=1"},
       "page_size=50&user-ids=1",
       warning("user-ids", "tasks", taskKeys)},
      {{"tasks", "list", "--filter", "ids[]=45"},
       "ids%5B%5D=45&page_size=50",
       warning("ids[]", "tasks", taskKeys)},
      // A repeated key is one warning; two keys are two, in key order.
      {{"tasks", "list", "--filter", "b=1,a=1", "--filter", "b=2"},
       "a=1&b=1&b=2&page_size=50",
       warning("a", "tasks", taskKeys) + warning("b", "tasks", taskKeys)},
      {{"clients", "payments", "list", "--filter", "status=x"},
       "page_size=50&status=x",
       warning("status", "payments", "; known keys: search, client-ids[], invoice-ids[]\n")},
      // A key with a line break stays on its line, escaped.
      {{"tasks", "list", "--filter", "a\nb=1"},
       "a%0Ab=1&page_size=50",
       warning("a\\nb", "tasks", taskKeys)},
      // The kind's own keys, and those every list takes, are known.
      {{"tasks", "list", "--filter", "include-closed=true,project-ids[]=3,search="},
       "include-closed=true&page_size=50&project-ids%5B%5D=3&search=",
       ""},
      {{"tasks", "list", "--filter", "page_size=5,ordering=-id,org-id=2,rows=3,page=2,format=json"},
       "format=json&ordering=-id&org-id=2&page=2&page_size=50&rows=3",
       ""},  // --limit's own
      {{"users", "list", "--filter", "department-id=4"}, "department-id=4&page_size=50", ""},
  };
  const std::string answer = R"({"count":1,"next":null,"results":[{"id":7,"name":"Survey"}]})";
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    backend.enqueue(Reply::json(200, answer));
    Outcome o = run(c.args);
    // In the case that filters on paging keys, page_size=5 is replaced by the default limit of 50,
    // while page=2 and ordering=-id stay, since --page and --order were not given.
    EXPECT_EQ(backend.requests().back().query, c.query);
    EXPECT_EQ(o.err, c.warnings);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "{\"schema_version\":\"1\",\"data\":[{\"id\":7,\"name\":\"Survey\"}]}\n");
    // The same answer to the same command without its filters.
    backend.enqueue(Reply::json(200, answer));
    // Takes the arguments up to the first --filter, which works only while the cases put their
    // filters last.
    Outcome plain = run({c.args.begin(), std::find(c.args.begin(), c.args.end(), "--filter")});
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(o.code, plain.code);
    EXPECT_EQ(o.out, plain.out);
  }

  // A failing request keeps its status and its error line, after the warning.
  Outcome missing = run({"tasks", "list", "--filter", "overdue=true"});
  // No reply is queued for this request, so the server answers 404, which becomes exit code 4.
  EXPECT_EQ(missing.code, 4);
  EXPECT_THAT(missing.err, ::testing::StartsWith(warning("overdue", "tasks", taskKeys) +
                                                 "{\"schema_version\":\"1\",\"error\":"));
  // Two lines: the warning, then the error.
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 2);
  // A malformed entry is refused as before, with no warning and no request.
  std::size_t sent = backend.requests().size();
  Outcome malformed = run({"tasks", "list", "--filter", "x=1,overdue"});
  // "x" is an unknown key as well, yet no warning precedes the error: the entry without '=' fails
  // while the query is built, before the keys are looked up.
  EXPECT_EQ(malformed.code, 2);
  EXPECT_THAT(malformed.err, ::testing::StartsWith("{\"schema_version\""));
  EXPECT_EQ(backend.requests().size(), sent);
}

// A --fields name that matched no member of the records written gets a warning; the output and
// the status are what they were.
TEST_F(Commands, AFieldNoRecordHasIsWarnedOf) {
  // "client" is an object with a "name" inside, so the test shows that "client.name" is taken as a
  // member's literal name and not as a path into the object.
  const std::string answer =
      R"({"count":1,"next":null,"results":[{"id":11,"client":{"name":"Acme"}}]})";
  const std::string warning =
      "warning: --fields name \"client.name\" matched no member of any record; members: client, "
      "id\n";
  // The warning must not depend on the format, although the outputs differ: a table keeps the
  // unmatched column, while json and ndjson leave the member out.
  for (const char* format : {"json", "table", "ndjson"}) {
    SCOPED_TRACE(format);
    backend.enqueue(Reply::json(200, answer));
    Outcome o = run({"projects", "list", "--fields", "id,client.name", "--output", format});
    backend.enqueue(Reply::json(200, answer));
    Outcome known = run({"projects", "list", "--fields", "id", "--output", format});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, warning);
    EXPECT_EQ(known.err, "");
    if (std::string(format) == "table") {
      EXPECT_EQ(o.out, "id  client.name\n11  \n");  // its column stays, empty
    } else {
      // The unmatched name leaves no trace here; the output equals that of --fields id alone.
      EXPECT_EQ(o.out, known.out);
    }
  }
  backend.route("GET", "/api/projects/11/", Reply::json(200, R"({"id":11,"name":"Roof"})"));
  Outcome shown = run({"projects", "show", "11", "--fields", "id,nmae"});
  EXPECT_EQ(shown.out, "{\"schema_version\":\"1\",\"data\":{\"id\":11}}\n");
  // The warning lists the members the record does have, "name" among them, which lets a user spot
  // the slip in "nmae".
  EXPECT_EQ(shown.err,
            "warning: --fields name \"nmae\" matched no member of any record; members: id, name\n");
  // A dry run's preview is a record written too.
  Outcome dry = run({"tasks", "complete", "7", "--dry-run", "--fields", "path,body.closed"});
  EXPECT_EQ(dry.code, 0);
  // "path" is a member of the preview and is kept; "body.closed" is dropped with a warning, as it
  // would be for a fetched record.
  EXPECT_EQ(dry.out, "{\"schema_version\":\"1\",\"data\":{\"path\":\"/api/tasks/7/\"}}\n");
  EXPECT_THAT(dry.err, HasSubstr("\"body.closed\" matched no member"));
  // An empty list says nothing of the names.
  backend.enqueue(Reply::json(200, R"({"count":0,"next":null,"results":[]})"));
  // With no records there is nothing to compare a name with, so even a wrong one passes silently.
  EXPECT_EQ(run({"projects", "list", "--fields", "nosuch"}).err, "");
}

// Deeply nested JSON from the backend or from --data is refused before anything walks it.
TEST_F(Commands, DeeplyNestedJSONIsRefusedNotWalked) {
  // 400,000 characters, far below the 8388608 bytes allowed on standard input, so the refusal
  // cannot come from the size limit. A recursive walk 200,000 levels deep could overflow the
  // stack.
  const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
  backend.route("GET", "/api/projects/1/", Reply::json(200, R"({"id":1,"x":)" + deep + "}"));
  backend.route("GET", "/api/projects/", Reply::json(200, R"({"results":[)" + deep + "]}"));
  // An error answer with such a body must still be reported by its status, with exit code 6, and
  // not as a decoding failure.
  backend.route("GET", "/api/projects/2/", Reply::json(500, deep));
  const Refused cases[] = {
      {{"projects", "show", "1", "--fields", "x"}, 1, "decode response"},
      {{"projects", "list", "--output", "table"}, 1, "decode list response"},
      {{"projects", "show", "2"}, 6, "HTTP 500"},
      {{"clients", "create", "--dry-run", "--data", "-"}, 2, "decode --data JSON", deep},
      {{"clients", "create", "--dry-run", "--data", deep}, 2, "decode --data JSON"},
  };
  // Nothing may reach standard output, not even the start of a document.
  for (const auto& c : cases) EXPECT_EQ(refused(c).out, "");
}

// --data is read and parsed in proportion: standard input up to its limit, and a document of at
// most so many values, whatever its size.
TEST_F(Commands, DataPastItsLimitsIsAUsageError) {
  // Writes one empty array and then kMaxJSONValues more; with the outer array and the object that
  // makes three values over the limit, in only about 300 KB. The byte limit therefore plays no
  // part in these cases.
  std::string tinyArrays = "{\"a\":[[]";
  for (std::size_t i = 0; i < textfmt::kMaxJSONValues; ++i) tinyArrays += ",[]";
  tinyArrays += "]}";
  // The quoted text alone fills the limit, and the eight characters around it push the document
  // past it.
  std::string large = "{\"a\":\"" + std::string(kMaxDataBytes, 'x') + "\"}";
  // The oversized document goes through standard input only, where the byte limit applies while
  // reading. The many small arrays are tried both ways, since the value limit belongs to parsing.
  const Refused cases[] = {
      {{"clients", "create", "--dry-run", "--data", "-"},
       2,
       R"("cause":"more than 8388608 bytes","code":2,"message":"[usage] read --data from stdin")",
       large},
      {{"clients", "create", "--dry-run", "--data", "-"},
       2,
       "decode --data JSON: more than 100000 values",
       tinyArrays},
      {{"clients", "create", "--dry-run", "--data", tinyArrays},
       2,
       "decode --data JSON: more than 100000 values"},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c).out, "");
}

TEST_F(Commands, LoneSurrogatesReadAsReplacementCharacters) {
  backend.enqueue(Reply::json(200, R"({"results":[{"id":1,"name":"a\ud800z"},{"id":2}]})"));
  Outcome list = run({"projects", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  // A \x escape in a C++ literal takes in every hex digit that follows. It ends here because "z"
  // is not one; a letter from a to f in its place would need the literal split.
  EXPECT_EQ(list.out,
            "{\"schema_version\":\"1\",\"data\":[{\"id\":1,\"name\":\"a\xEF\xBF\xBDz\"},"
            "{\"id\":2}]}\n");

  // The same rule for --data, this time with a lone second half.
  Outcome dry = run({"clients", "create", "--dry-run", "--data", R"({"name":"\udc00"})"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("\"body\":{\"name\":\"\xEF\xBF\xBD\"}"));
}

TEST(ListMaxRows, FallsBackTo5000) {
  core::FakeSystem sys;
  // Covers an empty value, zero, a negative number, no digits at all, and digits followed by other
  // text: "3x" must not be read as 3.
  for (const char* v : {"", "0", "-1", "abc", "3x"}) {
    sys.env["QUORVEL_LIST_MAX"] = v;
    EXPECT_EQ(listMaxRows(sys), 5000) << v;
  }
  // A tab and a newline around the number are trimmed, so the value counts as 12.
  sys.env["QUORVEL_LIST_MAX"] = "\t12\n";
  EXPECT_EQ(listMaxRows(sys), 12);
}

}  // namespace
}  // namespace quorvel::cmd
