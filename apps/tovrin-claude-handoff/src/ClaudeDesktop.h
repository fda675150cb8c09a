#pragma once
// What the desktop programs know about Claude Desktop: its bundle identifier, the deep link of
// its plugins page and the title of the companion window that works beside it.
//
// The deep link is claude://<host>/customize/plugins. The host is a build setting,
// TOVRIN_CLAUDE_DEEP_LINK_HOST (CMake cache variable of the same name), "claude.ai" unless the
// build says otherwise; it must be a plain host name, since the link is built once and used as
// it is.
#include <QString>
#include <QUrl>

namespace tovrin::handoff {

class ClaudeDesktop {
 public:
  ClaudeDesktop() = delete;

  static constexpr const char* bundleIdentifier = "com.anthropic.claudefordesktop";
  // The host part of the deep link, as built.
  static const char* deepLinkHost();
  // claude://<host>/customize/plugins, built on first use.
  static const QUrl& pluginsURL();
  // "Finish in Claude Desktop", translated when the program has a translation.
  static const QString& companionTitle();
};

}  // namespace tovrin::handoff
