/*
 * Checks the three outcomes of loadLibrary (no library, a full table, a library lacking one
 * function) and the process exit of requireLibrary. The two small tables have the shape the
 * templates expect: a kLibrary name, function pointers that start null, and an error text.
 */
#include "cli/pkg/core/dynlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace core {
namespace {

using ::testing::HasSubstr;

struct AbsentApi {
  static constexpr const char* kLibrary = "libquorvel-absent.so.0";
  int (*f)() = nullptr;
  std::string error;
};

struct CApi {
  static constexpr const char* kLibrary = "libc.so.6";
  int (*abs)(int) = nullptr;
  std::string error;
};

TEST(LoadLibrary, GivesTheWholeTableOrSaysWhyNot) {
  auto absent = loadLibrary<AbsentApi>([](AbsentApi& api, void* lib) -> const char* {
    CORE_DYNLIB_LOOKUP(f)
    return nullptr;
  });
  EXPECT_THAT(absent.error, HasSubstr("libquorvel-absent.so.0"));
  EXPECT_EQ(absent.f, nullptr);

  auto found = loadLibrary<CApi>([](CApi& api, void* lib) -> const char* {
    CORE_DYNLIB_LOOKUP(abs)
    return nullptr;
  });
  // An assertion that stops the test, since the next line calls through a pointer that would be
  // null after a failed load.
  ASSERT_EQ(found.error, "");
  EXPECT_EQ(found.abs(-3), 3);

  // One function missing: none is handed out.
  auto partial = loadLibrary<CApi>([](CApi& api, void* lib) -> const char* {
    CORE_DYNLIB_LOOKUP(abs)
    if (::dlsym(lib, "quorvel_no_such_function") == nullptr) return "quorvel_no_such_function";
    // Not reached here: by then abs was already set in the table being filled, which is why the
    // null check below shows that a half-filled table is dropped.
    return nullptr;
  });
  EXPECT_EQ(partial.error, "libc.so.6 has no quorvel_no_such_function");
  EXPECT_EQ(partial.abs, nullptr);
}

// EXPECT_EXIT runs the statement in a child process, so the _exit there leaves the test runner
// alive.
TEST(LoadLibraryDeathTest, AMissingRequiredLibraryEndsTheProcessAsTheLoaderWould) {
  EXPECT_EXIT(requireLibrary<AbsentApi>([](AbsentApi& api, void* lib) -> const char* {
                CORE_DYNLIB_LOOKUP(f)
                return nullptr;
              }),
              ::testing::ExitedWithCode(127),
              "quorvel: error while loading shared libraries: libquorvel-absent.so.0");
}

}  // namespace
}  // namespace core
