// The glow following the stand-in editor while a separate process moves the editor's window
// every 1/60 s, on a private X server with openbox (and xcompmgr with --compositor). Prints the
// CPU time of this (the glowing) process per second of wall time, and its resident memory at
// each second, after one second of warm-up.
//
//   glow_follow_bench [--seconds N] [--compositor] [--tracker-only] [--steady]
//                     [--extra-processes K]
// --tracker-only polls the editor's window without drawing the glow (the tracker's share);
// --steady draws a steady glow (reduced motion) instead of the breathing one;
// --extra-processes K runs K more idle processes of another user (nobody, through setpriv)
// meanwhile, to show that the number of processes on the machine does not count.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "AppWindowTracker.h"
#include "GlowEdges.h"
#include "GlowOverlay.h"
#include "../idleProcesses.h"
#include "harness.h"
#include "standinEditor.h"
#include "desktop/workspace.h"
#include "desktop/x11WindowSystem.h"
#include "ui/WindowHints.h"
#include "xsession.h"

using namespace tovrin;

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs the event loop for `ms`, as the program's own loop would (QTest::qWait would wake the
// process every 10 ms on top of its own work).
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  bool compositor = false, trackerOnly = false, steady = false;
  int extra = 0;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--compositor")) compositor = true;
    else if (!std::strcmp(argv[i], "--tracker-only")) trackerOnly = true;
    else if (!std::strcmp(argv[i], "--steady")) steady = true;
    else if (!std::strcmp(argv[i], "--extra-processes") && i + 1 < argc) extra = std::atoi(argv[++i]);
  }
  test::XSession session(test::XSessionOptions{.compositor = compositor});
  if (!session.ok()) {
    std::fprintf(stderr, "no X session: %s\n", session.error().c_str());
    return 1;
  }
  test::TempDir dir;
  const std::string id = "com.example.glowbench." + std::to_string(getpid());
  const std::string bundle = test::copyEditorBundle(dir.path(), "Editor", id);
  test::EditorProcess editor;
  if (!editor.start(session.display(), bundle + "/Contents/MacOS/" + test::kEditorExecutableName,
                    {"--size", "800x600", "--pos", "100,100"}) ||
      !editor.waitReady()) {
    std::fprintf(stderr, "the stand-in editor did not start\n");
    return 1;
  }

  // The mover: its own process, so its work is not counted here.
  pid_t mover = fork();
  if (mover == 0) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0;; ++frame) {
      const double t = frame / 60.0;
      const int x = 100 + int(std::lround(150 * std::sin(t))), y = 100 + int(std::lround(80 * std::cos(t * 0.7)));
      editor.send("move " + std::to_string(x) + " " + std::to_string(y));
      std::this_thread::sleep_until(start + std::chrono::microseconds(int64_t((frame + 1) * 1e6 / 60)));
    }
  }

  setenv("DISPLAY", session.display().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);
  IdleProcesses idle;
  if (!idle.start(extra)) return 1;
  glow::AppWindowTracker tracker(id, false);
  glow::GlowOverlay overlay(false);
  int follows = 0, found = 0;
  tracker.setOnWindow([&](const std::optional<glow::AppWindowTracker::Window>& w) {
    ++follows;
    found += w ? 1 : 0;
    if (!trackerOnly) overlay.follow(w);
  });
  overlay.setReduceMotion(steady);
  overlay.show();
  tracker.start();

  runFor(1000);  // warm-up: faded in, ring blurred
  const double cpu0 = cpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  const int follows0 = follows;
  double load[1] = {0};
  getloadavg(load, 1);
  std::printf("compositor: %s; %zu extra idle processes; load average %.1f\nRSS KiB per second:",
              ui::compositingManagerRunning() ? "xcompmgr" : "none", idle.count(), load[0]);
  long firstRss = residentKiB(), lastRss = firstRss, maxRss = firstRss;
  std::printf(" %ld", firstRss);
  for (int s = 0; s < seconds; ++s) {
    runFor(1000);
    lastRss = residentKiB();
    maxRss = std::max(maxRss, lastRss);
    std::printf(" %ld", lastRss);
    std::fflush(stdout);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpuSeconds() - cpu0;
  std::printf("\nwall %.2f s, CPU %.3f s = %.2f %% of one core; %d polls (%.1f/s), window found in %d\n",
              wall, cpu, 100 * cpu / wall, follows - follows0, (follows - follows0) / wall, found);
  int paints = 0;
  for (QWidget* w : QApplication::allWidgets())
    if (auto* e = qobject_cast<glow::GlowEdges*>(w)) paints = e->paints();
  std::printf("glow paints: %d (%.1f/s over the whole run)\n", paints, paints / (wall + 1));
  std::printf("RSS first %ld KiB, last %ld KiB, max %ld KiB (growth %.2f %%)\n", firstRss, lastRss, maxRss,
              100.0 * double(lastRss - firstRss) / double(firstRss));

  tracker.stop();
  kill(mover, SIGKILL);
  waitpid(mover, nullptr, 0);
  return 0;
}
