// Strict reading of replies: required and optional members, null, wrong types, integer ranges.
#include "StrictDecode.h"

#include <gtest/gtest.h>

namespace decode = tovrin::decode;
using Json = nlohmann::json;

namespace {

// Only a DecodeError counts as a refusal. A parse error escapes and fails the test, so malformed
// text cannot pass for a value of the wrong type.
template <class T>
bool reads(const std::string& text) {
  try {
    decode::as<T>(Json::parse(text));
    return true;
  } catch (const decode::DecodeError&) {
    return false;
  }
}

TEST(StrictDecode, IntegersTakeOnlyIntegerTokensInRange) {
  // Each flag says whether the token must be accepted as that integer type.
  struct Row { std::string text; bool i64, u32, i32; };
  // The rows sit on both sides of each type's limits: 4294967295 is the largest uint32_t and
  // 4294967296 is one too many. A token with a fraction or exponent is refused even when its value
  // is whole, as with 4.0 and 1e3.
  const std::vector<Row> rows = {
      {"0", true, true, true},
      {"-1", true, false, true},
      {"4294967295", true, true, false},
      {"4294967296", true, false, false},
      {"2147483648", true, true, false},
      {"-2147483649", true, false, false},
      {"9223372036854775807", true, false, false},
      {"9223372036854775808", false, false, false},
      {"18446744073709551616", false, false, false},  // read as a float by the parser
      {"-9223372036854775808", true, false, false},
      {"4.0", false, false, false},
      {"1.5", false, false, false},
      {"1e3", false, false, false},
      {"-0.0", false, false, false},
      {"\"5\"", false, false, false},
      {"true", false, false, false},
      {"null", false, false, false},
  };
  for (const auto& r : rows) {
    // Adds the token to a failure message, which would otherwise not show which row failed.
    SCOPED_TRACE(r.text);
    EXPECT_EQ(reads<std::int64_t>(r.text), r.i64);
    EXPECT_EQ(reads<std::uint32_t>(r.text), r.u32);
    EXPECT_EQ(reads<std::int32_t>(r.text), r.i32);
  }
  // Accepting the lowest value is not enough; it must also come through unchanged.
  EXPECT_EQ(decode::as<std::int64_t>(Json::parse("-9223372036854775808")), INT64_MIN);
}

TEST(StrictDecode, NumbersBooleansStrings) {
  EXPECT_TRUE(reads<double>("0.42"));
  // A whole number reads as a double, although 4.0 does not read as an integer.
  EXPECT_TRUE(reads<double>("1"));
  EXPECT_TRUE(reads<double>("-1e300"));
  EXPECT_FALSE(reads<double>("\"0.42\""));
  EXPECT_FALSE(reads<double>("null"));
  EXPECT_TRUE(reads<bool>("false"));
  EXPECT_FALSE(reads<bool>("0"));
  EXPECT_FALSE(reads<bool>("\"true\""));
  EXPECT_TRUE(reads<std::string>("\"\""));
  EXPECT_FALSE(reads<std::string>("1"));
  EXPECT_TRUE(reads<std::vector<std::string>>("[\"a\",\"b\"]"));
  // One element of the wrong type refuses the whole list.
  EXPECT_FALSE(reads<std::vector<std::string>>("[\"a\",1]"));
  // The parser refuses non-finite numbers outright, so they never reach a reader.
  EXPECT_THROW(Json j = Json::parse("1e400"), Json::exception);
  // NaN is not a JSON token, so this is a syntax error, while 1e400 is well formed and fails on
  // its range.
  EXPECT_THROW(Json j = Json::parse("NaN"), Json::parse_error);
}

TEST(StrictDecode, MembersRequiredOptionalAndNull) {
  Json j = Json::parse(R"({"a":"x","n":null,"i":3,"o":{"m":"y"}})");
  decode::Object o(j);
  EXPECT_EQ(o.required<std::string>("a"), "x");
  EXPECT_EQ(o.optional<std::string>("missing"), std::nullopt);
  // For an optional member null means the same as absent, while a required one refuses both.
  EXPECT_EQ(o.optional<std::string>("n"), std::nullopt);
  EXPECT_THROW(o.required<std::string>("n"), decode::DecodeError);
  EXPECT_THROW(o.required<std::string>("missing"), decode::DecodeError);
  // Optional covers absence only: a member that is present with the wrong type still throws.
  EXPECT_THROW(o.optional<std::string>("i"), decode::DecodeError);
  EXPECT_EQ(decode::Object(j["o"], "o").required<std::string>("m"), "y");
  EXPECT_THROW(decode::Object(Json::array()), decode::DecodeError);
  // This is a JSON string holding two braces, not an empty object.
  EXPECT_THROW(decode::Object(Json("{}")), decode::DecodeError);
  try {
    decode::Object(j["o"], "o").required<std::int64_t>("m");
    FAIL();
  } catch (const decode::DecodeError& e) {
    // The name given to Object is joined to the member's name with a dot, so the message locates a
    // nested value.
    EXPECT_STREQ(e.what(), "o.m: expected a whole number in range, found a string");
  }
}

}  // namespace
