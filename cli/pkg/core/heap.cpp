/*
 * Tunes glibc's allocator through mallopt and maps or returns heap pages in bulk. The settings
 * hold for the whole process, and under AddressSanitizer growHeapBy and prefaultHeap do nothing.
 */
#include "cli/pkg/core/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace core {

void growHeapBy(std::size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  // The cap of 64 MiB also keeps the value within mallopt's int parameter.
  mallopt(M_TOP_PAD, static_cast<int>(std::min<std::size_t>(bytes, 64u << 20)));
#else
  (void)bytes;
#endif
}

std::size_t prefaultHeap(std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return 0;
#else
  // The main arena's free room at its top (mallinfo2's keepcost) ends at the program break, and
  // allocations take it from its lower end.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const std::size_t room = mallinfo2().keepcost;
  if (end == static_cast<std::uintptr_t>(-1) || room > end) return 0;
  // Only whole pages inside the free room are touched, so the start rounds up and the stop rounds
  // down. With 4 KiB pages, a break at 0x30000, room 0x5800 and bytes 0x3400, begin is 0x2b000,
  // stop is 0x2e000 and 0x3000 bytes are mapped.
  const std::uintptr_t begin = (end - room + page - 1) & ~(page - 1);
  const std::uintptr_t stop = std::min(end, begin + bytes) & ~(page - 1);
  if (stop <= begin) return 0;
  if (::madvise(reinterpret_cast<void*>(begin), stop - begin, MADV_POPULATE_WRITE) != 0) return 0;
  return stop - begin;
#endif
}

void useServerHeap() { growHeapBy(kDefaultHeapGrowth); }

void useHostedHeap() {
#if defined(__GLIBC__)
  // Setting a threshold by hand also stops glibc from adjusting it as blocks are freed, so 64 KiB
  // stays the limit.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
#endif
}

void trimHeap() {
#if defined(__GLIBC__)
  static std::atomic<bool> trimming{false};
  // exchange answers the earlier value, so of several simultaneous callers one sees false and
  // trims, while the others leave without waiting.
  if (trimming.exchange(true)) return;
  malloc_trim(0);
  trimming = false;
#endif
}

}  // namespace core
