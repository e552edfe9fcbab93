// Manual pages of the command tree, written from the texts its help pages show.
//
// `manPages` renders one page in man(7) markup for the root ("quorvel") and one for each visible
// command group below it ("quorvel-projects"), all in section 1: the name line from the short
// help, the usage lines, the help text as the description, every command of a group with its
// usage, help text and options, the global options, the sections the root supplies for every
// page (exit status, environment, files, notes), the page's own examples and cross references.
// A help text is prose that fills; its lines that start with blanks keep their layout, and a line
// in capitals that opens a paragraph is a heading. Text is escaped so that no character of it
// reads as markup, and characters beyond ASCII are written as named code points, so the pages are
// plain ASCII. It only reads the tree.
//
// `newManCmd` is the hidden `__man DIR` command: it writes each page to DIR/NAME.1, for the build
// to compress and install.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/internal/cmd/command.h"

namespace quorvel::cmd {

struct ManPage {
  std::string name;  // "quorvel-projects"
  std::string text;  // the page's man(7) source
};

std::vector<ManPage> manPages(const Command& root, const RootHooks& hooks);

std::unique_ptr<Command> newManCmd(const Command* root, std::shared_ptr<RootHooks> hooks);

}  // namespace quorvel::cmd
