// Start to first painted window: starts a program with its arguments on $DISPLAY and
// watches the X server from outside until its window (found by name) is mapped and shows its own
// background (a pixel of the card's gradient, read back from the server), N times.
//
//   first_paint <runs> <window name> <program> [arguments...]
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string windowName(xcb_connection_t* c, xcb_window_t w) {
  auto cookie = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64);
  xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
  if (!r) return {};
  std::string name(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
  free(r);
  return name;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
  if (!r) return out;
  const xcb_window_t* k = xcb_query_tree_children(r);
  out.assign(k, k + xcb_query_tree_children_length(r));
  free(r);
  return out;
}

// The window: a child of the root or of a window manager frame, with the given name.
// (Qt also names its hidden group leader after the application: every match is a candidate.)
std::vector<xcb_window_t> findPanels(xcb_connection_t* c, xcb_window_t root, const std::string& name) {
  std::vector<xcb_window_t> out;
  for (xcb_window_t top : children(c, root)) {
    if (windowName(c, top) == name) out.push_back(top);
    for (xcb_window_t inner : children(c, top))
      if (windowName(c, inner) == name) out.push_back(inner);
  }
  return out;
}

// True once the window is viewable and shows the card's dark violet at (40, height / 2).
bool painted(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  if (!a) return false;
  const bool viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
  free(a);
  if (!viewable) return false;
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
  if (!g) return false;
  const int y = g->height / 2;
  free(g);
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 40, int16_t(y), 1, 1, ~0u), nullptr);
  if (!img) return false;
  bool ok = false;
  if (xcb_get_image_data_length(img) >= 4) {
    const uint8_t* p = xcb_get_image_data(img);  // B, G, R, X
    const int b = p[0], gr = p[1], r = p[2];
    ok = b > 25 && b < 90 && r > 10 && r < 60 && gr < 30 && b > r;  // between the two gradient ends
  }
  free(img);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: first_paint <runs> <window name> <program> [arguments...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::string name = argv[2];
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> args(argv + 3, argv + argc);
    std::vector<char*> a;
    for (auto& s : args) a.push_back(s.data());
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const auto t0 = Clock::now();
    if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&fa);
    std::optional<double> ms;
    while (Clock::now() - t0 < std::chrono::seconds(10)) {
      bool any = false;
      for (xcb_window_t w : findPanels(c, root, name)) any = any || painted(c, w);
      if (any) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!ms) {
      std::fprintf(stderr, "run %d: no painted window within 10 s\n", i + 1);
      return 1;
    }
    times.push_back(*ms);
    std::printf("run %2d: %.1f ms\n", i + 1, *ms);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  std::printf("start to first painted window: median %.1f ms, best %.1f ms, worst %.1f ms over %d runs\n",
              sorted[sorted.size() / 2], sorted.front(), sorted.back(), runs);
  xcb_disconnect(c);
  return 0;
}
