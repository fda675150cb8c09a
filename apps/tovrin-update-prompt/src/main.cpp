// tovrin-update-prompt: offers an available update, applies it through the daemon with visible
// progress, and hands a new Claude Desktop plugin archive on. See UpdatePrompt.h for the
// command line. Status 2 (nothing shown, nothing printed) without a version on offer; status 1
// with a message when no X display can be reached or --claude-desktop names no file.
#include "ClaudeDesktopWindow.h"
#include "UpdatePrompt.h"
#include "ui/RasterThreads.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <string>

#include "ui/QtDisplay.h"

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const auto options = tovrin::parsePromptOptions(arguments);
  if (!options) return 2;

  // The hand-off needs the archive it is to hand over: a missing one is an error, not a window
  // that can never finish.
  if (options->claudeDesktop) {
    const QFileInfo archive(QDir::current().absoluteFilePath(*options->claudeDesktop));
    if (!archive.isFile()) {
      std::fprintf(stderr, "tovrin-update-prompt: no plugin archive at %s\n",
                   archive.absoluteFilePath().toLocal8Bit().constData());
      return 1;
    }
  }

  // Qt aborts when it cannot reach its display; find out first.
  std::string why;
  if (!tovrin::ui::qtDisplayReachable(&why)) {
    std::fprintf(stderr, "tovrin-update-prompt: %s\n", why.c_str());
    return 1;
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  tovrin::UpdatePrompt::Environment environment;
  environment.openHandoff = [](const QUrl& archive, const QString& version) -> std::unique_ptr<QObject> {
    return std::make_unique<tovrin::ClaudeDesktopWindow>(archive, version);
  };
  tovrin::UpdatePrompt prompt(*options, std::move(environment));
  tovrin::ui::limitRasterThreads();  // the heart and the well animate 30 times a second
  return app.exec();
}
