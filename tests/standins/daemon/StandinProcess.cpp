#include "StandinProcess.h"

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace tovrin::standin {

StandinProcess::StandinProcess(const std::string& program, const nlohmann::json& scenario,
                               const std::string& folder, std::uint16_t port,
                               const std::vector<std::string>& prefix) {
  std::string scenarioPath = folder + "/scenario.json";
  record_ = folder + "/record.jsonl";
  {
    // The inner scope closes the stream, so the scenario is fully on disk before the child reads
    // it.
    std::ofstream out(scenarioPath);
    out << scenario.dump();
  }
  std::ofstream(record_).close();  // created by us, so a program of another user may append
  ::chmod(record_.c_str(), 0666);
  ::chmod(scenarioPath.c_str(), 0644);

  // With a prefix, argv[0] is the wrapping program and the daemon's own command line follows as
  // its arguments.
  std::vector<std::string> argv = prefix;
  for (const std::string& a : {program, std::string("--port"), std::to_string(port),
                               std::string("--scenario"), scenarioPath, std::string("--record"), record_})
    argv.push_back(a);
  if (!process_.start(argv[0], {argv.begin() + 1, argv.end()})) {
    error_ = "cannot start " + argv[0];
    return;
  }
  // The daemon prints this line only after listening, so clients can connect as soon as the
  // constructor returns. It names the port really taken, which matters when 0 was asked for.
  const std::optional<std::string> port_line = process_.waitLine("listening ", 20);
  if (!port_line) {
    error_ = "the stand-in daemon did not start: " + process_.output() + process_.errorOutput();
    stop();
    return;
  }
  port_ = std::uint16_t(std::stoi(*port_line));
}

StandinProcess::~StandinProcess() { stop(); }

void StandinProcess::stop() { process_.stop(); }

std::vector<nlohmann::json> StandinProcess::events() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(record_);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    // A line caught half written does not parse and is left out; a later call reads the file
    // afresh and finds it whole.
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

bool StandinProcess::waitForEvent(const std::string& name, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Checks before sleeping, so even 0 seconds gives one look. Events recorded before the call
  // count too.
  do {
    for (const auto& e : events())
      if (e.value("event", "") == name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace tovrin::standin
