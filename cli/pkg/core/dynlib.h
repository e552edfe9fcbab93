// Shared libraries opened when the program first calls them instead of when it starts.
//
// A library named at link time is loaded, with everything it needs, by every start of the
// program, and its symbols are searched by every later lookup of the dynamic loader. A library
// opened here costs nothing until a function of it is called. `loadLibrary` opens one by its
// soname and fills a table of its functions; the table comes back whole, or with `error` saying
// why and no function set. A library is never closed: its functions, handles and threads may be
// in use until the process ends. Safe from any thread (the dynamic loader serialises opens).
#pragma once

#include <dlfcn.h>

#include <string>

namespace core {

// Opens Api::kLibrary and lets `lookup(api, handle)` fill the table's functions; `lookup` answers
// the name of the first function the library lacks, or nullptr. Api has a member `error`.
template <class Api, class Lookup>
Api loadLibrary(Lookup lookup) {
  Api api;
  // Bound lazily, as a linked library would be: the functions the program calls are looked up
  // here anyway.
  void* lib = ::dlopen(Api::kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    api.error = why != nullptr ? why : std::string(Api::kLibrary) + " could not be loaded";
    return api;
  }
  Api found;
  if (const char* missing = lookup(found, lib)) {
    api.error = std::string(Api::kLibrary) + " has no " + missing;
    return api;
  }
  return found;
}

// For libraries without which the program cannot go on (no function of theirs can report a
// failure): ends the process as the dynamic loader ends a program whose linked library is
// missing, with the reason on standard error and exit status 127.
[[noreturn]] void missingLibrary(const std::string& why);

// loadLibrary for a library the program cannot go on without: the whole table, never freed, or
// the process ends through missingLibrary.
template <class Api, class Lookup>
const Api* requireLibrary(Lookup lookup) {
  const Api* api = new Api(loadLibrary<Api>(lookup));
  if (!api->error.empty()) missingLibrary(api->error);
  return api;
}

}  // namespace core

// Inside a `lookup` function: sets the member `name` of `api` from the handle `lib`, or answers
// the name when the library does not have it.
#define CORE_DYNLIB_LOOKUP(name)                                        \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name)); \
  if (api.name == nullptr) return #name;
