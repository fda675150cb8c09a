// tovrin-audio-helper entry point.
#include "cli.h"
#include "media/asset.h"

#include <csignal>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // write results are ignored; a closed pipe must not kill us
  tovrin::media::silenceLibraries();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tovrin::audio::runMain(args);
}
