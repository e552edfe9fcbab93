/*
 * Holds the catalog's table to the rules that lookups, requests and commands depend on. Apart from
 * the last test, which pins the paths built for a few kinds, each test walks kRows with the row's
 * key as its trace, so a failure names the row at fault. Duplicates show up as a failed insert
 * into a set or map. Verbs are bit masks, compared by masking one against another.
 */
#include "cli/pkg/quorvelclient/catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace quorvel::catalog {
namespace {

// "/api/a/b/": under the API root, segments of lower-case letters, digits and dashes, no empty
// segment, closed by a slash (the API redirects paths without one, losing a POST's body).
bool wellFormedApiPath(std::string_view p) {
  // The size test turns away the bare root, which names no collection.
  if (!p.starts_with(kApiRoot) || !p.ends_with('/') || p.size() <= kApiRoot.size()) return false;
  if (p.find("//") != std::string_view::npos) return false;
  return std::all_of(p.begin(), p.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
  });
}

TEST(Catalog, RowsStandInKindOrderUnderUniqueKeysAndPaths) {
  std::set<std::string_view> keys, paths;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& r = kRows[i];
    SCOPED_TRACE(r.key);
    // Kind values double as indexes into kRows, so a row inserted without its enumerator in the
    // same place shifts the rows after it and fails here.
    EXPECT_EQ(static_cast<std::size_t>(r.kind), i) << "row out of Kind order";
    // Compares addresses, so row() has to hand out the table's own entry; an equal copy would
    // fail.
    EXPECT_EQ(&row(r.kind), &r);
    EXPECT_TRUE(keys.insert(r.key).second) << "key twice";
    EXPECT_TRUE(paths.insert(r.path).second) << "collection path twice: " << r.path;
    EXPECT_FALSE(r.singular.empty() || r.plural.empty());
    EXPECT_NE(r.verbs & kList, 0u) << "a collection that cannot be listed";
  }
}

TEST(Catalog, PathsAreWellFormedAndFixedRoutesNameNoCollection) {
  std::set<std::string_view> collections;
  // Gathered in a pass of its own, because a recordPath may name the collection of a row further
  // down.
  for (const Row& r : kRows) collections.insert(r.path);
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    EXPECT_TRUE(wellFormedApiPath(r.path)) << r.path;
    if (!r.recordPath.empty()) {
      // A record kept elsewhere is a record of another kind's collection.
      EXPECT_TRUE(collections.contains(r.recordPath)) << r.recordPath;
      // An empty recordPath already says that records lie under the row's own path, so repeating
      // that path is refused.
      EXPECT_NE(r.recordPath, r.path);
    }
  }
  for (std::string_view fixed : {kMePath, kAccessPath, kSearchPath}) {
    EXPECT_TRUE(wellFormedApiPath(fixed)) << fixed;
    EXPECT_FALSE(collections.contains(fixed)) << fixed;
  }
}

TEST(Catalog, EverySearchTypeHasOneKindAndAWebPage) {
  std::set<std::string_view> types, pages;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    if (!r.webPath.empty()) {
      EXPECT_TRUE(r.webPath.starts_with('/') && r.webPath.ends_with('/') && r.webPath.size() > 2)
          << r.webPath;
      EXPECT_FALSE(r.webPath.starts_with(kApiRoot)) << r.webPath;
      EXPECT_TRUE(pages.insert(r.webPath).second) << "web path twice: " << r.webPath;
    }
    // Rows without a search type stay out of `types`, which keeps its size comparable with
    // searchKinds() below.
    if (r.searchType.empty()) continue;
    EXPECT_TRUE(types.insert(r.searchType).second) << "search type twice: " << r.searchType;
    EXPECT_FALSE(r.webPath.empty()) << "search type without a web page: " << r.searchType;
    EXPECT_EQ(bySearchType(r.searchType), r.kind);
    EXPECT_NE(r.verbs & kShow, 0u) << "a match that cannot be fetched";
  }
  EXPECT_EQ(searchKinds().size(), types.size());
  EXPECT_EQ(bySearchType(""), std::nullopt);
  EXPECT_EQ(bySearchType("supplier"), std::nullopt);
}

TEST(Catalog, GroupsAndToolsOfferOnlyWhatTheApiServes) {
  std::map<std::pair<int, std::string_view>, std::string_view> siblings;
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    // Masking with the complement leaves the bits that tools have and verbs lack: 0b110 & ~0b010
    // gives 0b100, a failure.
    EXPECT_EQ(r.mcpTools & ~r.verbs, 0u) << "an MCP tool for a verb the API lacks";
    const Group& g = r.group;
    if (g.name.empty()) {
      EXPECT_TRUE(g.help.empty() && g.verbs == 0 && !g.parent) << "half a group";
      continue;
    }
    EXPECT_EQ(g.verbs & ~r.verbs, 0u) << "a command for a verb the API lacks";
    EXPECT_NE(g.verbs, 0u);
    EXPECT_TRUE(g.help.ends_with('.')) << g.help;
    // Stands for the top level. Kind values start at 0, so it equals no real parent; one name may
    // appear under two different parents, but not twice in one place.
    int parent = -1;
    if (g.parent) {
      const Group& up = row(*g.parent).group;
      EXPECT_FALSE(up.name.empty()) << "under a kind without a group";
      EXPECT_FALSE(up.parent) << "groups nest one level deep";
      // A walk of kRows in order therefore meets a parent before its children.
      EXPECT_LT(static_cast<int>(*g.parent), static_cast<int>(r.kind)) << "child before parent";
      parent = static_cast<int>(*g.parent);
    }
    EXPECT_TRUE(siblings.emplace(std::pair{parent, g.name}, r.key).second)
        << "group name twice: " << g.name;
  }
}

TEST(Catalog, FilterKeysAreDistinctAndNoneIsAPagingKey) {
  const std::set<std::string_view> paging = {"page",     "page_size", "rows",
                                             "ordering", "org-id",    "format"};
  for (const Row& r : kRows) {
    SCOPED_TRACE(r.key);
    // Made anew for each row, so two kinds may share a filter name.
    std::set<std::string_view> seen;
    for (std::string_view f : r.filters) {
      EXPECT_FALSE(f.empty());
      EXPECT_FALSE(paging.contains(f)) << f;
      EXPECT_TRUE(seen.insert(f).second) << "filter twice: " << f;
    }
  }
}

TEST(Catalog, ItemPathsLieUnderTheRecordBase) {
  EXPECT_EQ(itemPath(Kind::projects, 1042), "/api/projects/1042/");
  // A quote's item path takes the projects base, while path() on the same kind, checked below,
  // still gives the quotes collection.
  EXPECT_EQ(itemPath(Kind::quotes, 7), "/api/projects/7/");
  EXPECT_EQ(itemPath(Kind::invoices, 3), "/api/clients/invoices/3/");
  // The id arrives escaped and goes in as it stands; escaping it again would turn %2F into %252F.
  EXPECT_EQ(itemPathEscaped(Kind::tasks, "a%2Fb"), "/api/tasks/a%2Fb/");
  EXPECT_EQ(path(Kind::quotes), "/api/quotes/");
}

}  // namespace
}  // namespace quorvel::catalog
