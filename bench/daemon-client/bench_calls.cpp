// 1000 daemon calls one after another against the stand-in daemon program, as the update
// prompt makes them (each call started from the outcome of the one before, on the event loop),
// then the same with the blocking wrapper. Prints the mean and the worst call, and the open
// file descriptors and resident memory after the 10th and after the last call.
//
//   bench_calls <tovrin-standin-daemon> [calls]
#include "DaemonClient.h"
#include "LoopbackOwner.h"
#include "StandinProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int openFds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

long rssKiB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Reply {
  std::optional<std::string> phase;
  static Reply fromJson(const nlohmann::json& j) {
    return {tovrin::decode::Object(j).optional<std::string>("phase")};
  }
};

long heapInUseKiB() { return long(mallinfo2().uordblks / 1024); }

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Series {
  const char* name = "";
  std::vector<double> ms;
  int fds10 = 0, fdsEnd = 0;
  long rss10 = 0, rssEnd = 0;
  long heap10 = 0, heapEnd = 0;
  int failures = 0;
  double cpu = 0;  // this process's CPU seconds over the whole series
  void print() const {
    double sum = 0, worst = 0;
    for (std::size_t i = 1; i < ms.size(); ++i) { sum += ms[i]; worst = std::max(worst, ms[i]); }
    std::printf("%-22s calls %zu  first %.2f ms  mean of the rest %.3f ms  worst %.2f ms  failures %d\n", name,
                ms.size(), ms.empty() ? 0 : ms[0], sum / double(ms.size() - 1), worst, failures);
    std::printf("%-22s fds after 10th %d, after last %d;  RSS after 10th %ld KiB, after last %ld KiB (%+ld KiB)\n",
                "", fds10, fdsEnd, rss10, rssEnd, rssEnd - rss10);
    std::printf("%-22s heap in use after 10th %ld KiB, after last %ld KiB (%+ld KiB)\n", "", heap10, heapEnd,
                heapEnd - heap10);
    std::printf("%-22s client CPU per call %.3f ms\n", "", cpu * 1000 / double(ms.size()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_calls <tovrin-standin-daemon> [calls]\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int calls = argc > 2 ? std::atoi(argv[2]) : 1000;
  char folder[] = "/tmp/bench-daemonXXXXXX";
  if (!mkdtemp(folder)) return 1;
  tovrin::standin::StandinProcess daemon(
      argv[1], {{"methods", {{"updates.progress", {{{"result", {{"phase", "downloading"}, {"progress", 0.5}}}}}}}}},
      folder);
  if (!daemon.ok()) {
    std::fprintf(stderr, "%s\n", daemon.error().c_str());
    return 1;
  }
  const tovrin::DaemonClient client = tovrin::DaemonClient::forTestPort("tovrin-update", daemon.port(),
                                                                        tovrin::ui::systemClock());

  // As the prompt does it: each call started from the last one's outcome.
  Series chained;
  chained.name = "chained on the loop";
  chained.ms.reserve(std::size_t(calls));  // the series itself must not grow the heap
  double cpu0 = cpuSeconds();
  QElapsedTimer t;
  std::function<void()> next = [&] {
    if (int(chained.ms.size()) == calls) {
      QCoreApplication::quit();
      return;
    }
    t.start();
    client.call<Reply>("updates.progress", {}, [&](tovrin::CallResult<Reply> r) {
      chained.ms.push_back(t.nsecsElapsed() / 1e6);
      if (!r.ok()) ++chained.failures;
      // Measured from the loop, after the finished call's socket has gone.
      QMetaObject::invokeMethod(&app, [&] {
        if (chained.ms.size() == 10) { chained.fds10 = openFds(); chained.rss10 = rssKiB(); chained.heap10 = heapInUseKiB(); }
        next();
      }, Qt::QueuedConnection);
    });
  };
  QMetaObject::invokeMethod(&app, next, Qt::QueuedConnection);
  app.exec();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  chained.cpu = cpuSeconds() - cpu0;
  chained.fdsEnd = openFds();
  chained.rssEnd = rssKiB();
  chained.heapEnd = heapInUseKiB();

  // The blocking wrapper, one call after the other.
  Series blocking;
  blocking.name = "blocking wrapper";
  blocking.ms.reserve(std::size_t(calls));
  cpu0 = cpuSeconds();
  for (int i = 0; i < calls; ++i) {
    t.start();
    auto r = client.callAndWait<Reply>("updates.progress", {});
    blocking.ms.push_back(t.nsecsElapsed() / 1e6);
    if (!r.ok()) ++blocking.failures;
    if (i == 9) { blocking.fds10 = openFds(); blocking.rss10 = rssKiB(); blocking.heap10 = heapInUseKiB(); }
  }
  blocking.cpu = cpuSeconds() - cpu0;
  blocking.fdsEnd = openFds();
  blocking.rssEnd = rssKiB();
  blocking.heapEnd = heapInUseKiB();

  // The listener check alone, through socket diagnostics and through /proc/net/tcp.
  QElapsedTimer c;
  c.start();
  for (int i = 0; i < calls; ++i) (void)tovrin::checkListener(daemon.port(), geteuid());
  std::printf("listener check, socket diagnostics  %.3f ms\n", c.nsecsElapsed() / 1e6 / calls);
  c.start();
  for (int i = 0; i < 100; ++i) {
    std::string error;
    if (auto table = tovrin::readTcpTables(&error)) (void)tovrin::foreignListener(*table, daemon.port(), geteuid());
  }
  std::printf("listener check, /proc/net/tcp{,6}    %.3f ms\n", c.nsecsElapsed() / 1e6 / 100);
  chained.print();
  blocking.print();
  daemon.stop();
  std::filesystem::remove_all(folder);
  return 0;
}
