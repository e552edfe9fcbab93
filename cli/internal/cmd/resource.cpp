/*
 * Turns a catalogue kind into working commands: `group` makes the command node, and its grow
 * callback adds the verbs set in the kind's mask, each built by a constructor here. A list splits
 * its --filter values, builds the query, warns of unknown keys, walks the pages with `fetchAll`
 * and prints the rows. Show fetches one record, while create and update share `mutationCmd`, which
 * passes the write gate before it decodes and sends a payload. Flag values live in shared objects
 * held by both the option binder and the run callback, so parsing must come before run.
 */
#include "cli/internal/cmd/resource.h"

#include <CLI/CLI.hpp>

#include <charconv>

#include "cli/internal/cmd/connect.h"
#include "cli/internal/cmd/output.h"
#include "cli/internal/cmd/write.h"
#include "cli/pkg/core/ascii.h"
#include "cli/pkg/quorvelclient/decode.h"
#include "cli/pkg/quorvelclient/errors.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

using client::ErrorCode;
using client::Wrap;

// `fetchAll` writes this whenever rows reach its limit, also for a single page fetched without
// --all.
void capWarning(std::ostream& warnings, int cap) {
  warnings << "warning: --all capped at " << cap << " rows\n";
}

// The kind's filter keys as list's help shows them: a heading and the keys, wrapped to lines
// of at most 80 columns.
std::string filterKeysHelp(catalog::Kind k) {
  std::string text = "FILTER KEYS\n";
  std::string line = " ";
  for (std::string_view key : catalog::row(k).filters) {
    // A fresh line holds one space, so size > 1 means it already has a key; a key too long for 80
    // columns therefore gets a line of its own instead of an empty line before it. The 2 counts
    // the space and the comma about to be added.
    if (line.size() > 1 && line.size() + key.size() + 2 > 80) {
      text += line + "\n";
      line = " ";
    }
    line += " ";
    line += key;
    line += ",";
  }
  // Drops the comma after the last key. A kind without keys would lose the leading space instead,
  // but `listCmd` calls this only when there are keys.
  line.pop_back();
  return text + line;
}

// What the help of a kind's verbs calls one record ("Show a diary entry by id.").
std::string noun(catalog::Kind k) {
  const catalog::Row& r = catalog::row(k);
  return std::string(r.group.noun.empty() ? r.singular : r.group.noun);
}

}  // namespace

std::string itemPath(catalog::Kind k, const std::string& id) {
  return catalog::itemPathEscaped(k, client::escapePathSegment(id));
}

core::result<client::Query> listOptions::query() const {
  client::Query q;
  for (const auto& f : filters) {
    // Splits at the first '=', so "a=b=c" is key "a" with value "b=c", and "tag=" is sent with an
    // empty value.
    auto eq = f.find('=');
    if (eq == std::string::npos) {
      return core::fail(
          Wrap(ErrorCode::Usage, "invalid --filter " + textfmt::quote(f) + " (want key=value)"));
    }
    // Appends, so a key given twice is sent twice: a=1 and a=2 become "a=1&a=2".
    q[f.substr(0, eq)].push_back(f.substr(eq + 1));
  }
  // These three assign rather than append, so a flag replaces a --filter entry of the same name:
  // page_size=5 is lost to the default limit of 50. A flag that adds nothing leaves the entry
  // alone: page=2 given as a filter survives while --page is 1. A limit of 0 or less sends no
  // page_size.
  if (!order.empty()) q["ordering"] = {order};
  if (limit > 0) q["page_size"] = {std::to_string(limit)};
  if (page > 1) q["page"] = {std::to_string(page)};
  return q;
}

int listMaxRows(const core::System& sys) {
  // Must stay a named string, because `v` below is a view into it.
  const std::string raw = sys.getenv("QUORVEL_LIST_MAX");
  std::string_view v = core::trim(raw, core::kASCIISpace);
  int n = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // from_chars skips no white space, hence the trim above, and stops at the first character it
  // cannot use, hence the end check: "3x" reads 3 but falls back to 5000. A number too large for
  // int fails through `ec`.
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || n <= 0) return 5000;
  return n;
}

