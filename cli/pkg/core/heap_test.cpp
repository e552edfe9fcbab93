#include "cli/pkg/core/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

namespace core {
namespace {

// Allocations after prefaultHeap land on pages already mapped: hundreds of kilobytes of small
// blocks written without a page fault each.
TEST(Heap, RoomMappedAheadTakesNoFaultPerPage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps a heap of its own";
#else
  auto minorFaults = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
  };
  constexpr std::size_t kRoom = 1024 * 1024;
  growHeapBy(kRoom);
  // Small blocks until the heap has grown, and with it the room at its top.
  std::vector<std::unique_ptr<char[]> > blocks;
  for (std::size_t taken = 0; mallinfo2().keepcost < kRoom / 2 && taken < 4 * kRoom;
       taken += 1024) {
    blocks.emplace_back(new char[1024]);
  }
  ASSERT_GE(mallinfo2().keepcost, kRoom / 2);

  const std::size_t mapped = prefaultHeap(kRoom / 2);
  EXPECT_GE(mapped, kRoom / 2 - 4096);
  EXPECT_LE(mapped, kRoom / 2);

  const long before = minorFaults();
  for (std::size_t written = 0; written < kRoom / 4; written += 1024) {
    blocks.emplace_back(new char[1024]);
    blocks.back()[0] = blocks.back()[1023] = 1;
  }
  const long faults = minorFaults() - before;
  EXPECT_LT(faults, 16) << "a fault for each of " << kRoom / 4 / 4096 << " pages";

  growHeapBy(128 * 1024);  // the allocator's own default again
#endif
}

}  // namespace
}  // namespace core
