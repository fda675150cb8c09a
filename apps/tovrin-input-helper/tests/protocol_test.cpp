// Which request a line is, and the reply records on the wire.
#include <gtest/gtest.h>

#include "InputProtocol.h"
#include "json/json.h"

namespace tovrin::input {
namespace {

enum class Kind { permission, glow, shortcut, invalid };

// Whatever is not one of the three known requests counts as invalid, so a new alternative in
// Request needs a line here.
Kind kindOf(const Request& r) {
  if (std::holds_alternative<PermissionRequest>(r)) return Kind::permission;
  if (std::holds_alternative<PremiereGlowRequest>(r)) return Kind::glow;
  if (std::holds_alternative<InputRequest>(r)) return Kind::shortcut;
  return Kind::invalid;
}

// A line that does not fit one form is tried as the next. The op alone makes a permission request,
// even beside shortcut members. A glow without numeric seconds can still be a shortcut if it has
// those members, and a shortcut ignores an op that is unknown or not a string.
TEST(InputProtocol, LinesFallThroughPermissionGlowShortcut) {
  struct Row {
    std::string line;
    Kind kind;
  };
  // The key must be a whole number from 0 to 4294967295: 4.0 passes, while 1.5, -1 and 4294967296
  // do not. Modifiers must be an array holding only strings, though the names are not checked
  // here. A line holds exactly one JSON value; white space may follow it, other text may not.
  const std::vector<Row> rows = {
      {R"({"op":"requestAccessibility"})", Kind::permission},
      {R"({"op":"requestAccessibility","appPath":"/x","virtualKey":4,"modifiers":[]})", Kind::permission},
      {R"({"op":"showPremiereGlow","appPath":"/x","seconds":3})", Kind::glow},
      {R"({"op":"showPremiereGlow","appPath":"/x","seconds":0.5})", Kind::glow},
      {R"({"op":"showPremiereGlow","appPath":"/x","seconds":-1})", Kind::glow},   // refused later
      {R"({"op":"showPremiereGlow","appPath":"/x"})", Kind::invalid},             // no seconds
      {R"({"op":"showPremiereGlow","appPath":"/x","seconds":"10"})", Kind::invalid},
      {R"({"op":"showPremiereGlow","appPath":"/x","seconds":"10","virtualKey":4,"modifiers":[]})", Kind::shortcut},
      {R"({"appPath":"/x","virtualKey":4,"modifiers":[]})", Kind::shortcut},
      {R"({"op":"somethingElse","appPath":"/x","virtualKey":4,"modifiers":["command"]})", Kind::shortcut},
      {R"({"op":7,"appPath":"/x","virtualKey":4,"modifiers":[]})", Kind::shortcut},
      {R"({"appPath":"/x","virtualKey":4294967295,"modifiers":[]})", Kind::shortcut},
      {R"({"appPath":"/x","virtualKey":4.0,"modifiers":[]})", Kind::shortcut},
      {R"({"appPath":"/x","virtualKey":-1,"modifiers":[]})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":1.5,"modifiers":[]})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":4294967296,"modifiers":[]})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":1e300,"modifiers":[]})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":"4","modifiers":[]})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":4})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":4,"modifiers":"command"})", Kind::invalid},
      {R"({"appPath":"/x","virtualKey":4,"modifiers":["command",1]})", Kind::invalid},
      {R"({"appPath":null,"virtualKey":4,"modifiers":[]})", Kind::invalid},
      {R"({"virtualKey":4,"modifiers":[]})", Kind::invalid},
      {"", Kind::invalid},
      {"   ", Kind::invalid},
      {"null", Kind::invalid},
      {"[]", Kind::invalid},
      {"not json", Kind::invalid},
      {R"({"op":"requestAccessibility"} trailing)", Kind::invalid},
      {R"({"op":"requestAccessibility"}{"op":"requestAccessibility"})", Kind::invalid},
      {"{\"appPath\":\"/x\xff\",\"virtualKey\":4,\"modifiers\":[]}", Kind::invalid},   // invalid UTF-8
      {"{\"appPath\":\"/x\",\"virtualKey\":4,\"modifiers\":[]}\r", Kind::shortcut},    // white space after
  };
  // EXPECT lets the loop go on after a mismatch, and the printed line tells which row failed.
  for (const Row& row : rows) EXPECT_EQ(kindOf(decodeRequest(row.line)), row.kind) << row.line;
}

TEST(InputProtocol, MembersAreRead) {
  // The key is 0x80000000 + 65, the form the shortcut key tests use for a character, here "A". It
  // is above the largest signed 32-bit value, so it has to stay unsigned all the way. The repeated
  // modifier checks that order and duplicates survive decoding.
  auto r = decodeRequest(R"({"appPath":"/A/B.app","virtualKey":2147483713,"modifiers":["command","shift","command"]})");
  auto* input = std::get_if<InputRequest>(&r);
  // get_if gives null for another kind of request, so the test must stop here before it reads the
  // members.
  ASSERT_TRUE(input);
  EXPECT_EQ(input->appPath, "/A/B.app");
  EXPECT_EQ(input->virtualKey, 2147483713u);
  EXPECT_EQ(input->modifiers, (std::vector<std::string>{"command", "shift", "command"}));
  // A number too large for a double is not a number: the line is not JSON at all.
  EXPECT_EQ(kindOf(decodeRequest(R"({"op":"showPremiereGlow","appPath":"rel/P.app","seconds":1e400})")), Kind::invalid);
}

TEST(InputProtocol, RepliesAreCompactLinesWithoutAbsentMembers) {
  // Compared as exact text, which fixes the alphabetical order of the members, the lack of spaces
  // and the closing line feed. The empty pid is left out, not written as null.
  EXPECT_EQ(encodeReply(InputResult{false, false, std::nullopt, std::string(kInvalidInputRequest)}),
            "{\"error\":\"Invalid input request\",\"posted\":false,\"premiereFrontmost\":false}\n");
  EXPECT_EQ(encodeReply(InputResult{true, false, 1234, std::nullopt}),
            "{\"pid\":1234,\"posted\":true,\"premiereFrontmost\":false}\n");
  EXPECT_EQ(encodeReply(PremiereGlowResult{true, std::nullopt}), "{\"shown\":true}\n");
  std::string failed = encodeReply(PremiereGlowResult{false, std::string("Expected one Premiere process at /A/P.app")});
  // Compared after parsing, so neither the order of the members nor the way the slashes are
  // escaped matters here.
  EXPECT_EQ(json::parse(failed), json::parse(R"({"shown":false,"error":"Expected one Premiere process at /A/P.app"})"));
  EXPECT_EQ(failed.back(), '\n');
  // The first line feed must also be the last byte. A client such as SocketClient stops reading at
  // the first one, so one inside the text could cut the reply short.
  EXPECT_EQ(failed.find('\n'), failed.size() - 1);
}

}  // namespace
}  // namespace tovrin::input
