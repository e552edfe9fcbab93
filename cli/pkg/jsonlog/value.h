// Level, Value and Attr: what a JSON log record is made of.
//
// A Level is a number on the logging scale (debug -4, info 0, warning 4, error 8); numbers in
// between are allowed and print relative to the named level below them ("INFO+2"). A Value is
// one of: text, signed or unsigned integer, floating-point number, boolean, a JSON document,
// a time, a level, or a group of attributes (written as a nested object). An Attr is a key and
// a value. All three are plain immutable values, cheap to copy (a group shares its members)
// and safe to share between threads.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace jsonlog {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR", or one of them with the distance above it ("WARN+2"); below
// debug, the distance below it ("DEBUG-2").
std::string levelText(Level level);

struct Attr;

class Value {
 public:
  enum class Kind { String, Int, Uint, Float, Bool, Json, Time, Level, Group };
  using time_point = std::chrono::system_clock::time_point;

  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(bool b) : v_(b) {}
  template <class T>
  requires std::integral<T> &&(!std::same_as<T, bool>)Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}
  Value(Level l) : v_(l) {}
  Value(time_point t) : v_(t) {}
  static Value json(nlohmann::json j);
  static Value group(std::vector<Attr> attrs);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const std::string& str() const { return std::get<std::string>(v_); }
  std::int64_t i64() const { return std::get<std::int64_t>(v_); }
  std::uint64_t u64() const { return std::get<std::uint64_t>(v_); }
  double f64() const { return std::get<double>(v_); }
  bool boolean() const { return std::get<bool>(v_); }
  const nlohmann::json& doc() const { return std::get<nlohmann::json>(v_); }
  time_point time() const { return std::get<time_point>(v_); }
  Level level() const { return std::get<Level>(v_); }
  const std::vector<Attr>& members() const;

  // The plain text form: text as is, numbers in decimal, true/false, JSON compact, a time in
  // RFC 3339 (UTC), a level by `levelText`, a group as "[k=v k=v]".
  std::string text() const;

 private:
  // The order matches Kind.
  std::variant<std::string, std::int64_t, std::uint64_t, double, bool, nlohmann::json, time_point,
               Level, std::shared_ptr<const std::vector<Attr>>>
      v_;
};

struct Attr {
  std::string key;
  Value value;
};

inline Attr Group(std::string key, std::vector<Attr> attrs) {
  return Attr{std::move(key), Value::group(std::move(attrs))};
}

inline Attr Json(std::string key, nlohmann::json j) {
  return Attr{std::move(key), Value::json(std::move(j))};
}

}  // namespace jsonlog
