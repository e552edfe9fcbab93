// The HTTP stack's libraries, loaded when they are first called.
//
// libcurl and the libraries it needs (TLS, compression, name and directory services: some thirty
// shared objects) are not linked to the program: lazy_libs.cpp defines the functions of libcurl
// that the program calls, and the first call loads libcurl.so.4 and looks up its functions once.
// Commands that make no request (version, help, completion) thus start without loading any of
// them. When libcurl or one of its functions cannot be found, each function answers as libcurl
// does when it lacks the resources it needs (no handle, CURLE_FAILED_INIT and the like), and
// curlLoadError() says why. Safe from any thread: the load happens once. libcrypto, for digests
// and random bytes, is loaded the same way by core/crypto.h.
#pragma once

#include <cstddef>
#include <string>

namespace quorvel::client {

// About as much heap as loading libcurl and OpenSSL and then one request fill. The program lets
// the heap grow that much beyond each need (core::growHeapBy), and the loader maps that room with
// one call before it opens libcurl (core::prefaultHeap).
inline constexpr std::size_t kHeapForRequests = 448 * 1024;

// Why libcurl could not be loaded; empty when it was loaded or has not been needed yet.
std::string curlLoadError();

}  // namespace quorvel::client
