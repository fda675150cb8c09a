#pragma once
// Strict reading of JSON into our own types, for replies that come from another program.
//
// A type takes part by offering `static T fromJson(const Json&)`, built from `Object` below:
//   - a required member must be present and not null;
//   - an optional member that is absent or null is simply missing;
//   - a member of the wrong JSON type fails the whole value (DecodeError), it is never skipped;
//   - integers accept only integer tokens that fit the target type ("4.0", "1.5", "-1" for an
//     unsigned type and "4294967296" for a 32-bit one all fail);
//   - floating-point members accept any JSON number that is finite;
//   - Booleans accept only true and false.
// Members not asked for are ignored. Errors name the member path ("progress: expected a number,
// found a string").
#include <nlohmann/json.hpp>

#include <concepts>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tovrin::decode {

using Json = nlohmann::json;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <class T>
concept SelfDecoding = requires(const Json& j) {
  { T::fromJson(j) } -> std::same_as<T>;
};

// "a string", "an object", ... for error texts.
std::string describeKind(const Json& value);
[[noreturn]] void fail(const std::string& path, const std::string& expected, const Json& found);

// One JSON value as T.
template <class T>
T as(const Json& value, const std::string& path = {});

template <class T>
struct Reader;  // specialised below; T::fromJson for SelfDecoding types

template <>
struct Reader<Json> {
  static Json read(const Json& v, const std::string&) { return v; }
};

template <>
struct Reader<std::string> {
  static std::string read(const Json& v, const std::string& path) {
    if (!v.is_string()) fail(path, "a string", v);
    return v.get_ref<const std::string&>();
  }
};

template <>
struct Reader<bool> {
  static bool read(const Json& v, const std::string& path) {
    if (!v.is_boolean()) fail(path, "true or false", v);
    return v.get<bool>();
  }
};

template <>
struct Reader<double> {
  static double read(const Json& v, const std::string& path) {
    if (!v.is_number()) fail(path, "a number", v);
    double d = v.get<double>();
    if (!std::isfinite(d)) fail(path, "a finite number", v);
    return d;
  }
};

template <std::integral I>
  requires(!std::same_as<I, bool>)
struct Reader<I> {
  static I read(const Json& v, const std::string& path) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return static_cast<I>(u);
    } else if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      bool fits = std::is_signed_v<I>
                      ? (s >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                         s <= static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                      : (s >= 0 && static_cast<std::uint64_t>(s) <=
                                       static_cast<std::uint64_t>(std::numeric_limits<I>::max()));
      if (fits) return static_cast<I>(s);
    }
    fail(path, "a whole number in range", v);
  }
};

template <SelfDecoding T>
struct Reader<T> {
  static T read(const Json& v, const std::string&) { return T::fromJson(v); }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::vector<T> read(const Json& v, const std::string& path) {
    if (!v.is_array()) fail(path, "an array", v);
    std::vector<T> out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      out.push_back(Reader<T>::read(v[i], path + "[" + std::to_string(i) + "]"));
    return out;
  }
};

template <class T>
T as(const Json& value, const std::string& path) {
  return Reader<T>::read(value, path);
}

// Keyed reading of one JSON object. Fails at construction when the value is not an object.
class Object {
 public:
  explicit Object(const Json& value, std::string path = {});

  // Absent or null: DecodeError.
  template <class T>
  T required(const std::string& key) const {
    const Json* m = member(key);
    if (!m) throw DecodeError(join(key) + ": required member is missing");
    try {
      return Reader<T>::read(*m, join(key));
    } catch (const nlohmann::json::exception& e) {
      throw DecodeError(join(key) + ": " + e.what());
    }
  }

  // Absent or null: nullopt.
  template <class T>
  std::optional<T> optional(const std::string& key) const {
    const Json* m = member(key);
    if (!m) return std::nullopt;
    try {
      return Reader<T>::read(*m, join(key));
    } catch (const nlohmann::json::exception& e) {
      throw DecodeError(join(key) + ": " + e.what());
    }
  }

  // The member, or null when it is absent or JSON null.
  const Json* member(const std::string& key) const;

 private:
  std::string join(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  const Json& value_;
  std::string path_;
};

}  // namespace tovrin::decode
