// The heap's policy, in one place: how it grows, when its pages are mapped in bulk, what a
// long-lived server keeps of it and gives back.
//
// The heap's pages mapped in bulk.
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

// A long-lived server's heap: it grows by the allocator's own step again. The room a command
// leaves for its one request (growHeapBy) would be kept at the top of every thread's heap.
void useServerHeap();

// The heap of a server that answers many requests on many threads at once, on top of
// useServerHeap. Blocks of 64 KiB and more (a connection's full read buffer, request bodies, the
// arrays of a parsed message) are mapped on their own and go back to the system when freed;
// from a thread's heap they would not while anything above them lives. Below that, a thread's
// heap keeps up to 4 MiB free at its top instead of giving back all beyond 128 KiB: otherwise
// each request's answer and buffers are returned to the system when freed and faulted in again
// by the next request, a third of the CPU a tools/list costs.
void useHostedHeap();

// Hands the heap's free pages back to the system (after a request that used much of it). Safe
// from any thread; a trim already running hands back what this one would, so this one returns.
void trimHeap();

}  // namespace core
