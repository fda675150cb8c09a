/*
 * Pins the exact text of both output forms, the refusal of non-finite numbers, the repair of
 * broken UTF-8 and the strictness of the parser. Expected strings are compared byte for byte, so a
 * change in spacing, key order or escaping fails here.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tovrin::json::Value;

TEST(Json, PrettyFormSortsKeysIndentsAndEscapesSlashes) {
  // Keys are given out of order on purpose. In the braces, a list of string-led pairs becomes an
  // object, while {1, 2.5, true, nullptr} becomes an array.
  Value v = {{"zeta", 1}, {"alpha", {{"path", "/tmp/a b"}, {"list", {1, 2.5, true, nullptr}}}}, {"empty", Value::object()}};
  EXPECT_EQ(tovrin::json::pretty(v),
            "{\n"
            "  \"alpha\" : {\n"
            "    \"list\" : [\n"
            "      1,\n"
            "      2.5,\n"
            "      true,\n"
            "      null\n"
            "    ],\n"
            "    \"path\" : \"\\/tmp\\/a b\"\n"
            "  },\n"
            "  \"empty\" : {},\n"
            "  \"zeta\" : 1\n"
            "}");
}

TEST(Json, CompactFormHasNoWhiteSpace) {
  Value v = {{"error", {{"code", "USAGE"}, {"message", "a/b — c"}}}};
  std::string s = tovrin::json::compact(v);
  EXPECT_EQ(s, "{\"error\":{\"code\":\"USAGE\",\"message\":\"a\\/b — c\"}}");
  EXPECT_EQ(Value::parse(s), v);
}

TEST(Json, NonFiniteNumbersAreRefused) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // The bad number sits in an array inside two objects, so the refusal has to come up through
    // the recursion.
    Value v = {{"deep", {{"x", Value::array({1.0, bad})}}}};
    EXPECT_THROW(tovrin::json::pretty(v), tovrin::json::SerializationError);
    EXPECT_THROW(tovrin::json::compact(v), tovrin::json::SerializationError);
  }
}

TEST(Json, InvalidUtf8BecomesReplacementCharacterAndNumbersRoundTrip) {
  // The literal is split after \xff because the hex escape would otherwise take in the following
  // b.
  Value v = {{"name", std::string("a\xff" "b")}, {"d", 0.1}, {"n", -3}, {"big", 1e300}};
  Value back = Value::parse(tovrin::json::pretty(v));
  EXPECT_EQ(back["name"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(back["d"].get<double>(), 0.1);
  EXPECT_EQ(back["n"].get<int>(), -3);
  EXPECT_EQ(back["big"].get<double>(), 1e300);
}

TEST(Json, StrictParserRefusesTrailingText) {
  EXPECT_NO_THROW(tovrin::json::parse(" {\"a\": 1} \n"));
  EXPECT_THROW(tovrin::json::parse("{\"a\": 1} x"), tovrin::json::SerializationError);
  EXPECT_THROW(tovrin::json::parse(""), tovrin::json::SerializationError);
}