// Requests `path`, collects its rows and repeats with the "next" link until a page has none, the
// cap is reached or `all` is false. Any failed request or undecodable page fails the whole call,
// and the rows gathered so far are dropped.
core::result<std::vector<json>> fetchAll(const core::Context& ctx, const client::Client& c,
                                         std::string path, client::Query query, bool all,
                                         const core::System& sys, std::ostream& warnings) {
  const int cap = listMaxRows(sys);
  const auto capSize = static_cast<std::size_t>(cap);
  std::vector<json> records;
  while (true) {
    auto body = c.Do(ctx, "GET", path, query);
    if (!body) return core::fail(body.error());
    auto parsed = client::parseJSON(*body);
    // A body is either a bare array of rows or an object with "results" and "next"; its first
    // non-blank character tells which. The check below then turns away anything else that parses,
    // such as a number or null.
    bool bare = core::trim(*body, core::kASCIISpace).starts_with('[');
    if (!parsed || (bare && !parsed->is_array()) || (!bare && !parsed->is_object())) {
      return core::fail(Wrap(ErrorCode::Generic, "decode list response",
                             parsed ? core::error("unexpected JSON value") : parsed.error()));
    }
    if (bare) {
      for (auto& r : *parsed) records.push_back(std::move(r));
      // A bare array is the whole answer, so exactly `cap` rows lose nothing and draw no warning.
      // With a cap of 3, three rows pass silently and four are cut to three.
      if (records.size() > capSize) {
        capWarning(warnings, cap);
        records.resize(capSize);
      }
      return records;
    }
    // An object without a "results" array counts as an empty page, not as an error.
    if (auto it = parsed->find("results"); it != parsed->end() && it->is_array()) {
      for (auto& r : *it) records.push_back(std::move(r));
    }
    // Unlike the bare array, a page that just reaches the cap warns and ends the walk, whether or
    // not "next" holds another link. This stands before the `all` test, so it applies to a single
    // page too.
    if (records.size() >= capSize) {
      capWarning(warnings, cap);
      records.resize(capSize);
      return records;
    }
    auto next = parsed->find("next");
    if (!all || next == parsed->end() || !next->is_string() ||
        next->get_ref<const std::string&>().empty()) {
      return records;
    }
    // The link carries its own query.
    path = client::nextLinkPath(c.BaseURL(), next->get_ref<const std::string&>());
    query.clear();
  }
}

