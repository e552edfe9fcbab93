// kinds: the record kinds of the sandbox (clients, projects, tasks, diary entries, …) as data.
//
// Each kind names its writable fields, its references and its computed members; records.h
// holds the engine that applies them. The table is built once and only read afterwards, so it
// may be used from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/sandbox/records.h"

namespace quorvel::sandbox {

// The kind of that name, or nullptr.
const Kind* findKind(std::string_view name);

// Project lifecycle phases, in lifecycle order.
const std::vector<std::string>& projectPhases();

}  // namespace quorvel::sandbox
