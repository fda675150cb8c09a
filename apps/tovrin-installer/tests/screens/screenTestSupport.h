#pragma once
// The screens' tests: a view model on the engine's fakes (runner, checker, permission, daemon,
// desktop) and the virtual clock, a window laid out the way the installer's root view lays a
// screen out, recording stand-ins for the glow window and the window level, and readers of
// what a screen shows.
#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "ActionButton.h"
#include "CompanionChip.h"
#include "CompanionLayoutKey.h"
#include "CompanionTitleBar.h"
#include "GlowOverlay.h"
#include "InstallerViewModel.h"
#include "LinkButton.h"
#include "PromptHeader.h"
#include "Theme.h"
#include "WindowLevel.h"
#include "harness.h"
#include "modelTestSupport.h"
#include "qtTestSupport.h"
#include "recordingWindows.h"
#include "MulticamSetup.h"
#include "EnglishStrings.h"
#include "screens/MulticamSetupScreen.h"
#include "widgets/TextBlock.h"
#include "widgetTestSupport.h"
#include "widgets/StepIndicator.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace tovrin::installer::test {

using tovrin::test::RecordingGlowWindow;
using tovrin::test::RecordingLevelHost;


// Glows on the clock whose windows only record; every one made is kept for the test to read.
struct GlowFactory {
  ui::Clock& clock;
  std::vector<glow::GlowOverlay*> made;
  std::vector<RecordingGlowWindow*> windows;
  std::unique_ptr<glow::GlowOverlay> operator()() {
    auto w = std::make_unique<RecordingGlowWindow>();
    windows.push_back(w.get());
    auto g = std::make_unique<glow::GlowOverlay>(false, std::move(w), clock);
    made.push_back(g.get());
    return g;
  }
};

// The window as the root view lays a screen out: its background; the header (logo, name,
// version badge and, when given, the step indicator) unless compact or left out; 36 px left and
// right, 12 on top, 30 at the bottom; compact: 320 wide, 22 px around and a companion title bar.
// As tall as its content at its width. It carries the companion-layout context.
class HostWindow : public QWidget {
 public:
  struct Options {
    int width = 560;
    bool header = false;
    std::optional<int> step{};
    bool compact = false;
    QString compactTitle = QStringLiteral("Set Up Multi-Cam");
    QString version = QStringLiteral("1.2.3");
  };

  explicit HostWindow(Options o) : options_(o), clock_(std::make_unique<ui::VirtualClock>()) {
    companion::setCompanionLayout(this, o.compact);
    layout_ = new QVBoxLayout(this);
    const int side = o.compact ? 22 : 36;
    const int top = o.compact ? companion::CompanionTitleBar::kHeight + 22 : 12;
    layout_->setContentsMargins(side, top, side, o.compact ? 22 : 30);
    layout_->setSpacing(22);
    if (o.header && !o.compact) {
      auto* header = new QWidget(this);
      auto* h = new QVBoxLayout(header);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(18);
      h->addWidget(new PromptHeader(QStringLiteral("v") + o.version, header));
      if (o.step)
        h->addWidget(new StepIndicator(*o.step, {QStringLiteral("Apps"), QStringLiteral("Install"),
                                                 QStringLiteral("Access"), QStringLiteral("Done")},
                                       *clock_, header));
      layout_->addWidget(header);
    }
    if (o.compact) new companion::CompanionTitleBar(o.compactTitle, this);
    setFixedWidth(o.compact ? 320 : o.width);
  }
  HostWindow() : HostWindow(Options{}) {}

  template <class S>
  S* place(S* screen) {
    screen_ = screen;
    layout_->addWidget(screen);
    fit();
    return screen;
  }
  QWidget* screen() const { return screen_; }

  // As tall as the content at the window's width (again whenever the content asks, as the root
  // view's window fitter does).
  void fit() {
    layout_->activate();
    const int h = layout_->hasHeightForWidth() ? layout_->totalHeightForWidth(width()) : layout_->totalSizeHint().height();
    if (h != height() || minimumHeight() != maximumHeight()) setFixedHeight(h);
    layout_->activate();
  }
  void showActive() {
    show();
    activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(this));
    fit();
  }
  QImage shot() {
    fit();
    QImage im(size(), QImage::Format_ARGB32_Premultiplied);
    im.fill(Qt::black);
    render(&im, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return im.convertToFormat(QImage::Format_ARGB32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::backgroundGradient(QRectF(rect())));
  }
  bool event(QEvent* e) override {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::LayoutRequest) fit();
    return r;
  }

 private:
  Options options_;
  std::unique_ptr<ui::VirtualClock> clock_;  // the header's own animations stay still
  QVBoxLayout* layout_ = nullptr;
  QWidget* screen_ = nullptr;
};

// A view model on the fakes. The checks and the detected hosts are fixed before it is made.
struct Rig {
  struct Options {
    InstallerScreen screen = InstallerScreen::welcome;
    InstallationState state = InstallationState::idle();
    std::optional<bool> granted{};
    AgentHostSet detected = {AgentHost::claude, AgentHost::cursor};
    std::vector<CompatibilityCheck> checks{};
  };

  tovrin::test::TempDir home;
  FakeDesktopSet desk;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(desk.clock);
  FakeRunner* runner = nullptr;
  FakeChecker* checker = nullptr;
  FakeAccessibility* access = nullptr;
  std::unique_ptr<InstallerViewModel> vm;

