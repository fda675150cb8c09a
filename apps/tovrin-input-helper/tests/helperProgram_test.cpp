// The built helper without a display: the probe's command line, the status file, the socket
// file and its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "AccessibilityProbe.h"
#include "harness.h"
#include "inputTestSupport.h"
#include "json/json.h"

namespace tovrin::input {
namespace {

namespace fs = std::filesystem;
using tovrin::test::readFile;
using tovrin::test::runProcess;

// Environment for each child run: HOME points at the throwaway folder, so the support folder lands
// there, and the display number is one where no X server is expected to answer.
const std::map<std::string, std::string> noDisplay(const test::ShortHome& home) {
  return {{"HOME", home.path()}, {"DISPLAY", ":65000"}};
}

TEST(AccessibilityProbe, ArgumentScan) {
  using V = std::vector<std::string>;
  // No switch, or a switch with nothing after it, gives nullopt, which the helper treats as a
  // normal launch rather than an error.
  EXPECT_EQ(probeArgument(V{"h"}), std::nullopt);
  EXPECT_EQ(probeArgument(V{"h", "--accessibility-probe"}), std::nullopt);
  EXPECT_EQ(probeArgument(V{"h", "--accessibility-probe", "p"}), "p");
  // The first switch decides: the one at index 2 takes index 3 as its value, although that is the
  // switch text again, and "p" is not looked at.
  EXPECT_EQ(probeArgument(V{"h", "x", "--accessibility-probe", "--accessibility-probe", "p"}), "--accessibility-probe");
  EXPECT_EQ(probeArgument(V{"--accessibility-probe", "h"}), "h");   // argv[0] counts too
}

TEST(AccessibilityProbe, PathsTable) {
  const std::string support = "/h/Library/Application Support/Tovrin";
  struct Row {
    std::string argument;
    std::optional<std::string> accepted;
  };
  // Acceptance works on the text of the path, since none of these folders need to exist. "." and
  // ".." are folded first, then the file must sit directly in the support folder and start with
  // the prefix. The result is the folded path, not the argument:
  // "/link/../input-accessibility-probe-x" comes back without "/link/..".
  const std::vector<Row> rows = {
      {support + "/input-accessibility-probe-1", support + "/input-accessibility-probe-1"},
      {support + "/input-accessibility-probe-", support + "/input-accessibility-probe-"},
      {support + "/input/input-accessibility-probe-1", std::nullopt},
      {support + "/other-probe-1", std::nullopt},
      {support + "/input/../input-accessibility-probe-x", support + "/input-accessibility-probe-x"},
      {support + "/./input-accessibility-probe-x", support + "/input-accessibility-probe-x"},
      {support + "/link/../input-accessibility-probe-x", support + "/input-accessibility-probe-x"},
      {"/h/Library/Application Support/input-accessibility-probe-1", std::nullopt},
      {support, std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(acceptedProbePath(row.argument, support), row.accepted) << row.argument;
}

TEST(HelperProgram, ProbeWritesTheRecordOrRefuses) {
  test::ShortHome home;
  // The "input" folder must exist so that the nested row below is refused for its path and not for
  // a missing parent, and so that "input/.." is also a real route on disk.
  fs::create_directories(home.support() + "/input");
  const std::string probe = home.support() + "/input-accessibility-probe-abc";
  // Leftover x characters after a shorter record would make the JSON parse below fail.
  tovrin::test::writeFile(probe, std::string(200, 'x'));   // a longer file is replaced whole
  auto r = runProcess(test::helperPath(), {"--accessibility-probe", probe}, noDisplay(home));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  auto v = json::parse(readFile(probe));
  EXPECT_EQ(v["trusted"], false);
  EXPECT_TRUE(v["pid"].is_number_integer());
  EXPECT_EQ(v.size(), 2u);
  // The record is compact JSON on one line, with no space and no newline at its end.
  EXPECT_EQ(readFile(probe).find_first_of(" \n"), std::string::npos);
  // No socket, no status file in probe mode.
  EXPECT_FALSE(fs::exists(home.socket()));
  EXPECT_FALSE(fs::exists(home.status()));

  struct Row {
    std::string argument;
    int status;
  };
  // Status 2 means the path was refused. In the last row the switch appears twice, so the second
  // one becomes the path, as in ArgumentScan, and is refused as a name outside the support folder.
  const std::vector<Row> rows = {
      {home.support() + "/input/input-accessibility-probe-abc", 2},
      {home.support() + "/other-abc", 2},
      {home.path() + "/input-accessibility-probe-abc", 2},
      {"--accessibility-probe", 2},
  };
  for (const Row& row : rows) {
    auto x = runProcess(test::helperPath(), {"--accessibility-probe", row.argument}, noDisplay(home));
    EXPECT_EQ(x.status, row.status) << row.argument;
    EXPECT_EQ(x.out + x.err, "") << row.argument;
    // A refusal must not create the file either. For the last row the name is looked up in the
    // test's own working folder.
    EXPECT_FALSE(fs::exists(row.argument)) << row.argument;
  }
  // Relative, from the support folder as working folder, and through "..".
  auto rel = runProcess("/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" --accessibility-probe input/../input-accessibility-probe-rel",
                                    "sh", home.support(), test::helperPath()},
                        noDisplay(home));
  // In the shell call "sh" fills $0, so the support folder is $1 and the helper is $2. exec
  // replaces the shell, which makes this the helper's own status.
  EXPECT_EQ(rel.status, 0);
  EXPECT_TRUE(fs::exists(home.support() + "/input-accessibility-probe-rel"));
  // The bare prefix is a good name.
  EXPECT_EQ(runProcess(test::helperPath(), {"--accessibility-probe", home.support() + "/input-accessibility-probe-"},
                       noDisplay(home)).status, 0);
  // A probe whose file cannot be written: status 1, nothing left behind.
  test::ShortHome bare;
  // The name is acceptable here, but the support folder was not created for this home, so the
  // write itself fails. Probe mode must not create that folder to get round it.
  auto missing = runProcess(test::helperPath(), {"--accessibility-probe", bare.support() + "/input-accessibility-probe-1"},
                            noDisplay(bare));
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(fs::exists(bare.support()));
}

// The two readings of "link/.." differ here. The file system would follow the link to "deep" and
// step up to the elsewhere folder, while folding the text first stays in the support folder. The
// file must appear only in the second place.
TEST(HelperProgram, ProbeWritesInsideTheSupportFolderEvenThroughALink) {
  test::ShortHome home;
  test::ShortHome elsewhere;
  fs::create_directories(home.support());
  fs::create_directories(elsewhere.path() + "/deep");
  fs::create_directory_symlink(elsewhere.path() + "/deep", home.support() + "/link");
  auto r = runProcess(test::helperPath(), {"--accessibility-probe", home.support() + "/link/../input-accessibility-probe-l"},
                      noDisplay(home));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fs::exists(home.support() + "/input-accessibility-probe-l"));
  EXPECT_FALSE(fs::exists(elsewhere.path() + "/input-accessibility-probe-l"));
}

TEST(HelperProgram, HeadlessHelperPublishesStatusAndServes) {
  test::ShortHome home;
  test::HelperProcess helper(home.path(), "", {"--accessibility-probe"});   // the switch last: normal launch
  // The remaining checks talk to the socket, so the test stops here if it does not appear.
  ASSERT_TRUE(helper.waitForSocket(home.socket()));
  struct stat st;
  // lstat reads the entry itself, so a link at this path would not pass with its target's mode.
  ASSERT_EQ(::lstat(home.socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(tovrin::test::eventually([&] { return fs::exists(home.status()); }, 5));
  auto v = json::parse(readFile(home.status()));
  // Comparing parsed values ignores key order but still rejects additional keys, and the pid must
  // be that of the running helper.
  EXPECT_EQ(v, json::parse("{\"trusted\":false,\"pid\":" + std::to_string(helper.pid()) + "}"));
  // The file must come back without a restart, which shows that the helper keeps publishing it
  // instead of writing it once at launch.
  fs::remove(home.status());
  EXPECT_TRUE(tovrin::test::eventually([&] { return fs::exists(home.status()); }, 0.6));
  // Without a display nothing is trusted, and the glow answers by the process check alone.
  auto reply = test::request(home.socket(), R"({"appPath":"/A.app","virtualKey":4,"modifiers":[]})" "\n");
  // Compared byte for byte, so key order and the closing newline are part of what clients can rely
  // on.
  EXPECT_EQ(reply.bytes, "{\"error\":\"Accessibility permission is required for Tovrin\",\"posted\":false,\"premiereFrontmost\":false}\n");
  reply = test::request(home.socket(), R"({"op":"showPremiereGlow","appPath":"/A.app","seconds":5})" "\n");
  EXPECT_EQ(json::parse(reply.bytes), json::parse(R"({"shown":false,"error":"Expected one Premiere process at /A.app"})"));
  reply = test::request(home.socket(), R"({"op":"showPremiereGlow","appPath":"/A.app","seconds":61})" "\n");
  // The same app with 5 seconds got the process error above, so a length of 61 is rejected before
  // processes are looked at.
  EXPECT_EQ(reply.bytes, "{\"error\":\"Glow seconds must be above 0 and at most 60\",\"shown\":false}\n");
  // The permission request without a display: no reply, no crash.
  reply = test::request(home.socket(), "{\"op\":\"requestAccessibility\"}\n");
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  EXPECT_TRUE(helper.running());
}

TEST(HelperProgram, NoSocketForAFolderAtItsPathOrATooLongHome) {
  {
    test::ShortHome home;
    // The child folder keeps the directory non-empty, so a plain remove cannot clear it, and a
    // recursive one would be caught by the check on "keep".
    fs::create_directories(home.socket() + "/keep");
    test::HelperProcess helper(home.path(), "");
    // With no socket to wait for, the status file is the sign that the helper has started.
    ASSERT_TRUE(tovrin::test::eventually([&] { return fs::exists(home.status()); }, 5));
    // Leaves the helper time to touch the folder or exit before the checks, which would otherwise
    // pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(fs::is_directory(home.socket() + "/keep"));
    EXPECT_TRUE(helper.running());
  }
  {
    // The fixed tail is 46 bytes. With a base of 20 characters the filler is 104 - 46 - 20 - 1 =
    // 37, giving a home of 58 and a socket path of 104. The base may have at most 57 characters,
    // or the unsigned subtraction wraps.
    test::ShortHome base;
    // HOME + "/Library/Application Support/Tovrin/input.sock" is 104 bytes.
    std::string home = base.path() + "/" + std::string(104 - 46 - base.path().size() - 1, 'h');
    fs::create_directories(home);
    std::string sock = home + "/Library/Application Support/Tovrin/input.sock";
    // macOS has 104 bytes for a socket path including the closing zero, so this is the shortest
    // length that does not fit. Linux has room for 108, so there the helper has to apply the limit
    // itself.
    ASSERT_EQ(sock.size(), 104u);
    test::HelperProcess helper(home, "");
    ASSERT_TRUE(tovrin::test::eventually([&] { return fs::exists(home + "/Library/Application Support/Tovrin/input-accessibility.json"); }, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(sock));
    EXPECT_TRUE(helper.running());
  }
}

TEST(HelperProgram, AStaleSocketFileIsReplaced) {
  test::ShortHome home;
  fs::create_directories(home.support());
  // A regular file blocks bind just as an old socket would, so the helper has to remove it first.
  tovrin::test::writeFile(home.socket(), "old");
  test::HelperProcess helper(home.path(), "");
  ASSERT_TRUE(helper.waitForSocket(home.socket()));
  // An empty line is an invalid request, which is enough to prove that something answers, without
  // needing a display.
  auto reply = test::request(home.socket(), "\n");
  EXPECT_EQ(reply.bytes, "{\"error\":\"Invalid input request\",\"posted\":false,\"premiereFrontmost\":false}\n");
}

TEST(HelperProgram, AnotherUserIsTurnedAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as nobody";
  if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "setpriv or python3 missing";
  test::ShortHome home;
  test::HelperProcess helper(home.path(), "");
  ASSERT_TRUE(helper.waitForSocket(home.socket()));
  // Prints "refused <errno>" when it cannot connect, else how many reply bytes it got (a
  // connection reset counts as none).
  const std::string client =
      "import socket,sys\n"
      "s=socket.socket(socket.AF_UNIX)\n"
      "try:\n s.connect(sys.argv[1])\n"
      "except OSError as e:\n print('refused', e.errno); sys.exit(0)\n"
      "d=b''\n"
      "try:\n s.sendall(b'{\"appPath\":\"/A.app\",\"virtualKey\":4,\"modifiers\":[]}\\n')\n d=s.recv(4096)\n"
      "except (BrokenPipeError, ConnectionResetError):\n pass\n"
      "print('reply', len(d))\n";
  // Dropping the supplementary groups as well keeps root's groups from giving the client access it
  // should not have.
  auto asNobody = [&] {
    return runProcess("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", client,
                                           home.socket()});
  };
  // The file mode keeps the other user out ...
  for (std::string p = home.support(); p.size() > 4; p = p.substr(0, p.find_last_of('/'))) ::chmod(p.c_str(), 0755);
  // The loop above opens each folder on the way, stopping at a path as short as "/tmp", so only
  // the mode of the socket file can cause the refusal.
  auto r = asNobody();
  // 13 is EACCES.
  EXPECT_EQ(r.out, "refused 13\n") << r.err;
  // ... and with the file opened up, the peer check still closes the connection unanswered.
  ::chmod(home.socket().c_str(), 0666);
  r = asNobody();
  // "reply" instead of "refused" shows that connect succeeded this time, and the zero that the
  // request got no bytes back.
  EXPECT_EQ(r.out, "reply 0\n") << r.err;
  EXPECT_TRUE(helper.running());
  // The helper's own user is still served after the rejected connection.
  EXPECT_EQ(test::request(home.socket(), "\n").bytes,
            "{\"error\":\"Invalid input request\",\"posted\":false,\"premiereFrontmost\":false}\n");
}

}  // namespace
}  // namespace tovrin::input
