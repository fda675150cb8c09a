// tovrin-installer: installs Tovrin for the agent applications the user picks, asks for the
// input helper's accessibility permission, and shows how Tovrin is used.
//
//   tovrin-installer [--preview NAME]
//
// --preview (anywhere among the arguments) opens the window on one of its screens with
// stand-ins for the scripts, the input helper and the checks; "--preview" last means
// "welcome". An unknown name is reported on standard error with the list of names: status 2,
// nothing shown. Status 1 with a message when no X display can be reached; 0 on a normal quit.
// One installer runs per user: a second launch brings the first one's window to the front and
// ends with status 0 (status 1 with a message when the first one does not answer).
#include <QApplication>
#include <QLocale>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "EnglishStrings.h"
#include "InstallerApp.h"
#include "PreviewMode.h"
#include "SingleInstance.h"
#include "ui/QtDisplay.h"
#include "ui/RasterThreads.h"

namespace {

bool knownPreview(const std::string& name) {
  for (const std::string& known : tovrin::installer::previewNames())
    if (known == name) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // An unknown preview name needs no display: report it before anything is shown.
  if (auto name = tovrin::installer::previewName(arguments); name && !knownPreview(*name)) {
    const std::string message = tovrin::installer::unknownPreviewMessage(*name);
    std::fwrite(message.data(), 1, message.size(), stderr);
    return 2;
  }

  // Qt aborts when it cannot reach its display; find out first.
  std::string why;
  if (!tovrin::ui::qtDisplayReachable(&why)) {
    std::fprintf(stderr, "tovrin-installer: %s\n", why.c_str());
    return 1;
  }
  // One installer per user: a later launch brings the running one to the front and ends. A
  // preview shows made-up screens with nothing behind them, so previews are left out.
  std::optional<int> endWith;
  std::unique_ptr<tovrin::installer::SingleInstance> instance;
  if (!tovrin::installer::previewName(arguments)) {
    instance = tovrin::installer::claimInstallerInstance(endWith);
    if (endWith) return *endWith;
  }
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("Tovrin Installer"));
  app.setQuitOnLastWindowClosed(false);
  tovrin::ui::limitRasterThreads();  // the screens animate; blocking work has threads of its own
  tovrin::installer::addEnglishStrings();

  tovrin::installer::InstallerApp installer(arguments);
  if (instance) instance->serve([&installer] { return installer.bringToFront(); });
  return app.exec();
}
