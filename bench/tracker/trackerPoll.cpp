// One tracker poll (the tracked program's pid from the running-program list, the window list
// through xcb, the walk, the screen) with N windows of another program on a private X server,
// against one run of `wmctrl -lpG` and of `xdotool search --pid P`, the commands a script
// would use instead. The polls run on a virtual clock that also feeds the program list, so
// its full reads of /proc come once every 30 polls, as at the tracker's real 30 a second.
// With --extra-processes K, each window count is measured twice in the same session: as the
// machine is, then with K more idle processes of another user (nobody, through setpriv).
//
// Usage: bench_tracker_poll [--extra-processes K] N...   (window counts; each gets a session)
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
#include "../idleProcesses.h"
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

struct Phase {
  std::vector<double> poll, pollCpu, listOnly, lookup, fullRead, wmctrl, xdotool;
  size_t processes = 0;
};

// 300 polls, ten at a time between one run of each command, so load on the machine hits them
// alike.
Phase measure(const std::string& display, pid_t editorPid, const std::string& id,
              desktop::X11WindowSystem& windows, desktop::SystemWorkspace& workspace,
              ui::VirtualClock& clock) {
  Phase r;
  // A second list on its own time, stepped a second per look: what one full read costs.
  double fullTime = 0;
  desktop::SystemWorkspace fresh(windows, "/proc", [&fullTime] { return fullTime; });
  fresh.firstProgramWithIdentifier(id);
  for (int round = 0; round < 30; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto t0 = Clock::now();
      const double cpu0 = threadCpuMs();
      clock.advance(1.0 / 30);  // exactly one poll
      r.pollCpu.push_back(threadCpuMs() - cpu0);
      r.poll.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      windows.windows();
      r.listOnly.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      workspace.firstProgramWithIdentifier(id);  // same time as the poll: the confirmation alone
      r.lookup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    fullTime += 1;
    auto t0 = Clock::now();
    fresh.firstProgramWithIdentifier(id);
    r.fullRead.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    r.wmctrl.push_back(runCommand(display, "wmctrl", {"-lpG"}));
    r.xdotool.push_back(runCommand(display, "xdotool",
                                   {"search", "--onlyvisible", "--pid", std::to_string(editorPid)}));
  }
  r.processes = fresh.reads().listed;
  return r;
}

double loadAverage() {
  double load[1] = {0};
  getloadavg(load, 1);
  return load[0];
}

Stats print(const char* title, const Phase& r, double load) {
  auto pc = stats(r.pollCpu);
  auto p = stats(r.poll), l = stats(r.listOnly), k = stats(r.lookup), f = stats(r.fullRead),
       w = stats(r.wmctrl), x = stats(r.xdotool);
  std::printf("\n%s: %zu processes on the machine, load average %.1f on %ld cores\n", title, r.processes,
              load, sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("| what | mean ms | median ms | p95 ms |\n|---|---|---|---|\n");
  std::printf("| tracker poll (whole) | %.3f | %.3f | %.3f |\n", p.mean, p.median, p.p95);
  std::printf("| tracker poll, CPU time of the polling thread | %.3f | %.3f | %.3f |\n", pc.mean, pc.median, pc.p95);
  std::printf("| - window list alone | %.3f | %.3f | %.3f |\n", l.mean, l.median, l.p95);
  std::printf("| - program lookup between full reads | %.3f | %.3f | %.3f |\n", k.mean, k.median, k.p95);
  std::printf("| - one full read of /proc (once a second) | %.3f | %.3f | %.3f |\n", f.mean, f.median, f.p95);
  std::printf("| `wmctrl -lpG` | %.3f | %.3f | %.3f |\n", w.mean, w.median, w.p95);
  std::printf("| `xdotool search --onlyvisible --pid P` | %.3f | %.3f | %.3f |\n", x.mean, x.median, x.p95);
  std::printf("poll / wmctrl (means): %.3f; poll / xdotool: %.3f\n", p.mean / w.mean, p.mean / x.mean);
  return p;
}

void bench(int count, int extra) {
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
  ui::VirtualClock clock;
  desktop::SystemWorkspace workspace(windows, "/proc", [&clock] { return clock.now(); });
  glow::AppWindowTracker tracker(id, true, {windows, workspace, clock});
  // Wait until every window is managed and on the list.
  for (int i = 0; i < 500 && int(windows.windows().size()) < count + 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const size_t listed = windows.windows().size();
  std::optional<glow::AppWindowTracker::Window> last;
  tracker.setOnWindow([&](const auto& w) { last = w; });
  tracker.start();

  std::printf("\n## %d windows of another program (%zu on the list)\n", count, listed);
  double load = loadAverage();
  const Phase plain = measure(session.display(), editor.pid(), id, windows, workspace, clock);
  const Stats p0 = print("as the machine is", plain, load);
  std::printf("tracked window %s\n", last ? "found" : "MISSING");
  if (extra > 0) {
    IdleProcesses idle;
    if (!idle.start(extra)) std::exit(1);
    clock.advance(2);  // the list has seen them
    load = loadAverage();
    const Phase loaded = measure(session.display(), editor.pid(), id, windows, workspace, clock);
    const Stats p1 = print(("with " + std::to_string(extra) + " more idle processes of nobody").c_str(),
                           loaded, load);
    std::printf("tracked window %s\n", last ? "found" : "MISSING");
    std::printf("poll with the extra processes / poll without (means): %.3f\n", p1.mean / p0.mean);
  }
  tracker.stop();
  kill(filler, SIGTERM);
  waitpid(filler, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  int extra = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--extra-processes" && i + 1 < argc) extra = std::atoi(argv[++i]);
    else counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {20, 50};
  for (int n : counts) bench(n, extra);
}