  Rig() : Rig(Options{}) {}
  explicit Rig(Options o) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    addEnglishStrings();
    auto r = std::make_unique<FakeRunner>(desk.clock);
    auto c = std::make_unique<FakeChecker>();
    auto a = std::make_unique<FakeAccessibility>(desk.clock);
    runner = r.get();
    checker = c.get();
    access = a.get();
    checker->result = o.checks;
    vm = std::make_unique<InstallerViewModel>(std::move(r), std::move(c), std::move(a), o.detected,
                                              QStringLiteral("1.2.3"), o.screen, o.state, o.granted,
                                              fakeEnvironment(desk, daemon, home.path().string()));
  }
  void run(double s) { desk.clock.advance(s); }
  ui::VirtualClock& clock() { return desk.clock; }
};

inline CompatibilityCheck check(const char* id, const char* title, const char* detail, CompatibilityCheck::Level level,
                                bool required) {
  return {QString::fromUtf8(id), QString::fromUtf8(title), QString::fromUtf8(detail), level, required};
}

// The texts a person sees under `root`, top to bottom then left to right: every visible text
// block, label and chip, and the titles of visible buttons.
inline QStringList visibleTexts(QWidget* root) {
  struct At {
    QPoint pos;
    QString text;
  };
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  std::vector<At> all;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(root)) continue;
    QString t;
    if (auto* b = qobject_cast<TextBlock*>(w)) t = b->text();
    else if (auto* a = qobject_cast<ActionButton*>(w)) t = a->text();
    else if (auto* l = qobject_cast<LinkButton*>(w)) t = l->text();
    else if (auto* q = qobject_cast<QLabel*>(w)) t = q->text();
    else if (auto* c = qobject_cast<companion::CompanionChip*>(w)) t = c->text();
    else continue;
    all.push_back({w->mapTo(root, QPoint(0, w->height() / 2)), t});
  }
  // By rows (middles within 4 px of each other: a text beside a chip), then left to right.
  std::stable_sort(all.begin(), all.end(), [](const At& a, const At& b) { return a.pos.y() < b.pos.y(); });
  QStringList out;
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i + 1;
    while (j < all.size() && all[j].pos.y() - all[j - 1].pos.y() < 4) ++j;
    std::stable_sort(all.begin() + long(i), all.begin() + long(j), [](const At& a, const At& b) { return a.pos.x() < b.pos.x(); });
    for (std::size_t k = i; k < j; ++k) out << all[k].text;
    i = j;
  }
  return out;
}

// The multi-camera screen on the rig: Premiere bundles on disk running on the fake desktop,
// the daemon's list of installations, and the screen in a window (full or compact).
inline const char* const kShortcuts = "premiere.multicamShortcuts";
inline const char* const kOpen = "premiere.openKeyboardShortcuts";
using nlohmann::json;

struct MulticamRig {
  Rig rig{{.screen = InstallerScreen::multicamSetup, .state = InstallationState::installed("")}};
  GlowFactory glows{rig.clock(), {}, {}};
  std::shared_ptr<RecordingLevelHost> level = std::make_shared<RecordingLevelHost>();
  std::unique_ptr<HostWindow> host;
  MulticamSetupScreen* screen = nullptr;
  static constexpr pid_t kPid = 4321;
  using Path = std::filesystem::path;

  MulticamSetup& setup() { return rig.vm->multicamSetup(); }

  // A Premiere bundle on disk, running on the fake desktop with its main window.
  std::string premiere(const std::string& name, pid_t pid = kPid) {
    const std::string appPath = (rig.home.path() / (name + ".app")).string();
    std::filesystem::create_directories(Path(appPath) / "Contents");
    std::ofstream(Path(appPath) / "Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
           "com.adobe.PremierePro."
        << pid << "</string><key>CFBundleExecutable</key><string>p</string></dict></plist>";
    rig.desk.workspace.programs.push_back(
        {pid, appPath + "/Contents/MacOS/p", appPath, "com.adobe.PremierePro." + std::to_string(pid)});
    rig.desk.windows.windowList.push_back(desktop::fakeWindow(pid * 10, pid, 0, {0, 0, 800, 600}));
    return appPath;
  }
  void dialogShows(pid_t pid = kPid) {
    rig.desk.windows.windowList.insert(rig.desk.windows.windowList.begin(),
                                       desktop::fakeWindow(pid * 10 + 1, pid, 8, {100, 100, 600, 400}));
  }
  void installs(std::vector<json> records) {
    rig.daemon->replies[kShortcuts] = {FakeDaemon::Reply(json{{"installs", records}})};
  }
  void refresh() {
    setup().refresh();
    rig.run(0.2);
  }
  void show(bool compact) {
    host = std::make_unique<HostWindow>(HostWindow::Options{.compact = compact});
    screen = host->place(new MulticamSetupScreen(*rig.vm, setup(), {std::ref(glows), level}));
    host->showActive();
  }
};

inline json record(const std::string& name, const std::string& appPath, std::optional<json> missing,
            std::optional<int> suggestedKey = std::nullopt, bool connected = true) {
  json j = {{"name", name}, {"appPath", appPath}, {"channel", "release"}, {"connected", connected}};
  if (missing) j["missing"] = *missing;
  if (suggestedKey) j["suggestedKey"] = *suggestedKey;
  return j;
}

inline bool shows(QWidget* root, const QString& text) { return visibleTexts(root).contains(text); }

inline void pressReturn(QWidget* window) { QTest::keyClick(window, Qt::Key_Return); }

// A click at the middle of a widget.
inline void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

}  // namespace tovrin::installer::test
