#pragma once
// The stand-in daemon program run in the background by a test (a child program, childProgram.h):
// started with a scenario, its port read from its first line of output, its record read back as
// JSON events, and stopped (SIGTERM) when the object goes away. Its standard error is kept
// (errorOutput) for a sanitizer's report.
#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>

#include "childProgram.h"
#include <string>
#include <vector>

namespace tovrin::standin {

class StandinProcess {
 public:
  // `folder` receives scenario.json and record.jsonl. `prefix` runs the program through another
  // one (e.g. {"setpriv", "--reuid=65534", ...}).
  StandinProcess(const std::string& program, const nlohmann::json& scenario,
                 const std::string& folder, std::uint16_t port = 0,
                 const std::vector<std::string>& prefix = {});
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  bool ok() const { return port_ != 0; }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  std::string errorOutput() const { return process_.errorOutput(); }

  // Every event recorded so far (StandinDaemon.h).
  std::vector<nlohmann::json> events() const;
  // Waits up to `seconds` for an event with the given "event" name; true when one came.
  bool waitForEvent(const std::string& name, double seconds) const;
  void stop();

 private:
  std::string record_;
  std::string error_;
  std::uint16_t port_ = 0;
  test::Program process_;
};

}  // namespace tovrin::standin
