#include "xsession.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

#if TOVRIN_XSESSION_XCB
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace tovrin::test {
namespace {

// Starts a program of the session on `display` (none: without DISPLAY); its output is not kept.
bool startOnDisplay(Program& program, const std::string& display, const std::vector<std::string>& argv) {
  if (display.empty()) return program.start(argv[0], {argv.begin() + 1, argv.end()}, {}, {}, {"DISPLAY"});
  return program.start(argv[0], {argv.begin() + 1, argv.end()}, {{"DISPLAY", display}});
}

#if TOVRIN_XSESSION_XCB
// openbox announces itself before it manages windows, and a window mapped in that gap can stay
// unmanaged and unmapped for good. Ready means: a probe window gets reparented into a frame.
// A probe whose map was lost is replaced by a new one.
//
// The probe's connection stays open for the session's life: openbox may still be handling a
// probe's map or destruction when the test connects, and a new client given the closed
// connection's id range would get the probe's window id, which openbox then unmaps.
bool windowManagerManages(xcb_connection_t* c) {
  if (!c || xcb_connection_has_error(c)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  bool managed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!managed && std::chrono::steady_clock::now() < deadline) {
    xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    for (int i = 0; i < 25 && !managed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, probe), nullptr);
      managed = r && r->parent != screen->root;
      std::free(r);
    }
    xcb_destroy_window(c, probe);
    xcb_flush(c);
  }
  return managed;
}

// A compositor is running once it owns the compositing manager selection of the screen
// (_NET_WM_CM_S0); xcompmgr takes it a moment after it starts, later on a busy machine.
bool compositorOwnsSelection(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool owned = false;
  if (!xcb_connection_has_error(c)) {
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen("_NET_WM_CM_S0"), "_NET_WM_CM_S0"), nullptr);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (atom && !owned && std::chrono::steady_clock::now() < deadline) {
      xcb_get_selection_owner_reply_t* r =
          xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
      owned = r && r->owner != XCB_NONE;
      std::free(r);
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::free(atom);
  }
  xcb_disconnect(c);
  return owned;
}
#endif

}  // namespace

std::string runOnDisplay(const std::string& display, const std::string& program,
                         const std::vector<std::string>& args, int* status) {
  Program child;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const bool started = startOnDisplay(child, display, argv);
  const int st = started ? child.finish(120) : -1;
  if (status) *status = st >= 0 && st < 128 ? st : -1;
  return started ? child.output() : std::string();
}

namespace {

// Reads a window with `program` until a read ends without an error and `parse` finds all it
// needs in the output (a window just mapped may not be ready for it, a window read while
// another goes away can end the reader) or `limit` passes; then the test fails with the last
// read's output.
WindowGeometry readGeometry(const std::string& display, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::function<std::optional<WindowGeometry>(const std::string&)>& parse,
                            std::chrono::milliseconds limit) {
  WindowGeometry g;
  std::string out, err;
  int status = -1;
  const bool read = eventually([&] {
    Program reader;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!startOnDisplay(reader, display, argv)) return false;
    status = reader.finish(20);
    out = reader.output();
    err = reader.errorOutput();
    const auto parsed = status == 0 && err.empty() ? parse(out) : std::nullopt;
    if (parsed) g = *parsed;
    return parsed.has_value();
  }, std::chrono::duration<double>(limit).count(), 0.05);
  if (!read) {
    std::string command = program;
    for (const auto& a : args) command += " " + a;
    ADD_FAILURE() << "no geometry from " << command << " on " << display << " in " << limit.count()
                  << " ms; the last read ended with status " << status << ":\n" << out << err;
  }
  return g;
}

}  // namespace

WindowGeometry windowGeometry(const std::string& display, const std::string& window, std::chrono::milliseconds limit) {
  return readGeometry(display, "xdotool", {"getwindowgeometry", "--shell", window}, [](const std::string& out) {
    std::map<std::string, int> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (const auto eq = line.find('='); eq != std::string::npos)
        values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"})
      if (!values.count(key)) return std::optional<WindowGeometry>();
    return std::optional<WindowGeometry>({values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]});
  }, limit);
}

WindowGeometry clientGeometry(const std::string& display, const std::string& window, std::chrono::milliseconds limit) {
  return readGeometry(display, "xwininfo", {"-id", window}, [](const std::string& out) {
    WindowGeometry g;
    for (auto [key, value] : {std::pair{"Absolute upper-left X:", &g.x}, {"Absolute upper-left Y:", &g.y},
                              {"Width:", &g.width}, {"Height:", &g.height}}) {
      const auto at = out.find(key);
      if (at == std::string::npos) return std::optional<WindowGeometry>();
      *value = std::atoi(out.c_str() + at + std::strlen(key));
    }
    return std::optional<WindowGeometry>(g);
  }, limit);
}

XSession::XSession(XSessionOptions options) {
  // Xvfb picks a free display and writes its number to the pipe when it is ready.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) { error_ = "pipe failed"; return; }
  // The write end must survive exec in the child: dup it without close-on-exec.
  int childFd = fcntl(fds[1], F_DUPFD, 10);
  std::string geometry = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  const bool started = startOnDisplay(xvfb_, "", {"Xvfb", "-displayfd", std::to_string(childFd), "-screen", "0",
                                                 geometry, "-nolisten", "tcp", "-noreset"});
  close(childFd);
  close(fds[1]);
  if (!started) { close(fds[0]); error_ = "Xvfb could not be started"; return; }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (poll(&p, 1, 200) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number.push_back(c);
    }
  }
  close(fds[0]);
  if (number.empty()) { error_ = "Xvfb gave no display number"; xvfb_.stop(); return; }
  display_ = ":" + number;

  if (options.windowManager) {
    if (!startOnDisplay(wm_, display_, {"openbox", "--sm-disable"})) { error_ = "openbox could not be started"; return; }
    // The window manager is ready once it has announced itself on the root window.
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
      std::string out = runOnDisplay(display_, "xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
      ready = out.find("window id") != std::string::npos;
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ready) { error_ = "openbox did not start"; return; }
#if TOVRIN_XSESSION_XCB
    xcb_connection_t* probe = xcb_connect(display_.c_str(), nullptr);
    probeConnection_ = probe;
    if (!windowManagerManages(probe)) { error_ = "openbox does not manage windows"; return; }
#endif
  }
  if (options.compositor) {
    if (!startOnDisplay(compositor_, display_, {"xcompmgr"})) { error_ = "xcompmgr could not be started"; return; }
#if TOVRIN_XSESSION_XCB
    if (!compositorOwnsSelection(display_)) { error_ = "xcompmgr did not take the compositing selection"; return; }
#endif
    // Then give it a moment to redirect the windows.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ok_ = true;
}

XSession::~XSession() {
#if TOVRIN_XSESSION_XCB
  if (probeConnection_) xcb_disconnect(static_cast<xcb_connection_t*>(probeConnection_));
#endif
  compositor_.stop();
  wm_.stop();
  xvfb_.stop();
}

}  // namespace tovrin::test
