#include "cli/pkg/quorvelclient/decode.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "cli/pkg/core/headers.h"
#include "cli/pkg/textfmt/json.h"
#include "cli/pkg/textfmt/json_read.h"
#include "cli/pkg/textfmt/textfmt.h"

namespace quorvel::client {
namespace {

template <class J>
core::error typeError(std::string_view name, std::string_view want, const J& got) {
  return core::error("cannot decode " + std::string(jsonKind(got)) + " into member \"" +
                     std::string(name) + "\" of type " + std::string(want));
}

// Reads JSON text from outside: invalid UTF-8 replaced, then the fast reader with `builder`. What
// it declines goes the careful way, textfmt's reader of outside JSON: nesting bounded first, lone
// surrogate escapes replaced, then nlohmann's parser through `parse`, whose words a syntax error
// keeps. The fast reader declines deep nesting and lone surrogates itself, so what it takes needs
// neither step.
template <class J, class Builder, class Parse>
core::result<J> parseFromOutside(std::string_view text, Builder builder, Parse parse) {
  std::string valid = textfmt::validUTF8(text);
  if (textfmt::readJSON(valid, builder)) return builder.take();
  return textfmt::parseOutsideJSON<J>(valid, {.replaceLoneSurrogates = true}, parse);
}

// nlohmann's own builder of its plain values, as the fast reader's handler.
class PlainBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  PlainBuilder() : json_sax_dom_parser(value_, false) {}
  PlainBuilder(PlainBuilder&&) = delete;
  nlohmann::json take() { return std::move(value_); }

 private:
  nlohmann::json value_;
};

// Builds an ordered value from the parser's events. An object's members gather in a list of
// their own, reused at each depth; when the object closes they are sorted by name (stably, so
// the last of equal names is known) and moved into the value.
class OrderedBuilder {
 public:
  using Json = nlohmann::ordered_json;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return place(Json(v)); }
  bool string(std::string& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    open(true);
    return true;
  }
  bool key(std::string& k) {
    frames_[depth_ - 1].key = std::move(k);
    return true;
  }
  bool end_object() {
    auto& members = frames_[depth_ - 1].members;
    // Positions in order of name, and of arrival among equal names; most small objects arrive
    // in order already.
    order_.resize(members.size());
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    auto before = [&](std::uint32_t a, std::uint32_t b) {
      int c = members[a].first.compare(members[b].first);
      return c < 0 || (c == 0 && a < b);
    };
    if (!std::is_sorted(order_.begin(), order_.end(), before)) {
      std::sort(order_.begin(), order_.end(), before);
    }
    Json object = Json::object();
    auto& out = object.get_ref<Json::object_t&>();
    out.reserve(members.size());
    for (std::size_t k = 0; k < order_.size(); ++k) {
      auto& m = members[order_[k]];
      // Of members with one name, the last one given stands.
      if (k + 1 < order_.size() && members[order_[k + 1]].first == m.first) continue;
      out.emplace_back(std::move(m.first), std::move(m.second));
    }
    members.clear();
    --depth_;
    return place(std::move(object));
  }
  bool start_array(std::size_t) {
    open(false);
    return true;
  }
  bool end_array() {
    Json array = std::move(frames_[depth_ - 1].array);
    --depth_;
    return place(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    Json array;
    std::vector<std::pair<std::string, Json>> members;
    std::string key;
  };

  void open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.object = object;
    if (!object) f.array = Json::array();
  }

  bool place(Json v) {
    if (depth_ == 0) {
      root_ = std::move(v);
    } else if (Frame& f = frames_[depth_ - 1]; f.object) {
      f.members.emplace_back(std::move(f.key), std::move(v));
    } else {
      f.array.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;  // [0, depth_) are open
  std::vector<std::uint32_t> order_;
  std::size_t depth_ = 0;
  Json root_;
  std::string error_;
};

}  // namespace

core::result<nlohmann::json> parseJSON(std::string_view text) {
  return parseFromOutside<nlohmann::json>(
      text, PlainBuilder(),
      [](std::string_view t) -> core::result<nlohmann::json> { return nlohmann::json::parse(t); });
}

core::result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text) {
  return parseFromOutside<nlohmann::ordered_json>(
      text, OrderedBuilder(), [](std::string_view t) -> core::result<nlohmann::ordered_json> {
        OrderedBuilder builder;
        if (!nlohmann::ordered_json::sax_parse(t, &builder)) return core::fail(builder.error());
        return builder.take();
      });
}

template <class J>
const J* member(const J& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(std::string(name)); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (core::iequals(it.key(), name)) return &*it;
  }
  return nullptr;
}

template <class J>
core::result<void> expectObject(const J& v) {
  if (v.is_object() || v.is_null()) return {};
  return core::fail("cannot decode " + std::string(jsonKind(v)) + " into an object");
}

template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, std::string& out) {
  const J* v = member(obj, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return core::fail(typeError(name, "string", *v));
  out = v->template get<std::string>();
  return {};
}

template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, std::int64_t& out) {
  const J* v = member(obj, name);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_unsigned()) {
    auto u = v->template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return core::fail(typeError(name, "int64", *v));
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (!v->is_number_integer()) return core::fail(typeError(name, "int64", *v));
  out = v->template get<std::int64_t>();
  return {};
}

template <class J>
core::result<void> decodeMember(const J& obj, std::string_view name, bool& out) {
  const J* v = member(obj, name);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return core::fail(typeError(name, "bool", *v));
  out = v->template get<bool>();
  return {};
}

template <class J>
core::result<const J*> arrayMember(const J& obj, std::string_view name) {
  const J* v = member(obj, name);
  if (v == nullptr || v->is_null()) return nullptr;
  if (!v->is_array()) return core::fail(typeError(name, "array", *v));
  return v;
}

template <class J>
std::string_view jsonKind(const J& v) {
  // null, boolean, string, array, object, integer, floating point, other
  static constexpr textfmt::JSONKindWords kWords = {"null",   "bool",   "string", "array",
                                                    "object", "number", "number", "number"};
  return textfmt::jsonKindWord(v, kWords);
}

#define QUORVEL_DECODE_HELPERS(J)                                                      \
  template const J* member(const J&, std::string_view);                                \
  template core::result<void> expectObject(const J&);                                  \
  template core::result<void> decodeMember(const J&, std::string_view, std::string&);  \
  template core::result<void> decodeMember(const J&, std::string_view, std::int64_t&); \
  template core::result<void> decodeMember(const J&, std::string_view, bool&);         \
  template core::result<const J*> arrayMember(const J&, std::string_view);             \
  template std::string_view jsonKind(const J&);
QUORVEL_DECODE_HELPERS(nlohmann::json)
QUORVEL_DECODE_HELPERS(nlohmann::ordered_json)
#undef QUORVEL_DECODE_HELPERS

}  // namespace quorvel::client
