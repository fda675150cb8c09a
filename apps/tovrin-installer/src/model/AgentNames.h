#pragma once
// What the installer shows for each agent application: its name, shown as it is (never looked
// up), and a one-line description of what Tovrin sets up there (a string-table key).
#include <QString>
#include <QStringList>

#include "AgentHost.h"

namespace tovrin::installer {

// "ChatGPT Work/Codex", "Claude Code", "Claude Desktop", "Cursor", "Devin",
// "VS Code / GitHub Copilot".
QString agentDisplayName(AgentHost host);
// The description, looked up in the string table.
QString agentDescription(AgentHost host);
// The names of the hosts in `hosts`, in the order of allAgentHosts() (not the set's order).
QStringList agentDisplayNames(const AgentHostSet& hosts);
// Items joined the English way, since the texts around them are English, whatever the
// locale: "A", "A and B", "A, B, and C".
QString englishList(const QStringList& items);

}  // namespace tovrin::installer
