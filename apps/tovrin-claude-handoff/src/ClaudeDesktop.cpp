/*
 * Builds the plugins link and the window title on first call and returns the same objects from
 * then on, with the host fixed at compile time.
 */
#include "ClaudeDesktop.h"

#include <QCoreApplication>

#ifndef TOVRIN_CLAUDE_DEEP_LINK_HOST
#define TOVRIN_CLAUDE_DEEP_LINK_HOST "claude.ai"
#endif

namespace tovrin::handoff {

const char* ClaudeDesktop::deepLinkHost() { return TOVRIN_CLAUDE_DEEP_LINK_HOST; }

const QUrl& ClaudeDesktop::pluginsURL() {
  static const QUrl url = [] {
    QUrl u;
    u.setScheme(QStringLiteral("claude"));
    u.setHost(QString::fromLatin1(deepLinkHost()));
    u.setPath(QStringLiteral("/customize/plugins"));
    return u;
  }();
  return url;
}

// A translator installed after the first call no longer changes the title.
const QString& ClaudeDesktop::companionTitle() {
  static const QString title = QCoreApplication::translate("ClaudeDesktop", "Finish in Claude Desktop");
  return title;
}

}  // namespace tovrin::handoff
