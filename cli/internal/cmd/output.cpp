/*
 * Renders command results on a stream, either as JSON envelopes or as aligned plain text. emit and
 * emitList first compare the requested field names with the full records, then select members and
 * pick a writer by format. For tables, scalar turns values into cells and alignTable escapes and
 * pads them. The writers build their text in a string and hand it over in one write followed by a
 * flush, so a failed stream comes back as an error. An ndjson list does this once per record, so
 * lines already written stay when a later one fails.
 */
#include "cli/internal/cmd/output.h"

#include <algorithm>
#include <set>
#include <span>
#include <string_view>

#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::cmd {
namespace {

status flush(std::ostream& w, const std::string& text) {
  w.write(text.data(), static_cast<std::streamsize>(text.size()));
  return flushed(w);
}

// A record that is not an object becomes null instead of being dropped, so the output has as many
// entries as the input and in the same order.
json recordForList(json record, const std::vector<std::string>& fields) {
  if (!record.is_object()) return nullptr;
  return fields.empty() ? std::move(record) : selectFields(record, fields);
}

// Aligns cells: every cell but the last of its line is padded to the widest cell of its column
// plus two blanks. Control characters in a cell are written escaped, so one row stays one line
// and one cell one column; widths are terminal columns, so wide characters line up too.
std::string alignTable(std::vector<std::vector<std::string>> rows) {
  // Widths of the single cells, kept from the first pass so that the second can pad without
  // measuring again.
  std::vector<std::vector<std::size_t>> widths(rows.size());
  std::vector<std::size_t> width;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      std::string& cell = rows[r][i];
      // Must come before measuring: a line break is written as the two characters \n and has to
      // count as two columns.
      cell = textfmt::escapeControls(cell);
      widths[r].push_back(textfmt::displayWidth(cell));
      // Nothing follows the last cell of a line, so a long one there does not widen its column for
      // other rows.
      if (i + 1 == rows[r].size()) break;
      if (width.size() <= i) width.resize(i + 1, 0);
      width[i] = std::max(width[i], widths[r][i]);
    }
  }
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < rows[r].size(); ++i) {
      out += rows[r][i];
      // The subtraction can't wrap, because width[i] took in this very cell in the first pass.
      // With "id", "1" and "22" in a column the width is 2, and "1" gets 2 + 2 - 1 = 3 blanks.
      if (i + 1 < rows[r].size()) out.append(width[i] + 2 - widths[r][i], ' ');
    }
    out += '\n';
  }
  return out;
}

// The most member names a --fields warning lists.
constexpr std::size_t kListedMembers = 40;

// Writes one warning line for each name of `fields` that no object among `records` has as a
// member, naming the members they have. Nothing when no object is written: an empty answer says
// nothing of the names.
void warnUnmatchedFields(std::ostream* warnings, const std::vector<std::string>& fields,
                         std::span<const json> records) {
  if (warnings == nullptr || fields.empty()) return;
  auto isObject = [](const json& r) { return r.is_object(); };
  // Also true for an empty list, which therefore gives no warning.
  if (std::none_of(records.begin(), records.end(), isObject)) return;
  std::vector<const std::string*> unmatched;
  for (const auto& f : fields) {
    // One record with the member is enough. The name is compared as a whole and with its case, so
    // "client.name" does not reach into a nested object.
    bool matched = std::any_of(records.begin(), records.end(),
                               [&](const json& r) { return r.is_object() && r.contains(f); });
    // A name given twice is reported once; the search keeps the order in which the names were
    // given.
    if (!matched && std::find_if(unmatched.begin(), unmatched.end(), [&](const std::string* u) {
                      return *u == f;
                    }) == unmatched.end()) {
      unmatched.push_back(&f);
    }
  }
  if (unmatched.empty()) return;
  // Sorted and without duplicates. The views point into the records' own keys, so the records must
  // stay unchanged until the text is built.
  std::set<std::string_view> names;
  for (const auto& r : records) {
    if (!r.is_object()) continue;
    for (auto it = r.begin(); it != r.end(); ++it) names.insert(it.key());
  }
  // Member names come from the instance: kept on one line, and only so many of them.
  std::string members;
  std::size_t listed = 0;
  for (std::string_view n : names) {
    // Tested before a name is added, so exactly 40 names are listed in full and the dots appear
    // only when there is a 41st.
    if (listed == kListedMembers) {
      members += ", ...";
      break;
    }
    members += (listed++ == 0 ? "" : ", ") + textfmt::escapeControls(textfmt::validUTF8(n));
  }
  for (const std::string* f : unmatched) {
    *warnings << "warning: --fields name " << textfmt::quote(*f)
              << " matched no member of any record; members: " << members << "\n";
  }
}

}  // namespace

status flushed(std::ostream& w) {
  w.flush();
  if (!w) return core::fail("write output: stream error");
  return {};
}

json selectFields(const json& object, const std::vector<std::string>& fields) {
  if (fields.empty() || !object.is_object()) return object;
  // Members of this object are kept sorted by name, so the order of `fields` does not show in JSON
  // output, and a repeated field just sets the same member again.
  json out = json::object();
  for (const auto& f : fields) {
    if (auto it = object.find(f); it != object.end()) out[f] = *it;
  }
  return out;
}

