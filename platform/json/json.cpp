/*
 * Serialises nlohmann JSON values with a hand-written recursive writer, because the slash escaping
 * and the " : " separator are not what the library's own dump produces. The public overloads pass
 * through render to emit, which walks containers and hands leaves to appendScalar; strings and
 * object keys both end in appendString. Text accumulates in one string that is returned only on
 * success, so a refused number leaves the caller with an exception and no partial output.
 */
#include "json/json.h"

#include <cmath>

namespace tovrin::json {
namespace {

void appendString(std::string& out, const std::string& s) {
  // nlohmann escapes control characters and quotes; invalid UTF-8 becomes U+FFFD.
  std::string quoted = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Escaping runs on the finished, quoted text. A byte-wise test for '/' cannot hit part of
  // another character, since UTF-8 multi-byte sequences use only bytes of 0x80 and above.
  out.reserve(out.size() + quoted.size());
  for (char c : quoted) {
    if (c == '/') out += "\\/";
    else out += c;
  }
}

template <class J>
void appendScalar(std::string& out, const J& v) {
  // The check must come before dump, which would write NaN or an infinity as null without an
  // error.
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (!std::isfinite(d)) throw SerializationError("Invalid number value (" + std::string(std::isnan(d) ? "NaN" : "infinite") + ") in JSON write");
  }
  if (v.is_string()) {
    appendString(out, v.template get_ref<const std::string&>());
  } else {
    out += v.dump();
  }
}

template <class J>
void emit(std::string& out, const J& v, int indent, bool isPretty) {
  // A level is two spaces, so members of the outermost container sit at level 1 and its closing
  // bracket at level 0.
  auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
  };
  if (v.is_object()) {
    if (v.empty()) { out += "{}"; return; }
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ',';
      first = false;
      if (isPretty) newline(indent + 1);
      appendString(out, it.key());
      out += isPretty ? " : " : ":";
      emit(out, it.value(), indent + 1, isPretty);
    }
    if (isPretty) newline(indent);
    out += '}';
  } else if (v.is_array()) {
    if (v.empty()) { out += "[]"; return; }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      if (isPretty) newline(indent + 1);
      emit(out, e, indent + 1, isPretty);
    }
    if (isPretty) newline(indent);
    out += ']';
  } else {
    appendScalar(out, v);
  }
}

template <class J>
std::string render(const J& v, bool isPretty) {
  std::string out;
  emit(out, v, 0, isPretty);
  return out;
}

}  // namespace

std::string pretty(const Value& value) { return render(value, true); }
std::string compact(const Value& value) { return render(value, false); }
std::string pretty(const nlohmann::ordered_json& value) { return render(value, true); }
std::string compact(const nlohmann::ordered_json& value) { return render(value, false); }

Value parse(const std::string& text) {
  try {
    return Value::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's exception base class is caught here, so callers need to handle only
    // SerializationError.
    throw SerializationError(e.what());
  }
}

}  // namespace tovrin::json
