/*
 * Turns agent hosts into the text the installer shows: fixed product names, descriptions that pass
 * through ui::localized, and a list of names joined into an English phrase. agentDisplayNames()
 * produces a list that englishList() can join.
 */
#include "AgentNames.h"

#include "ui/Localization.h"

namespace tovrin::installer {

QString agentDisplayName(AgentHost host) {
  switch (host) {
    case AgentHost::codex: return QStringLiteral("ChatGPT Work/Codex");
    case AgentHost::claude: return QStringLiteral("Claude Code");
    case AgentHost::claudeDesktop: return QStringLiteral("Claude Desktop");
    case AgentHost::cursor: return QStringLiteral("Cursor");
    case AgentHost::devin: return QStringLiteral("Devin");
    case AgentHost::vscode: return QStringLiteral("VS Code / GitHub Copilot");
  }
  // Reached only by a value outside the enum. With no default case, a compiler can warn when a new
  // host is missing from the switch.
  return {};
}

QString agentDescription(AgentHost host) {
  switch (host) {
    case AgentHost::codex:
      return ui::localized(QStringLiteral("MCP server, Tovrin editing skills, and auto-approved tools"));
    case AgentHost::claude:
      return ui::localized(QStringLiteral("MCP server, Claude Code skills, and auto-approved tools"));
    case AgentHost::claudeDesktop: return ui::localized(QStringLiteral("Creates the plugin archive for manual upload"));
    case AgentHost::cursor: return ui::localized(QStringLiteral("MCP server and shared agent skills"));
    case AgentHost::devin:
      return ui::localized(QStringLiteral("MCP server, shared agent skills, and auto-approved tools"));
    case AgentHost::vscode: return ui::localized(QStringLiteral("MCP server and shared agent skills"));
  }
  return {};
}

QStringList agentDisplayNames(const AgentHostSet& hosts) {
  QStringList names;
  // Walking the full list rather than the set gives declaration order; the set sorts by raw name
  // and would put claude before codex.
  for (AgentHost h : allAgentHosts())
    if (hosts.count(h)) names << agentDisplayName(h);
  return names;
}

QString englishList(const QStringList& items) {
  switch (items.size()) {
    case 0: return {};
    case 1: return items.front();
    case 2: return items[0] + QStringLiteral(" and ") + items[1];
    // Three or more items: for A, B, C the first two join as "A, B", then ", and C" follows.
    default: return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(", and ") + items.back();
  }
}

}  // namespace tovrin::installer
