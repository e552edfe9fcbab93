// utf8proc, loaded when it is first called.
//
// Most runs of the command-line program never look at a character outside ASCII, so libutf8proc
// is not linked to the programs: lazy_utf8proc.cpp defines the three functions of it that they
// call (utf8proc_iterate, utf8proc_category and utf8proc_charwidth), and the first call opens
// libutf8proc.so.2 and looks them up once. No function can report that the library is missing, so a
// library that cannot be opened ends the process as the dynamic loader would have ended it at start
// (core::missingLibrary). Servers call `loadUnicode` as they start, so that a broken installation
// stops them there and never in the middle of a request.
#pragma once

namespace textfmt {

// Opens libutf8proc now, if it is not open yet; ends the process when it cannot be.
void loadUnicode();

}  // namespace textfmt
