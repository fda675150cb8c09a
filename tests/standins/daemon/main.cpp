// tovrin-standin-daemon: the scripted daemon as a program, for tests that run the real client
// on the real port and for benchmarks.
//
//   tovrin-standin-daemon [--port N] [--scenario FILE] [--record FILE]
//
// Prints "listening <port>" on standard output once it listens (port 0 picks a free one), then
// writes every event (StandinDaemon.h) as one JSON line to the record file, flushed at once.
// Ends on SIGTERM or SIGINT; status 2 for a bad command line or scenario, 3 when the port is taken.
#include "StandinDaemon.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2];
void onSignal(int) {
  char c = 1;
  (void)!write(signalPipe[1], &c, 1);
}
}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::uint16_t port = 0;
  std::string scenarioPath, recordPath;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) { std::fprintf(stderr, "missing value for %s\n", a.c_str()); return 2; }
    if (a == "--port") port = std::uint16_t(std::stoi(argv[++i]));
    else if (a == "--scenario") scenarioPath = argv[++i];
    else if (a == "--record") recordPath = argv[++i];
    else { std::fprintf(stderr, "unknown option %s\n", a.c_str()); return 2; }
  }
  nlohmann::json scenario = nlohmann::json::object();
  if (!scenarioPath.empty()) {
    std::ifstream in(scenarioPath);
    std::stringstream ss;
    ss << in.rdbuf();
    scenario = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!in || scenario.is_discarded()) {
      std::fprintf(stderr, "cannot read scenario %s\n", scenarioPath.c_str());
      return 2;
    }
  }
  FILE* record = nullptr;
  if (!recordPath.empty() && !(record = std::fopen(recordPath.c_str(), "a"))) {
    std::fprintf(stderr, "cannot open %s\n", recordPath.c_str());
    return 2;
  }

  tovrin::standin::StandinDaemon daemon(scenario);
  if (record)
    daemon.onEvent = [record](const nlohmann::json& e) {
      std::fputs((e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), record);
      std::fflush(record);
    };
  if (!daemon.listen(port)) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", unsigned(port));
    return 3;
  }

  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return 1;
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

  std::printf("listening %u\n", unsigned(daemon.port()));
  std::fflush(stdout);
  int status = app.exec();
  if (record) std::fclose(record);
  return status;
}
