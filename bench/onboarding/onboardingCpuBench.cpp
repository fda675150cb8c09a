// The running onboarding screen's CPU time: onboarding_screen_host (the screen as the installer
// shows it, the illustration repainting up to 60 times a second) under a private X server
// (Xvfb + openbox), sampled from /proc over N seconds after it has settled; then the same with
// reduced motion (the still frame, no timer).
//
//   onboarding_cpu_bench [--seconds N]    (default 10)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "childProgram.h"
#include "xsession.h"
#include "../processCpu.h"

namespace {

bool run(const tovrin::test::XSession& x, bool reduceMotion, double seconds) {
  tovrin::test::Program host;
  std::vector<std::string> args;
  if (reduceMotion) args.push_back("--reduce-motion");
  if (!host.start(ONBOARDING_HOST, args, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}})) return false;
  if (host.waitEvent("shown").is_null()) return false;
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("%-34s %.2f %% of one core over %.0f s\n",
              reduceMotion ? "reduced motion (still frame):" : "running illustration (60 Hz):", processCpuPercent(host.pid(), seconds),
              seconds);
  host.stop();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1.0, std::atof(argv[i + 1]));
  tovrin::test::XSession x({1280, 800, true, false});
  if (!x.ok()) {
    std::fprintf(stderr, "onboarding_cpu_bench: %s\n", x.error().c_str());
    return 1;
  }
  if (!run(x, false, seconds) || !run(x, true, seconds)) {
    std::fprintf(stderr, "onboarding_cpu_bench: the screen did not start\n");
    return 1;
  }
  return 0;
}
