// The HTTP stack's libraries, loaded when they are first called.
//
// libcurl and the libraries it needs (TLS, compression, name and directory services: some thirty
// shared objects), and libcrypto, are not linked to the program: lazy_libs.cpp defines the
// functions of theirs that the program calls, and the first call into a library loads it
// (libcurl.so.4, libcrypto.so.3) and looks up its functions once. Commands that make no request
// (version, help, completion) thus start without loading any of them. When a library or one of
// its functions cannot be found, each function answers as the library does when it lacks the
// resources it needs (no handle, CURLE_FAILED_INIT, 0 for failure and the like), and
// curlLoadError() says why for libcurl. Safe from any thread: each load happens once.
#pragma once

#include <string>

namespace quorvel::client {

// Why libcurl could not be loaded; empty when it was loaded or has not been needed yet.
std::string curlLoadError();

}  // namespace quorvel::client
