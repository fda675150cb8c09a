#pragma once
// Finding a program's window on a test's X display, by title, class or pid, with xdotool.
//
// One search is never the answer: a search can end before a window has been mapped, and it can
// end with an X error when some window goes away while xdotool reads it (a program starting up
// maps and destroys windows of its own, and Xlib ends a client on BadWindow). So every answer
// here comes from searches repeated until one gives it or a time limit passes; past the limit
// the test fails with the searches made, their error output and the windows that were there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tovrin::test {

// Which windows a search matches: all the criteria given (at least one).
struct WindowQuery {
  std::string name{};        // regular expression on the title (xdotool search --name)
  std::string className{};   // regular expression on the class (xdotool search --class)
  pid_t pid = 0;             // the windows of this program (_NET_WM_PID); 0: any program
  bool onlyVisible = false;  // viewable windows only
};

// The first window (a decimal id) `query` matches on `display`, from the first search that ends
// without an error and with an answer. None within `limit`: the test fails (with what the
// searches saw) and the answer is "".
std::string findWindow(const std::string& display, const WindowQuery& query,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));

// Every window `query` matches now: the answer of the first search that ends without an error,
// none when that search found none. No search without an error within `limit`: the test fails
// and the answer is empty.
std::vector<std::string> listWindows(const std::string& display, const WindowQuery& query,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// Success once a search ends without an error and finds no window; a search that ended with
// an error says nothing either way. Within `limit`, or a failure saying what the searches saw.
::testing::AssertionResult noWindow(const std::string& display, const WindowQuery& query,
                                    std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace tovrin::test
