/*
 * Joins the view model, the quit delegate and the window, and leads closes, requests and a
 * destroyed window to shouldTerminate(). The constructor sets the delegate's rule as the quit
 * action, shows the window and, on X11, starts to watch for its destruction. A quit either ends
 * the program or, while a script runs, becomes a connection to stateChanged that ends it later.
 * bringToFront() can drop such a wait, but does nothing once the program is ending.
 */
#include "InstallerApp.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include "AccessibilityPermission.h"
#include "AgentHost.h"
#include "ClosingFade.h"
#include "CompatibilityCheck.h"
#include "HomeFallbackFileSystem.h"
#include "InstallationRunner.h"
#include "InstallerBundle.h"
#include "PreviewMode.h"
#include "WidgetWindowActivation.h"
#include "desktop/x11WindowSystem.h"
#include "files/files.h"

namespace tovrin::installer {
namespace {

// The checks on this machine's files, owning the file system they read.
class MachineChecker final : public CompatibilityChecking {
 public:
  explicit MachineChecker(InstallerBundle bundle)
      : files_(files::homeDir()),
        checker_(CompatibilityChecker::Options{&files_, std::move(bundle), {}, kMinimumSystemMajorVersion}) {}
  std::vector<CompatibilityCheck> checks() override { return checker_.checks(); }

 private:
  // Must stay declared before the checker, which keeps a pointer to it: members are built in this
  // order and destroyed in reverse.
  HomeFallbackFileSystem files_;
  CompatibilityChecker checker_;
};

}  // namespace

// Sees the X window of the installer's window destroyed by another program, and the errors Qt's
// own requests for that window then get (it still holds the window's id until it lets go).
class WindowGoneFilter : public QAbstractNativeEventFilter {
 public:
  explicit WindowGoneFilter(InstallerApp& app) : app_(app) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events that another client sent, so it is masked off before the kind
    // is compared.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_DESTROY_NOTIFY) {
      const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
      // Unlike winId(), this does not create a native window when there is none.
      const WId window = app_.window().internalWinId();
      // Both fields name the window when the notice comes from the window itself; one reported
      // through its parent has the parent in the event field.
      if (window && destroyed->window == window && destroyed->event == window) {
        gone_ = std::uint32_t(window);
        // Put off to the event loop, so the window is not torn down while Qt is still handling
        // this event. With the app as context, the call is dropped if the app goes first.
        QTimer::singleShot(0, &app_, [app = &app_] { app->windowGone(); });
      }
      return false;
    }
    if (kind == 0 && gone_) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
      // Returning true keeps the error from Qt. Only bad-window errors for the id that was just
      // destroyed are held back; others pass on.
      if (error->error_code == XCB_WINDOW && error->resource_id == gone_) return true;
    }
    return false;
  }

 private:
  InstallerApp& app_;
  std::uint32_t gone_ = 0;  // the last window destroyed under us
};

// --- delegate ---

InstallerAppDelegate::InstallerAppDelegate(std::function<void()> terminate, QObject* parent)
    : QObject(parent), terminate_(std::move(terminate)) {}

void InstallerAppDelegate::setViewModel(InstallerViewModel* viewModel) { viewModel_ = viewModel; }

void InstallerAppDelegate::terminateNow() {
  // Set before the signal and the callback, so that code they run already sees terminated() and
  // bringToFront() refuses.
  terminated_ = true;
  emit terminating();
  if (terminate_) terminate_();
  else QCoreApplication::quit();
}

bool InstallerAppDelegate::shouldTerminate(QuitSource) {
  InstallerViewModel* vm = viewModel_;
  if (!vm || !vm->state().busy() || vm->isPreview()) {
    terminateNow();
    return true;
  }
  // A script runs: wait for it to end, whatever the outcome, then quit from the event loop.
  disconnect(quitWhenFinished_);
  // The stored connection is itself the record of the wait, which quitDeferred() reads. An earlier
  // one is dropped first, so closing twice during a script still leads to one quit.
  quitWhenFinished_ = connect(vm, &InstallerViewModel::stateChanged, this, [this] {
    InstallerViewModel* model = viewModel_;
    if (model && model->state().busy()) return;
    // Dropped before the timer is set, so that a further state change cannot queue a second end.
    disconnect(quitWhenFinished_);
    quitWhenFinished_ = {};
    // Lets the other receivers of this state change finish before the program ends.
    QTimer::singleShot(0, this, [this] { terminateNow(); });
  });
  return false;
}

void InstallerAppDelegate::cancelDeferredQuit() {
  disconnect(quitWhenFinished_);
  quitWhenFinished_ = {};
}

// --- application ---

