// tovrin-mask-helper: seed masks and matte movies. One command per run; its result is one
// JSON object on standard output; any failure is one line on standard error and status 1.
#include <opencv2/core/utils/logger.hpp>

#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <string>
#include <vector>

#include "commandLine.h"
#include "errors.h"
#include "json/json.h"
#include "media/asset.h"

namespace {

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The JSON text, then the newline in a second write.
void writeJson(const tovrin::json::Value& value) {
  std::string text = tovrin::json::pretty(value);
  if (!writeAll(1, text) || !writeAll(1, "\n"))
    throw std::runtime_error("cannot write the result: " + std::generic_category().message(errno));
}

tovrin::json::Value runCommand(const std::string& command, const std::vector<std::string>& rest) {
  using namespace tovrin::mask;
  ParsedArguments parsed = scanArguments(rest);
  if (command == "seed") return seedFrame(seedOptions(parsed), platformSeedEngines());
  return trackMask(trackOptions(parsed));
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  tovrin::media::silenceLibraries();
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const auto& a : args) {
    if (a == "--check") {
      try {
        writeJson(tovrin::mask::checkObject());
      } catch (...) {
      }
      return 0;
    }
  }

  std::string message;
  try {
    if (!args.empty() && (args[0] == "seed" || args[0] == "track")) {
      tovrin::json::Value result =
          runCommand(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
      writeJson(result);
#if !defined(__SANITIZE_ADDRESS__)
      // The result is out and every file written: the process ends here, its memory handed
      // back at once instead of the networks' buffers being freed one by one first.
      ::_exit(0);
#endif
      return 0;
    }
    message = tovrin::mask::kUsageLine;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  // One line, one write.
  for (char& c : message)
    if (c == '\n') c = ' ';
  writeAll(2, message + "\n");
  return 1;
}
