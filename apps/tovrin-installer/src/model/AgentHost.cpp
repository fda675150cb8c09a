/*
 * Ties each agent application to its raw name and to the paths whose presence shows it is
 * installed, all held in one static table. Lookups by host index that table and lookups by name
 * scan it. Detection expands a host's paths against a home folder and asks the given file system
 * about them.
 */
#include "AgentHost.h"

#include "files/files.h"

namespace tovrin::installer {

namespace {
struct HostInfo {
  AgentHost host;
  std::string raw;
  std::vector<std::string> markers;  // "~/" = the home folder
};
// Row order must match the enum, because rawValue() and markerPaths() use the host's numeric value
// as the index: claudeDesktop is 2, so its row is the third. A host without a row would be read
// past the end.
const std::vector<HostInfo>& table() {
  static const std::vector<HostInfo> t = {
      {AgentHost::codex, "codex", {"~/.codex"}},
      {AgentHost::claude, "claude", {"~/.claude", "~/.claude.json"}},
      {AgentHost::claudeDesktop, "claude-desktop", {"/Applications/Claude.app"}},
      {AgentHost::cursor, "cursor", {"/Applications/Cursor.app", "~/.cursor"}},
      {AgentHost::devin, "devin", {"~/.config/devin"}},
      {AgentHost::vscode, "vscode",
       {"/Applications/Visual Studio Code.app", "~/Library/Application Support/Code"}},
  };
  return t;
}
}  // namespace

const std::string& rawValue(AgentHost host) { return table()[std::size_t(host)].raw; }

std::optional<AgentHost> agentHostFromRaw(const std::string& raw) {
  for (const auto& h : table())
    if (h.raw == raw) return h.host;
  return std::nullopt;
}

const std::vector<AgentHost>& allAgentHosts() {
  static const std::vector<AgentHost> all = [] {
    std::vector<AgentHost> v;
    for (const auto& h : table()) v.push_back(h.host);
    return v;
  }();
  return all;
}

std::vector<std::string> markerPaths(AgentHost host, const std::string& homeDirectory) {
  std::vector<std::string> out;
  std::string home = homeDirectory;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Dropping only the "~" keeps the slash: home "/Users/a/" was trimmed to "/Users/a", so
  // "~/.codex" becomes "/Users/a/.codex".
  for (const auto& m : table()[std::size_t(host)].markers)
    out.push_back(m.rfind("~/", 0) == 0 ? home + m.substr(1) : m);
  return out;
}

AgentHostSet detectedAgentHosts(const FileSystem& fs, const std::string& homeDirectory) {
  AgentHostSet found;
  for (AgentHost host : allAgentHosts())
    for (const auto& path : markerPaths(host, homeDirectory))
      if (fs.exists(path)) {
        found.insert(host);
        break;
      }
  return found;
}

AgentHostSet detectedAgentHosts() {
  SystemFileSystem fs;
  return detectedAgentHosts(fs, files::homeDir());
}

}  // namespace tovrin::installer
