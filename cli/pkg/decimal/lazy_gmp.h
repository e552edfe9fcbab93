// GMP, loaded when it is first called.
//
// Only the tools that compute with money need exact arithmetic, so libgmp is not linked to the
// programs: lazy_gmp.cpp defines the functions of GMP that decimal.cpp and GMP's C++ glue call,
// and the first call opens libgmp.so.10 and looks them all up once. GMP's functions have no way
// to report a failure, so a libgmp that cannot be opened ends the process as the dynamic loader
// would have ended it at start (core::missingLibrary). Servers call `loadGMP` as they start, so
// that a broken installation stops them there and never in the middle of a request.
#pragma once

namespace decimal {

// Opens libgmp now, if it is not open yet; ends the process when it cannot be.
void loadGMP();

}  // namespace decimal
