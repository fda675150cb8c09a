/*
 * Holds the untemplated half of the strict decoder: the error texts and the keyed lookup under
 * Object's required and optional. Failures leave as DecodeError, naming the member path and what
 * was found there.
 */
#include "StrictDecode.h"

namespace tovrin::decode {

std::string describeKind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a Boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "the whole number " + value.dump();
    case Json::value_t::number_float: return "the number " + value.dump();
    default: return "an unreadable value";
  }
}

void fail(const std::string& path, const std::string& expected, const Json& found) {
  std::string where = path.empty() ? "value" : path;
  throw DecodeError(where + ": expected " + expected + ", found " + describeKind(found));
}

// Only a reference to the value is kept, so the JSON must outlive this Object.
Object::Object(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
  if (!value_.is_object()) fail(path_, "an object", value_);
}

const Json* Object::member(const std::string& key) const {
  auto it = value_.find(key);
  // Treating null as absent here gives required and optional the same rule.
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace tovrin::decode
