// The heap's pages mapped in bulk.
//
// A page of the heap costs a page fault the first time it is written: a trap into the kernel per
// page, dearer still on a virtual machine. When the program knows that it is about to fill a few
// hundred kilobytes of heap in small allocations (opening libcurl and OpenSSL, then a request,
// fill about half a megabyte), mapping those pages with one call costs about half of what
// faulting them in one by one does.
#pragma once

#include <cstddef>

namespace core {

// The allocator's own step (glibc's M_TOP_PAD default).
inline constexpr std::size_t kDefaultHeapGrowth = 128 * 1024;

// From now on the heap grows `bytes` beyond what each allocation needs, and a free leaves that
// much room at its top rather than giving it back. Room that is never written costs nothing.
// Called before the first allocation, it gives the heap that room from the start.
void growHeapBy(std::size_t bytes);

// Maps the pages of the heap's free room at its top, up to `bytes` of it, with one call; answers
// how many bytes were mapped. Without the kernel's support (before Linux 5.14) nothing is mapped
// and the pages fault in as they are used, as before. Under a sanitizer's allocator, which keeps
// a heap of its own, neither function does anything.
std::size_t prefaultHeap(std::size_t bytes);

}  // namespace core
