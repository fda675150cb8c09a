#include "ClaudeDesktopArchive.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "files/files.h"

namespace tovrin::installer {

std::string ClaudeDesktopArchive::stateFile(const std::string& homeDirectory) {
  return files::supportDir(homeDirectory) + "/install-state.json";
}

std::optional<std::string> ClaudeDesktopArchive::path(const std::string& homeDirectory) {
  struct stat st;
  const std::string file = stateFile(homeDirectory);
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<std::string> text = files::readFile(file);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto targets = j.find("targets");
  if (targets == j.end() || !targets->is_object()) return std::nullopt;
  // Every target must decode, not only the one that is read.
  std::optional<std::string> archive;
  for (auto it = targets->begin(); it != targets->end(); ++it) {
    if (!it->is_object()) return std::nullopt;
    auto a = it->find("archivePath");
    if (a == it->end() || a->is_null()) continue;
    if (!a->is_string()) return std::nullopt;
    if (it.key() == "claude-desktop") archive = a->get<std::string>();
  }
  // The path comes from a file a script wrote: only an absolute one names a definite file.
  if (!archive || archive->empty() || (*archive)[0] != '/') return std::nullopt;
  if (::stat(archive->c_str(), &st) != 0) return std::nullopt;
  return archive;
}

}  // namespace tovrin::installer
