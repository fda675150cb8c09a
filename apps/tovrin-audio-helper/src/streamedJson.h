#pragma once
// Results too large to hold as a JSON tree (a long file's spectrum windows) stay in their
// compact form until they are written: the result holds a marker value for such an array, and
// writeJSON streams the platform's pretty form in chunks, building one element at a
// time. The bytes are exactly those of json::pretty on the materialized value.
#include "json/json.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tovrin::audio {

struct LazyArray {
  std::size_t size = 0;
  std::function<json::Value(std::size_t index)> element;  // builds element `index`
};

// A marker value standing for the array (kept alive by the process-wide registry).
json::Value lazyArrayValue(std::shared_ptr<const LazyArray> array);
bool isLazyArray(const json::Value& value);
bool containsLazyArray(const json::Value& value);
// The same value with every marker replaced by its elements.
json::Value materialize(const json::Value& value);

// The pretty form of `value` (markers expanded), handed to `sink` in pieces of about 64 KiB.
// Throws json::SerializationError (non-finite number) before or while writing; callers that
// must not write a part validate first with a sink that discards.
void streamPretty(const json::Value& value, const std::function<void(std::string_view)>& sink);

}  // namespace tovrin::audio
