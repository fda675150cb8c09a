// Streamed arrays: the bytes are those of the platform's pretty form of the whole value.
#include "streamedJson.h"

#include <gtest/gtest.h>

using namespace tovrin::audio;
namespace json = tovrin::json;

namespace {

// Mixes a three-element lazy array, an empty lazy one and plain values with null, a two-byte UTF-8
// character, a slash and empty containers, so the comparison also covers the spots where a
// streaming writer could part from the ordinary one.
json::Value sample() {
  auto arr = std::make_shared<LazyArray>();
  arr->size = 3;
  arr->element = [](std::size_t i) {
    return json::Value{{"i", i}, {"path", "a/b"}, {"bands", json::Value::array({1.5, nullptr, -0.1})},
                       {"t", {{"ticks", "0"}, {"seconds", 0.4 * static_cast<double>(i)}}}};
  };
  auto empty = std::make_shared<LazyArray>();
  return {{"analyses", {{"spectrum", {{"windows", lazyArrayValue(arr)}, {"summary", {{"x", 1}}}, {"none", lazyArrayValue(empty)}}}}},
          {"media", {{"path", "/x/\xc3\xa9.wav"}, {"list", json::Value::array({1, 2, json::Value::object()})}}},
          {"empty", json::Value::array()}};
}

}  // namespace

TEST(StreamedJson, SameBytesAsThePrettyFormOfTheMaterializedValue) {
  json::Value v = sample();
  EXPECT_TRUE(containsLazyArray(v));
  json::Value full = materialize(v);
  EXPECT_FALSE(containsLazyArray(full));
  EXPECT_EQ(full["analyses"]["spectrum"]["windows"].size(), 3u);
  std::string streamed;
  streamPretty(v, [&](std::string_view s) { streamed.append(s); });
  EXPECT_EQ(streamed, json::pretty(full));
}

TEST(StreamedJson, LargeArraysArriveInChunks) {
  auto arr = std::make_shared<LazyArray>();
  arr->size = 20000;
  arr->element = [](std::size_t i) { return json::Value{{"n", i}}; };
  json::Value v = {{"w", lazyArrayValue(arr)}};
  std::string streamed;
  int chunks = 0;
  streamPretty(v, [&](std::string_view s) {
    ++chunks;
    // Each element takes at least 7 bytes, as in {"n":0}, so 20000 of them exceed 140000 bytes:
    // output gathered into one string would fail both this limit and the chunk count below.
    EXPECT_LE(s.size(), 70000u);
    streamed.append(s);
  });
  EXPECT_GT(chunks, 5);
  EXPECT_EQ(streamed, json::pretty(materialize(v)));
}

TEST(StreamedJson, NonFiniteNumbersThrow) {
  auto arr = std::make_shared<LazyArray>();
  arr->size = 2;
  // Only the second element is NaN, which JSON cannot express, so the error has to come out of an
  // element made during the walk, after a good one.
  arr->element = [](std::size_t i) { return json::Value{{"v", i == 1 ? NAN : 1.0}}; };
  json::Value v = {{"w", lazyArrayValue(arr)}};
  EXPECT_THROW(streamPretty(v, [](std::string_view) {}), json::SerializationError);
}
