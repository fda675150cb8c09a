// One tracker poll (running programs from /proc, the window list through xcb, the walk, the
// screen) with N windows of another program on a private X server, against one run of
// `wmctrl -lpG` and of `xdotool search --pid P`, the commands a script would use instead.
//
// Usage: bench_tracker_poll N...   (window counts; each gets its own session)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

#include "AppWindowTracker.h"
#include "desktop/x11WindowSystem.h"
#include "harness.h"
#include "standinEditor.h"
#include "xsession.h"

using namespace tovrin;
using Clock = std::chrono::steady_clock;

namespace {

// Another program: a child process mapping `count` managed windows, then waiting.
pid_t spawnWindows(const std::string& display, int count) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  for (int i = 0; i < count; ++i) {
    xcb_window_t w = xcb_generate_id(c);
    uint32_t values[] = {s->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, int16_t(40 + 17 * i), int16_t(30 + 11 * i),
                      300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    std::string cls = "filler" + std::string(1, '\0') + "Filler" + std::string(1, '\0');
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        uint32_t(cls.size()), cls.data());
    xcb_map_window(c, w);
  }
  xcb_flush(c);
  pause();
  _exit(0);
}

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double runCommand(const std::string& display, const std::string& program,
                  const std::vector<std::string>& args) {
  auto t0 = Clock::now();
  test::runOnDisplay(display, program, args);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  double mean, median, p95;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {sum / double(v.size()), v[v.size() / 2], v[size_t(double(v.size()) * 0.95)]};
}

void bench(int count) {
  test::XSession session;
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    std::exit(1);
  }
  test::TempDir dir;
  const std::string id = "com.adobe.PremierePro.25.bench" + std::to_string(getpid());
  std::string bundle = test::copyEditorBundle(dir.path(), "Adobe Premiere Pro 2025", id);
  test::EditorProcess editor;
  editor.start(session.display(), bundle + "/Contents/MacOS/" + test::kEditorExecutableName,
               {"--size", "900x700", "--pos", "200,100"});
  if (!editor.waitReady()) { std::fprintf(stderr, "editor did not start\n"); std::exit(1); }
  pid_t filler = spawnWindows(session.display(), count);

  desktop::X11WindowSystem windows(session.display());
  desktop::SystemWorkspace workspace(windows);
  ui::VirtualClock clock;
  glow::AppWindowTracker tracker(id, true, {windows, workspace, clock});
  // Wait until every window is managed and on the list.
  for (int i = 0; i < 500 && int(windows.windows().size()) < count + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const size_t listed = windows.windows().size();
  std::optional<glow::AppWindowTracker::Window> last;
  tracker.setOnWindow([&](const auto& w) { last = w; });

  // Alternate the three so that load on the machine hits them alike.
  std::vector<double> poll, pollCpu, listOnly, programsOnly, wmctrl, xdotool;
  tracker.start();
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto t0 = Clock::now();
      const double cpu0 = threadCpuMs();
      clock.advance(1.0 / 30);  // exactly one poll
      pollCpu.push_back(threadCpuMs() - cpu0);
      poll.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      windows.windows();
      listOnly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      workspace.runningPrograms();
      programsOnly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    wmctrl.push_back(runCommand(session.display(), "wmctrl", {"-lpG"}));
    xdotool.push_back(runCommand(session.display(), "xdotool",
                                 {"search", "--onlyvisible", "--pid", std::to_string(editor.pid())}));
  }
  tracker.stop();
  kill(filler, SIGTERM);
  waitpid(filler, nullptr, 0);

  auto pc = stats(pollCpu);
  auto p = stats(poll), l = stats(listOnly), r = stats(programsOnly), w = stats(wmctrl),
       x = stats(xdotool);
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("\n%d windows of another program (%zu on the list), tracked window %s, %d processes, "
              "load average %.1f on %ld cores\n",
              count, listed, last ? "found" : "MISSING", int(workspace.runningPrograms().size()),
              load[0], sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("| what | mean ms | median ms | p95 ms |\n|---|---|---|---|\n");
  std::printf("| tracker poll (whole) | %.3f | %.3f | %.3f |\n", p.mean, p.median, p.p95);
  std::printf("| tracker poll, CPU time of the polling thread | %.3f | %.3f | %.3f |\n", pc.mean, pc.median, pc.p95);
  std::printf("| - window list alone | %.3f | %.3f | %.3f |\n", l.mean, l.median, l.p95);
  std::printf("| - running programs alone | %.3f | %.3f | %.3f |\n", r.mean, r.median, r.p95);
  std::printf("| `wmctrl -lpG` | %.3f | %.3f | %.3f |\n", w.mean, w.median, w.p95);
  std::printf("| `xdotool search --onlyvisible --pid P` | %.3f | %.3f | %.3f |\n", x.mean, x.median, x.p95);
  std::printf("poll / wmctrl (means): %.3f; poll / xdotool: %.3f\n", p.mean / w.mean, p.mean / x.mean);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {20, 50};
  for (int n : counts) bench(n);
}