// Works on the finished query, so the keys that `query()` adds for --order, --limit and --page are
// looked up as well; kListKeys has to hold them, or an ordinary list would warn about its own
// paging.
std::vector<std::string> unknownFilterKeys(catalog::Kind k, const client::Query& query) {
  const catalog::Row& r = catalog::row(k);
  auto known = [](std::span<const std::string_view> keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  std::vector<std::string> unknown;
  for (const auto& [key, values] : query) {
    if (!known(r.filters, key) && !known(catalog::kListKeys, key)) unknown.push_back(key);
  }
  return unknown;
}

// CLI11 keeps references to the fields and writes to them while parsing, so `opts` must outlive
// `app`'s parse. An option not given leaves its default.
void bindListFlags(CLI::App& app, listOptions& opts) {
  app.add_option("--filter", opts.filters, "filters in key=value form (repeatable)")
      ->type_name("strings");
  app.add_option("--order", opts.order, "ordering field (prefix - for descending)")
      ->type_name("string");
  app.add_option("--limit", opts.limit, "page size (DRF page_size)")->type_name("int");
  app.add_option("--page", opts.page, "page number")->type_name("int");
  app.add_flag("--all", opts.all,
               "follow pagination until exhausted (capped via QUORVEL_LIST_MAX)");
}

std::unique_ptr<Command> listCmd(Globals g, catalog::Kind k) {
  auto c = makeCommand("list", "List " + noun(k) + ".");
  if (!catalog::row(k).filters.empty()) c->longHelp = c->shortHelp + "\n\n" + filterKeysHelp(k);
  for (std::string_view key : catalog::row(k).filters) {
    c->optionHints["--filter"].push_back(
        {std::string(key) + "=", "--filter key of " + std::string(catalog::row(k).plural)});
  }
  // Shared by the two callbacks below, which outlive this function: the first binds the flags to
  // it, the second reads what parsing stored.
  auto opts = std::make_shared<listOptions>();
  c->options = [opts](CLI::App& app) { bindListFlags(app, *opts); };
  c->run = [g, k, opts](Invocation& inv) -> status {
    // Each --filter value may itself hold several comma-separated entries.
    listOptions o = *opts;
    // Only the copy is cleared and refilled with single entries; the loop still reads the parsed
    // values from `opts`.
    o.filters.clear();
    for (const auto& f : opts->filters) {
      // CSV quoting keeps a comma inside a value: name=Smith,John is two entries, the second
      // without '=', while the same text in double quotes is one.
      auto parts = textfmt::splitCSV(f);
      if (!parts) {
        return core::fail("invalid argument " + textfmt::quote(f) +
                          " for \"--filter\" flag: " + parts.error().text());
      }
      o.filters.insert(o.filters.end(), parts->begin(), parts->end());
    }
    auto lc = loadClient(inv);
    if (!lc) return core::fail(lc.error());
    // Checked before the warnings and the request, so a malformed entry ends the command with
    // neither.
    auto q = o.query();
    if (!q) return core::fail(q.error());
    // An instance may know keys the catalogue does not, so the request goes out as given; but a
    // key it ignores answers unfiltered, which reads like a filtered answer unless it is said.
    for (const std::string& key : unknownFilterKeys(k, *q)) {
      inv.err << "warning: unknown --filter key " << textfmt::quote(key) << " for "
              << catalog::row(k).plural
              << "; known keys: " << textfmt::join(catalog::row(k).filters, ", ") << "\n";
    }
    auto records =
        fetchAll(inv.ctx, lc->client, std::string(catalog::path(k)), *q, o.all, inv.sys, inv.err);
    if (!records) return core::fail(records.error());
    return emitList(inv.out, g->output, g->fields, std::move(*records), &inv.err);
  };
  return c;
}

std::unique_ptr<Command> showCmd(Globals g, catalog::Kind k) {
  auto c = makeCommand("show", "Show a " + noun(k) + " by id.");
  c->use = "show <id>";
  c->args = ArgsRule::exact(1);
  c->run = [g, k](Invocation& inv) -> status {
    auto lc = loadClient(inv);
    if (!lc) return core::fail(lc.error());
    auto obj = lc->client.GetObject(inv.ctx, itemPath(k, inv.args[0]), {});
    if (!obj) return core::fail(obj.error());
    // A JSON null from the backend is handed on as no record at all.
    return emit(inv.out, g->output, g->fields,
                obj->is_null() ? std::nullopt : std::optional<json>(std::move(*obj)), &inv.err);
  };
  return c;
}

namespace {

// Builds create and update, which differ in method, path and whether an id is taken. The command
// name is `use` up to its first space: "update <id>" gives "update", and "create", having none, is
// taken whole.
std::unique_ptr<Command> mutationCmd(Globals g, catalog::Kind k, std::string use,
                                     std::string method, bool withID, std::string shortHelp) {
  auto c = makeCommand(use.substr(0, use.find(' ')), std::move(shortHelp));
  c->use = use;
  c->args = withID ? ArgsRule::exact(1) : ArgsRule::none();
  auto data = std::make_shared<std::string>();
  c->options = [data](CLI::App& app) {
    app.add_option("--data", *data, "JSON payload (use - to read at most 8 MiB from stdin)")
        ->type_name("string");
  };
  c->required = {"--data"};
  c->run = [g, k, use, method, withID, data](Invocation& inv) -> status {
    // The gate comes first, so a write without --confirm or --dry-run is refused before standard
    // input is read.
    if (auto s = requireWriteGate(*g, use); !s) return s;
    auto payload = decodeData(*data, inv.in, inv.inFd);
    if (!payload) return core::fail(payload.error());
    // args[0] exists here because `withID` also set the rule of exactly one argument.
    std::string path = withID ? itemPath(k, inv.args[0]) : std::string(catalog::path(k));
    return sendWrite(inv, *g, method, path, *payload);
  };
  return c;
}

}  // namespace

std::unique_ptr<Command> createCmd(Globals g, catalog::Kind k) {
  return mutationCmd(g, k, "create", "POST", false, "Create a " + noun(k) + ".");
}

std::unique_ptr<Command> updateCmd(Globals g, catalog::Kind k) {
  return mutationCmd(g, k, "update <id>", "PATCH", true, "Update a " + noun(k) + " by id.");
}

namespace {

// The verbs of a group as its manual page shows them in use, ahead of the group's own examples.
std::vector<Example> verbExamples(const Command& grp, catalog::Verbs verbs) {
  auto has = [verbs](catalog::Verb verb) { return (verbs & verb) != 0; };
  const std::string cmd = grp.path() + " ";
  std::vector<Example> out;
  if (has(catalog::kList)) {
    out.push_back({cmd + "list --filter search=acme --order -id --limit 20",
                   "The 20 newest records that mention \"acme\"."});
  }
  if (has(catalog::kShow)) {
    out.push_back({cmd + "show 42 --fields id,name --output table",
                   "Record 42, only its id and name, as a table."});
  }
  // One write verb stands for both, update before create; a group with neither gets no write
  // examples.
  const char* write = has(catalog::kUpdate)   ? "update 42"
                      : has(catalog::kCreate) ? "create"
                                              : nullptr;
  if (write != nullptr) {
    out.push_back({cmd + write + " --data '{\"notes\":\"checked\"}' --dry-run",
                   "Print the request the write would send, without sending it."});
    out.push_back({cmd + write + " --data - --confirm < change.json",
                   "Make the write, its JSON payload read from standard input."});
  }
  return out;
}

}  // namespace

std::string groupPath(catalog::Kind k) {
  const catalog::Group& info = catalog::row(k).group;
  if (info.name.empty()) return "";
  // Recurses through the parents: for invoices under clients, "clients", a space, then "invoices".
  return (info.parent ? groupPath(*info.parent) + " " : "") + std::string(info.name);
}

std::unique_ptr<Command> group(Globals g, catalog::Kind k) {
  const catalog::Group& info = catalog::row(k).group;
  auto grp = makeCommand(std::string(info.name), std::string(info.help));
  // Verbs and examples are added when this callback runs, so the command returned below has
  // neither yet. The example lines start with `c.path()`, taken at that moment.
  grp->grow = [g = std::move(g), k, verbs = info.verbs](Command& c) {
    auto examples = verbExamples(c, verbs);
    c.examples.insert(c.examples.begin(), examples.begin(), examples.end());
    using Ctor = std::unique_ptr<Command> (*)(Globals, catalog::Kind);
    // The order here is the order of the verbs in the group. A further verb needs its own bit in
    // the mask and a constructor of this signature.
    static constexpr std::pair<catalog::Verb, Ctor> ctors[] = {{catalog::kList, listCmd},
                                                               {catalog::kShow, showCmd},
                                                               {catalog::kCreate, createCmd},
                                                               {catalog::kUpdate, updateCmd}};
    for (const auto& [verb, ctor] : ctors) {
      if ((verbs & verb) != 0) c.add(ctor(g, k));
    }
  };
  return grp;
}

}  // namespace quorvel::cmd
