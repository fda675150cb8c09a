// The window search on a private X server: windows made and named over xcb, beside a client
// that maps and destroys windows in bursts (as programs starting up do), and an xdotool
// stand-in in front of the real one where every search must end with an error.
#include "windowSearch.h"

#include <gtest/gtest-spi.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "xsession.h"

namespace tovrin::test {
namespace {

using namespace std::chrono_literals;

// A client of its own: named top-level windows, mapped, with a class and a pid on request.
class Client {
 public:
  explicit Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Client() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }
  xcb_window_t make(const std::string& name, const std::string& windowClass = {}, uint32_t pid = 0) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 10, 10, 50, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, 0, nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(name.size()),
                        name.data());
    if (!windowClass.empty()) {
      const std::string value = "instance" + std::string(1, '\0') + windowClass + std::string(1, '\0');
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(value.size()),
                          value.data());
    }
    if (pid) {
      auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 11, "_NET_WM_PID"), nullptr);
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
      std::free(atom);
    }
    xcb_map_window(c_, w);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // done when it returns
    return w;
  }
  void destroy(xcb_window_t w) { xcb_destroy_window(c_, w); }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

// Windows that come and go in bursts until the object goes away: for 100 ms each new window
// replaces the oldest of twenty, then all rest for 300 ms. A search during a burst meets a
// window going away; one between bursts does not.
class Churn {
 public:
  explicit Churn(const std::string& display)
      : thread_([this, display] {
          Client client(display);
          std::deque<xcb_window_t> live;
          const auto start = std::chrono::steady_clock::now();
          while (!stop_) {
            if ((std::chrono::steady_clock::now() - start) % 400ms >= 100ms) {
              std::this_thread::sleep_for(5ms);
              continue;
            }
            live.push_back(client.make("churn"));
            if (live.size() > 20) {
              client.destroy(live.front());
              live.pop_front();
            }
          }
        }) {}
  ~Churn() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WindowSearch, FindsALateWindowBesideWindowsThatComeAndGo) {
  XSession x({.windowManager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  Client client(x.display());
  ASSERT_TRUE(client.ok());
  Churn churn(x.display());
  // Searched once, as before this search was made, the churn ends xdotool now and then.
  EXPECT_TRUE(eventually([&] {
    return runProcess("xdotool", {"search", "--name", "^late one$"}, {{"DISPLAY", x.display()}}).err.find("BadWindow") !=
           std::string::npos;
  }, 10, 0.05));
  std::atomic<xcb_window_t> late{0};
  std::thread maker([&] {
    std::this_thread::sleep_for(700ms);
    late = client.make("late one");
  });
  const std::string found = findWindow(x.display(), {.name = "^late one$", .onlyVisible = true});
  maker.join();
  EXPECT_EQ(found, std::to_string(late));
  // Each answer names the window, also where a search met a window going away.
  const WindowQuery query{.name = "^late one$"};
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(findWindow(x.display(), query), found) << i;
    ASSERT_EQ(listWindows(x.display(), query), std::vector<std::string>{found}) << i;
  }
  EXPECT_TRUE(noWindow(x.display(), {.name = "^no such window$"}));
  EXPECT_FALSE(noWindow(x.display(), query, 500ms));
}

// Title, class and pid narrow the answer together; a title and a class are two searches.
TEST(WindowSearch, MatchesByTitleClassAndPid) {
  XSession x({.windowManager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  Client client(x.display());
  const std::string beta = std::to_string(client.make("alpha", "beta", uint32_t(::getpid())));
  const std::string gamma = std::to_string(client.make("alpha", "gamma"));
  struct Case {
    WindowQuery query;
    std::vector<std::string> windows;  // in any order
  };
  for (const Case& c : {Case{{.name = "^alpha$"}, {beta, gamma}},
                        Case{{.className = "^beta$"}, {beta}},
                        Case{{.name = "^alpha$", .className = "^gamma$"}, {gamma}},
                        Case{{.name = "^alpha$", .className = "^delta$"}, {}},
                        Case{{.name = "^alpha$", .pid = ::getpid()}, {beta}}}) {
    SCOPED_TRACE(c.query.name + " " + c.query.className + " " + std::to_string(c.query.pid));
    auto found = listWindows(x.display(), c.query);
    std::sort(found.begin(), found.end());
    auto expected = c.windows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

// The real xdotool behind a stand-in that ends its first `errors` runs as Xlib ends a client
// on an X error, with a count of its runs beside it.
class FailingXdotool {
 public:
  explicit FailingXdotool(int errors) : path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    writeFile(dir_.file("xdotool"),
              "#!/bin/sh\n"
              "n=$(cat \"$0.runs\" 2>/dev/null || echo 0)\n"
              "echo $((n + 1)) > \"$0.runs\"\n"
              "if [ \"$n\" -lt " + std::to_string(errors) + " ]; then\n"
              "  echo 'X Error of failed request:  BadWindow (invalid Window parameter)' >&2\n"
              "  exit 1\n"
              "fi\n"
              "PATH='" + path_ + "' exec xdotool \"$@\"\n");
    std::filesystem::permissions(dir_.file("xdotool"), std::filesystem::perms(0755));
    ::setenv("PATH", (dir_.path().string() + ":" + path_).c_str(), 1);
  }
  ~FailingXdotool() { ::setenv("PATH", path_.c_str(), 1); }
  int runs() const { return std::atoi(readFile(dir_.file("xdotool.runs")).c_str()); }
  void reset() { std::filesystem::remove(dir_.file("xdotool.runs")); }

 private:
  TempDir dir_;
  std::string path_;
};

TEST(WindowSearch, AnErrorIsNoAnswerAndNoAbsenceAndAFailureSaysWhatWasSeen) {
  XSession x({.windowManager = false});
  ASSERT_TRUE(x.ok()) << x.error();
  Client client(x.display());
  const xcb_window_t present = client.make("present one");
  {
    // Asked again past the errors.
    FailingXdotool xdotool(3);
    EXPECT_EQ(findWindow(x.display(), {.name = "^present one$"}), std::to_string(present));
    EXPECT_EQ(xdotool.runs(), 4);
    xdotool.reset();
    EXPECT_TRUE(noWindow(x.display(), {.name = "^absent$"}));
    EXPECT_EQ(xdotool.runs(), 4);
  }
  FailingXdotool xdotool(1000000);
  // Searches that all end with an error never tell that a window is gone ...
  const ::testing::AssertionResult gone = noWindow(x.display(), {.name = "^absent$"}, 500ms);
  EXPECT_FALSE(gone);
  EXPECT_NE(std::string(gone.message()).find("BadWindow"), std::string::npos) << gone.message();
  // ... and find none; the failure names the search, its errors and the windows there were.
  ::testing::TestPartResultArray failures;
  std::string found = "?";
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    found = findWindow(x.display(), {.name = "^present one$", .onlyVisible = true}, 500ms);
  }
  EXPECT_EQ(found, "");
  ASSERT_EQ(failures.size(), 1);
  const std::string message = failures.GetTestPartResult(0).message();
  const std::vector<std::string> parts{"xdotool search --all --onlyvisible --name '^present one$' on " + x.display(),
                                       "ended with an error", "X Error of failed request:  BadWindow",
                                       "xwininfo -root -tree", "\"present one\""};
  for (const std::string& part : parts)
    EXPECT_NE(message.find(part), std::string::npos) << part << "\nin:\n" << message;
}

}  // namespace
}  // namespace tovrin::test
