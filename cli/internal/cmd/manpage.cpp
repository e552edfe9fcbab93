#include "cli/internal/cmd/manpage.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

// Text as man(7) reads it literally: a backslash and a dash escaped (a plain "-" may print as a
// hyphen, which does not copy back as the "--" of an option), control characters as blanks, and
// every character beyond ASCII as its code point, invalid UTF-8 as U+FFFD.
std::string escape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else if (c < 0x20 || c == 0x7f) {
        out += ' ';
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                          static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
      cp = 0xFFFD;
      n = 1;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
    out += buf;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// One line of input that holds text: a leading period or apostrophe would make it a request.
std::string textLine(std::string_view s) {
  std::string e = escape(s);
  if (!e.empty() && (e[0] == '.' || e[0] == '\'')) e.insert(0, "\\&");
  return e + "\n";
}

// A macro argument in double quotes; a double quote inside is written as a named character.
std::string quotedArg(std::string_view s) {
  std::string out = "\"";
  for (char c : escape(s)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out + "\"";
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "EXIT CODES": capitals and blanks only, at least two letters.
bool isHeading(std::string_view line) {
  int letters = 0;
  for (char c : line) {
    if (c >= 'A' && c <= 'Z') {
      ++letters;
    } else if (c != ' ') {
      return false;
    }
  }
  return letters >= 2;
}

// A help text as paragraphs, split at blank lines. `leadPara` opens the first one too, where
// other text stands above it.
std::string block(std::string_view text, bool leadPara) {
  std::string out;
  bool fill = true;         // filling lines, as opposed to keeping their layout
  bool opening = leadPara;  // the next line of text opens a paragraph
  bool first = true;        // no line of the current paragraph written yet
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = std::min(text.find('\n', pos), text.size());
    std::string_view line = trimEnd(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) {
      if (!first) opening = true;
      first = true;
      continue;
    }
    if (opening) {
      if (!fill) out += ".fi\n";
      fill = true;
      out += ".PP\n";
      opening = false;
    }
    const bool keepLayout = line.front() == ' ' || line.front() == '\t';
    if (first && !keepLayout && isHeading(line)) {
      out += ".B\n" + textLine(line) + ".br\n";
    } else {
      if (fill == keepLayout) out += keepLayout ? ".nf\n" : ".fi\n";
      fill = !keepLayout;
      out += textLine(line);
    }
    first = false;
  }
  if (!fill) out += ".fi\n";
  return out;
}

std::string optionItem(const OptionDoc& d) {
  std::string tag;
  for (const auto& n : d.names) tag += (tag.empty() ? "\\fB" : ", \\fB") + escape(n) + "\\fR";
  if (!d.type.empty()) tag += " \\fI" + escape(d.type) + "\\fR";
  return ".TP\n" + tag + "\n" + textLine(d.description);
}

bool isHelpFlag(const OptionDoc& d) {
  for (const auto& n : d.names) {
    if (n == "--help") return true;
  }
  return false;
}

// The options a command adds beyond the help flag that every command has.
std::string ownOptions(const OptionDocs& docs) {
  std::string out;
  for (const auto& d : docs.own) {
    if (!isHelpFlag(d)) out += optionItem(d);
  }
  return out;
}

std::string usage(const Command& cmd) {
  std::string out = ".nf\n";
  for (const auto& line : usageLines(cmd)) out += "\\fB" + escape(line) + "\\fR\n";
  return out + ".fi\n";
}

std::string help(const Command& cmd) { return cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp; }

std::string pageName(const Command& root, const Command& group) {
  return root.name + "-" + group.name;
}

std::string reference(const std::string& page) { return "\\fB" + escape(page) + "\\fR(1)"; }

std::string header(const std::string& name, const Command& cmd, const Command& root,
                   const RootHooks& hooks) {
  std::string title;
  for (char c : name) title += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  std::string summary = cmd.shortHelp;
  if (summary.ends_with('.')) summary.pop_back();
  return ".TH " + quotedArg(title) + " 1 \"\" " + quotedArg(root.name + " " + hooks.version) +
         " \"User Commands\"\n.nh\n.SH NAME\n" + escape(name) + " \\- " + escape(summary) +
         "\n.SH SYNOPSIS\n" + usage(cmd) + ".SH DESCRIPTION\n" + block(help(cmd), false);
}

// The sections of every command below `cmd`, depth first in name order.
std::string commandSections(const Command& cmd, const RootHooks& hooks) {
  std::string out;
  for (const Command* c : visibleChildren(cmd)) {
    out += ".SS\n" + textLine(c->path()) + usage(*c) + block(help(*c), true) +
           ownOptions(optionDocs(*c, hooks)) + commandSections(*c, hooks);
  }
  return out;
}

// A term in bold with its text indented below it.
std::string taggedItem(std::string_view term, std::string_view text) {
  return ".TP\n\\fB" + escape(term) + "\\fR\n" + textLine(text);
}

std::string section(const DocSection& d) {
  std::string out = ".SH " + escape(d.title) + "\n";
  for (const auto& [term, text] : d.items) out += taggedItem(term, text);
  if (!d.after.empty()) out += ".PP\n" + textLine(d.after);
  return out;
}

std::string examples(const Command& cmd) {
  cmd.children();  // a group's verbs add their examples as they are made
  if (cmd.examples.empty()) return "";
  std::string out = ".SH EXAMPLES\n";
  for (const auto& e : cmd.examples) out += taggedItem(e.command, e.description);
  return out;
}

// The sections every page ends with: the root's, then the page's examples.
std::string closing(const Command& cmd, const RootHooks& hooks) {
  std::string out;
  if (hooks.manual) {
    for (const auto& d : hooks.manual()) out += section(d);
  }
  return out + examples(cmd);
}

std::string groupPage(const Command& root, const Command& group, const RootHooks& hooks) {
  std::string out = header(pageName(root, group), group, root, hooks);
  OptionDocs docs = optionDocs(group, hooks);
  if (std::string own = ownOptions(docs); !own.empty()) out += ".SH OPTIONS\n" + own;
  out += ".SH COMMANDS\n" + commandSections(group, hooks);
  if (!docs.inherited.empty()) out += ".SH GLOBAL OPTIONS\n";
  for (const auto& d : docs.inherited) out += optionItem(d);
  return out + closing(group, hooks) + ".SH SEE ALSO\n" + reference(root.name) + "\n";
}

bool isGroup(const Command& cmd) { return !visibleChildren(cmd).empty(); }

std::string rootPage(const Command& root, const RootHooks& hooks) {
  std::string out = header(root.name, root, root, hooks) + ".SH COMMANDS\n";
  std::string seeAlso;
  for (const Command* c : visibleChildren(root)) {
    out += ".TP\n\\fB" + escape(c->name) + "\\fR\n" + textLine(c->shortHelp);
    if (isGroup(*c)) {
      std::string ref = reference(pageName(root, *c));
      out += "See " + ref + ".\n";
      seeAlso += (seeAlso.empty() ? "" : ",\n") + ref;
    }
  }
  out += ".SH OPTIONS\n";
  for (const auto& d : optionDocs(root, hooks).own) out += optionItem(d);
  out += closing(root, hooks);
  if (!seeAlso.empty()) out += ".SH SEE ALSO\n" + seeAlso + "\n";
  return out;
}

}  // namespace

std::vector<ManPage> manPages(const Command& root, const RootHooks& hooks) {
  std::vector<ManPage> pages{{root.name, rootPage(root, hooks)}};
  for (const Command* c : visibleChildren(root)) {
    if (isGroup(*c)) pages.push_back({pageName(root, *c), groupPage(root, *c, hooks)});
  }
  return pages;
}

std::unique_ptr<Command> newManCmd(const Command* root, std::shared_ptr<RootHooks> hooks) {
  auto c = makeCommand("__man", "Write the manual pages into a directory.");
  c->use = "__man <dir>";
  c->hidden = true;
  c->skipPreRun = true;
  c->args = ArgsRule::exact(1);
  c->run = [root, hooks](Invocation& inv) -> status {
    for (const auto& page : manPages(*root, *hooks)) {
      std::string path = inv.args[0] + "/" + page.name + ".1";
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f << page.text;
      f.close();
      if (!f) return core::fail("cannot write " + textfmt::quote(path));
    }
    return {};
  };
  return c;
}

}  // namespace quorvel::cmd