std::unique_ptr<InstallerViewModel> InstallerApp::makeViewModel(const QStringList& arguments) {
  InstallerViewModel::Environment environment;
  environment.windowActivation = std::make_shared<WidgetWindowActivation>();
  if (auto preview = previewViewModel(arguments, QString::fromStdString(InstallerBundle::main().version),
                                      std::move(environment)))
    return preview;
  return makeRealViewModel();
}

std::unique_ptr<InstallerViewModel> InstallerApp::makeRealViewModel() {
  const InstallerBundle bundle = InstallerBundle::main();
  // Built anew, since makeViewModel() gave its own environment to the preview attempt.
  InstallerViewModel::Environment environment;
  environment.windowActivation = std::make_shared<WidgetWindowActivation>();
  return std::make_unique<InstallerViewModel>(
      std::make_unique<InstallationRunner>(bundle), std::make_unique<MachineChecker>(bundle),
      std::make_unique<AccessibilityPermission>(), detectedAgentHosts(), QString::fromStdString(bundle.version),
      InstallerScreen::welcome, InstallationState::idle(), std::nullopt, std::move(environment));
}

InstallerApp::InstallerApp(const QStringList& arguments)
    : InstallerApp(makeViewModel(arguments), InstallerView::Parts{}) {}

InstallerApp::InstallerApp(std::unique_ptr<InstallerViewModel> viewModel, InstallerView::Parts parts,
                           std::function<void()> terminate)
    : viewModel_(std::move(viewModel)), delegate_(std::make_unique<InstallerAppDelegate>(std::move(terminate))) {
  InstallerAppDelegate* delegate = delegate_.get();
  // The action holds a plain pointer to the delegate, so the destructor has to clear it.
  setQuitAction([delegate] { delegate->shouldTerminate(InstallerAppDelegate::QuitSource::request); });
  showWindow(std::move(parts));
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    activate_ = [](QWidget* w) { desktop::systemWindowSystem().activateWindow(std::int64_t(w->winId())); };
    goneFilter_ = std::make_unique<WindowGoneFilter>(*this);
    QCoreApplication::instance()->installNativeEventFilter(goneFilter_.get());
  }
}

// Undoes what reaches into this object from outside, before the members go: the native filter, the
// quit action and the view's event filter. The view is then destroyed before the delegate and the
// view model, which it refers to.
InstallerApp::~InstallerApp() {
  if (goneFilter_) QCoreApplication::instance()->removeNativeEventFilter(goneFilter_.get());
  setQuitAction({});
  if (view_) view_->removeEventFilter(this);
}

void InstallerApp::showWindow(InstallerView::Parts parts) {
  view_ = std::make_unique<InstallerView>(*viewModel_, std::move(parts));
  QWidget* w = view_.get();
  w->setWindowTitle(QStringLiteral("Tovrin Installer"));
  w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                    Qt::CustomizeWindowHint);
  w->resize(kDefaultWidth, kDefaultHeight);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect a = s->availableGeometry();
    // Centred across, with a third of the free height above: on a free area of 1920 × 1080 at the
    // origin the window goes to 680, 186.
    w->move(a.x() + (a.width() - kDefaultWidth) / 2, a.y() + (a.height() - kDefaultHeight) / 3);
  }
  w->installEventFilter(this);
  w->show();
  w->raise();
  w->activateWindow();
  // Until this is set the delegate knows of no script, and a quit would end the program at once.
  delegate_->setViewModel(viewModel_.get());
}

bool InstallerApp::bringToFront() {
  QWidget* w = view_.get();
  if (!w || delegate_->terminated() || fadingOut(w)) return false;
  // A hidden window here means that it was closed or destroyed and the program is still waiting to
  // end.
  if (!w->isVisible()) {
    delegate_->cancelDeferredQuit();
    w->show();
  }
  // Clears only the minimized bit, so a maximized window stays maximized.
  if (w->windowState() & Qt::WindowMinimized) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->raise();
  w->activateWindow();
  if (activate_) activate_(w);
  return true;
}

void InstallerApp::windowGone() {
  QWidget* w = view_.get();
  if (!w) return;
  // Let go of the dead window; showing the widget again (bringToFront) makes a new one.
  w->hide();
  if (QWindow* handle = w->windowHandle()) handle->destroy();
  // Comes after the hide, so that if the quit has to wait, bringToFront() finds the window hidden
  // and cancels the wait.
  delegate_->shouldTerminate(InstallerAppDelegate::QuitSource::windowClosed);
}

bool InstallerApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_.get() && event->type() == QEvent::Close) {
    // The window goes (the close goes on) and the application follows, now or after the script.
    QTimer::singleShot(0, delegate_.get(),
                       [d = delegate_.get()] { d->shouldTerminate(InstallerAppDelegate::QuitSource::windowClosed); });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tovrin::installer
