#pragma once
// The agent applications the installer can set up, and which of them this machine has. Their
// raw names are what the install script receives in TOVRIN_AGENT_TARGETS and the target keys
// of install-state.json.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace tovrin::installer {

// Declaration order is the order of allAgentHosts(); sets order by raw name (see below).
enum class AgentHost { codex, claude, claudeDesktop, cursor, devin, vscode };

// "codex", "claude", "claude-desktop", "cursor", "devin", "vscode".
const std::string& rawValue(AgentHost host);
// The host with that raw name; none for any other text.
std::optional<AgentHost> agentHostFromRaw(const std::string& raw);
// Every host, in declaration order.
const std::vector<AgentHost>& allAgentHosts();

// Hosts are hashed and compared by raw value, so a set iterates in raw-name order.
struct AgentHostLess {
  bool operator()(AgentHost a, AgentHost b) const { return rawValue(a) < rawValue(b); }
};
using AgentHostSet = std::set<AgentHost, AgentHostLess>;

// The marker paths of a host, in test order: "~/x" entries below `homeDirectory`, the others
// absolute.
std::vector<std::string> markerPaths(AgentHost host, const std::string& homeDirectory);

// The hosts with at least one existing marker (a file or a folder counts).
AgentHostSet detectedAgentHosts(const FileSystem& fs, const std::string& homeDirectory);
// On this machine's files and the current user's home folder.
AgentHostSet detectedAgentHosts();

}  // namespace tovrin::installer