status writeEnvelope(std::ostream& w, const json* data, const json* error, bool pretty) {
  std::string out;
  textfmt::JSONOptions o{.indent = pretty ? 2 : -1};
  // Written by hand so the payloads are not copied into an ordered container.
  out += pretty ? "{\n  \"schema_version\": \"1\"" : "{\"schema_version\":\"1\"";
  // A null pointer leaves the member out, while a pointer to a JSON null writes it as null. The
  // leading comma is right in every case because schema_version has already been written.
  auto member = [&](const char* name, const json* v) {
    if (!v) return;
    out += pretty ? ",\n  \"" : ",\"";
    out += name;
    out += pretty ? "\": " : "\":";
    // The payload starts one level deep, so in the indented form its members line up four blanks
    // in.
    textfmt::appendJSON(out, *v, o, 1);
  };
  member("data", data);
  member("error", error);
  out += pretty ? "\n}\n" : "}\n";
  return flush(w, out);
}

status emit(std::ostream& w, const std::string& format, const std::vector<std::string>& fields,
            const std::optional<json>& object, std::ostream* warnings) {
  // Uses the object before selection, since the warning lists the member names that selection
  // would remove.
  if (object) warnUnmatchedFields(warnings, fields, std::span(&*object, 1));
  std::optional<json> selected;
  if (object) selected = selectFields(*object, fields);
  // An absent object gives "data":null in the JSON forms; the table form gets the empty optional
  // instead and prints nothing.
  json data = selected ? *selected : json(nullptr);
  if (format == "table") return writeKV(w, selected);
  if (format == "json" || format == "ndjson") return writeEnvelope(w, &data, nullptr, false);
  if (format == "pretty") return writeEnvelope(w, &data, nullptr, true);
  return core::fail("unknown output format " + textfmt::quote(format));
}

status emitList(std::ostream& w, const std::string& format, const std::vector<std::string>& fields,
                std::vector<json> records, std::ostream* warnings) {
  // Has to run before the loops below, which move the records away.
  warnUnmatchedFields(warnings, fields, records);
  // The fields are passed as columns instead of being selected first, so a table shows them in the
  // order given.
  if (format == "table") return writeTable(w, fields, records);
  if (format == "ndjson") {
    for (auto& r : records) {
      json data = recordForList(std::move(r), fields);
      if (auto s = writeEnvelope(w, &data, nullptr, false); !s) return s;
    }
    return {};
  }
  if (format != "json" && format != "pretty") {
    return core::fail("unknown output format " + textfmt::quote(format));
  }
  // Made an array explicitly, so an empty list is written as [] and not as null.
  json data = json::array();
  auto& rows = data.get_ref<json::array_t&>();
  rows.reserve(records.size());
  for (auto& r : records) rows.push_back(recordForList(std::move(r), fields));
  return writeEnvelope(w, &data, nullptr, format == "pretty");
}

// Writes the bare value with a line end, without the envelope.
status writeJSON(std::ostream& w, const json& value, bool pretty) {
  std::string out = textfmt::toJSON(value, {.indent = pretty ? 2 : -1});
  out += '\n';
  return flush(w, out);
}

status writeKV(std::ostream& w, const std::optional<json>& object) {
  if (!object || !object->is_object() || object->empty()) return {};
  std::vector<std::vector<std::string>> rows;
  for (auto it = object->begin(); it != object->end(); ++it) {
    rows.push_back({it.key(), scalar(it.value())});
  }
  return flush(w, alignTable(std::move(rows)));
}

status writeTable(std::ostream& w, const std::vector<std::string>& columns,
                  const std::vector<json>& records) {
  if (records.empty()) return {};
  std::vector<std::string> cols = columns;
  // Only the first record decides the default columns; members that appear just in later records
  // are not shown.
  if (cols.empty()) cols = defaultColumns(records.front().is_object() ? &records.front() : nullptr);
  if (cols.empty()) return {};
  std::vector<std::vector<std::string>> rows{cols};
  for (const auto& r : records) {
    std::vector<std::string> row;
    for (const auto& c : cols) {
      const json* v = nullptr;
      if (r.is_object()) {
        if (auto it = r.find(c); it != r.end()) v = &*it;
      }
      // A missing member still takes an empty cell, so the cells after it stay under their
      // headings.
      row.push_back(v ? scalar(*v) : "");
    }
    rows.push_back(std::move(row));
  }
  return flush(w, alignTable(std::move(rows)));
}

// Takes up to four of the preferred names in the order listed here, whatever their order in the
// record: with name, title, phase, status and email present, email is left out. Without a
// preferred name, the first four members in sorted order are used.
std::vector<std::string> defaultColumns(const json* first) {
  std::vector<std::string> cols;
  if (!first || !first->is_object()) return cols;
  for (const char* name : {"id", "name", "title", "phase", "status", "email", "is_active"}) {
    if (cols.size() == 4) break;
    if (first->contains(name)) cols.emplace_back(name);
  }
  if (!cols.empty()) return cols;
  for (auto it = first->begin(); it != first->end() && cols.size() < 4; ++it) {
    cols.push_back(it.key());
  }
  return cols;
}

std::string scalar(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "";
    case json::value_t::string:
      // Bytes that are not valid UTF-8 are replaced, so "bad" followed by the byte 0xFF ends in
      // U+FFFD.
      return textfmt::validUTF8(value.get_ref<const std::string&>());
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      // Integers go through double as well, so 1234567 is shown as 1.234567e+06; the JSON forms do
      // not pass through here.
      return textfmt::cellNumber(value.get<double>());
    default:
      return textfmt::toJSON(value, {.escapeHTML = true});
  }
}

}  // namespace quorvel::cmd
