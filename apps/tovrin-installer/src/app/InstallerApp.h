#pragma once
// The installer program: its one view model (the preview's when the command line asks for one,
// else the real services on this machine), its one window around the root view, and the
// application delegate whose quit rule holds a quit back while a script runs.
//
// The window: titled "Tovrin Installer", 560 × 520 and centred until the root view first fits it
// to its content; then exactly as tall as the content and not resizable. Linux window managers
// draw their own title bar, so the "hidden" title bar of other desktops is a normal one here and
// the content starts below it. Shown, raised and activated at start. Closing it asks to quit.
//
// Every way out goes through InstallerAppDelegate::shouldTerminate(): the window's close, the
// "Done"/"Quit" buttons and the closing fade (requestQuit() is wired to it).
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "InstallerView.h"
#include "InstallerViewModel.h"

namespace tovrin::installer {

class InstallerAppDelegate : public QObject {
  Q_OBJECT

 public:
  enum class QuitSource { windowClosed, request };

  // `terminate` ends the application (QCoreApplication::quit when empty).
  explicit InstallerAppDelegate(std::function<void()> terminate = {}, QObject* parent = nullptr);

  // Set when the window is shown; held weakly.
  void setViewModel(InstallerViewModel* viewModel);
  InstallerViewModel* viewModel() const { return viewModel_; }

  // The quit rule: terminates at once without a view model, when no script runs, or for a
  // preview (whose running screens have no script behind them). While a script runs, the quit
  // waits for the first state that is neither installing nor uninstalling and then terminates
  // from the event loop, whatever the outcome; a later request replaces the wait. Returns true
  // when it terminated now.
  bool shouldTerminate(QuitSource source = QuitSource::request);
  // Whether a quit is waiting for a script.
  bool quitDeferred() const { return static_cast<bool>(quitWhenFinished_); }

 signals:
  // Right before the application is told to end.
  void terminating();

 private:
  void terminateNow();

  std::function<void()> terminate_;
  QPointer<InstallerViewModel> viewModel_;
  QMetaObject::Connection quitWhenFinished_;
};

class InstallerApp : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 560;
  static constexpr int kDefaultHeight = 520;

  // The preview's view model when `arguments` (program path first) ask for one, else the real
  // one. An unknown preview name ends the process with status 2 (see PreviewMode.h).
  static std::unique_ptr<InstallerViewModel> makeViewModel(const QStringList& arguments);
  // The real one: the runner and the checks on this program's bundle, the permission through
  // the input helper in the support folder, the agents found in the home folder; welcome, idle.
  static std::unique_ptr<InstallerViewModel> makeRealViewModel();

  // Builds the view model from `arguments`, the window, and wires every quit to the delegate.
  // A QApplication must exist.
  explicit InstallerApp(const QStringList& arguments);
  // The same on a given view model (tests); `parts` go to the root view.
  InstallerApp(std::unique_ptr<InstallerViewModel> viewModel, InstallerView::Parts parts,
               std::function<void()> terminate = {});
  ~InstallerApp() override;

  InstallerViewModel& viewModel() const { return *viewModel_; }
  InstallerView& window() const { return *view_; }
  InstallerAppDelegate& delegate() const { return *delegate_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showWindow(InstallerView::Parts parts);

  std::unique_ptr<InstallerViewModel> viewModel_;
  std::unique_ptr<InstallerAppDelegate> delegate_;
  std::unique_ptr<InstallerView> view_;
};

}  // namespace tovrin::installer
