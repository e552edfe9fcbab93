#include "cli/internal/cmd/groups.h"

#include <array>

#include "cli/internal/cmd/clients.h"
#include "cli/internal/cmd/projects.h"
#include "cli/internal/cmd/resource.h"
#include "cli/internal/cmd/tasks.h"
#include "cli/internal/cmd/users.h"

namespace quorvel::cmd {
namespace {

// The groups that add to what their catalogue row makes of them (verbs of their own, examples),
// each in its own file pair.
struct Extension {
  catalog::Kind kind;
  void (*extend)(Globals, Command&);
};
constexpr Extension kExtensions[] = {
    {catalog::Kind::clients, extendClients},
    {catalog::Kind::projects, extendProjects},
    {catalog::Kind::tasks, extendTasks},
    {catalog::Kind::users, extendUsers},
};

}  // namespace

std::vector<std::unique_ptr<Command>> resourceGroups(Globals g) {
  std::vector<std::unique_ptr<Command>> out;
  std::array<Command*, catalog::kKindCount> made{};
  for (const catalog::Row& r : catalog::kRows) {
    if (r.group.name.empty()) continue;
    auto c = group(g, r.kind);
    for (const Extension& e : kExtensions) {
      if (e.kind == r.kind) e.extend(g, *c);
    }
    made[static_cast<std::size_t>(r.kind)] = c.get();
    // The catalogue puts a parent ahead of its children.
    if (r.group.parent) {
      made[static_cast<std::size_t>(*r.group.parent)]->add(std::move(c));
    } else {
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace quorvel::cmd
