// A picture of every screen in every state at its real size (560 wide, 320 as a companion), in
// a program that ships the logo, with the header the root view puts above it; written for a
// person to look at into <build>/ui-shots/installer-screens/, with a contact sheet of them all.
// Each picture is also checked for what a person would notice: the rounded font in use, and
// nothing drawn past the window's sides.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "ClaudeDesktopFinish.h"
#include "screens/AccessibilityScreen.h"
#include "screens/AgentsScreen.h"
#include "screens/InstallingScreen.h"
#include "screens/MulticamCompanion.h"
#include "screens/ResultScreen.h"
#include "screens/UninstallConfirmation.h"
#include "screens/WelcomeScreen.h"
#include "screenTestSupport.h"

namespace tovrin::installer {
namespace {

using namespace test;
using Level = CompatibilityCheck::Level;

// Creates the picture folder on demand and returns its path. mkpath makes the missing parents too
// and accepts a folder that is already there, so each save may call this again.
QString shotDir() {
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/installer-screens");
  QDir().mkpath(dir);
  return dir;
}

struct Shot {
  QString name;
  QImage image;
};
// The one list that save() fills and the contact sheet reads. It lives as long as the program, so
// a test that counts its entries has to clear it first.
std::vector<Shot>& shots() {
  static std::vector<Shot> all;
  return all;
}

// Saves the window's picture and checks that no widget of the screen reaches past its sides.
void save(HostWindow& host, const QString& name) {
  // Fitted on both sides of the event pump: layout requests handled in between can change the
  // height the content needs.
  host.fit();
  tovrin::test::pumpEvents(0.01);
  host.fit();
  const QImage im = host.shot();
  // A failed write ends only this function, before the picture joins the list. ASSERT also
  // requires the function to return void.
  ASSERT_TRUE(im.save(shotDir() + "/" + name + ".png")) << name.toStdString();
  shots().push_back({name, im});
  QWidget* screen = host.screen();
  for (QWidget* w : screen->findChildren<QWidget*>()) {
    // Hidden widgets don't show in the picture, and a widget of zero width has a right edge left
    // of its own left edge, so neither is measured.
    if (!w->isVisibleTo(screen) || w->width() == 0) continue;
    // In window coordinates, since a child's own position is relative to its parent.
    // QRect::right() is the last pixel inside: in a 560 px window a widget may reach 559, hence
    // the width minus one below.
    const QRect r(w->mapTo(&host, QPoint(0, 0)), w->size());
    EXPECT_GE(r.left(), 0) << name.toStdString() << " " << w->metaObject()->className();
    EXPECT_LE(r.right(), host.width() - 1) << name.toStdString() << " " << w->metaObject()->className();
    EXPECT_LE(r.bottom(), host.height() - 1) << name.toStdString() << " " << w->metaObject()->className();
  }
}

TEST(ScreenShots, TheRoundedFontIsInUse) {
  TOVRIN_OFFSCREEN_APP();
  // QFontInfo reports the font Qt really resolved, not the one requested, so a silent fallback to
  // another family fails here.
  EXPECT_EQ(QFontInfo(Theme::font(14, QFont::Normal)).family(), "Comfortaa");
  ASSERT_TRUE(Theme::logo());
}

void shootWelcome() {
  const auto upia = check("upia", "Adobe plugin installer", "Install or update Adobe Creative Cloud Desktop first.",
                          Level::failed, true);
  // A version of 180 nines without a space tests the wrapping, and the tag in it shows whether the
  // detail is drawn as plain text. The joined string lives until the end of the statement, and
  // check() has copied it by then.
  const auto absurd = check("premiere", "Premiere Pro",
                            ("Premiere Pro " + std::string(180, '9') + ".0.0-<b>beta</b> is older than 25.0.").c_str(),
                            Level::failed, true);
  const auto warning = check("premiere", "Premiere Pro",
                             "No Premiere Pro was found in /Applications or ~/Applications. Tovrin works once it is "
                             "installed.",
                             Level::warning, false);
  struct Case {
    const char* name;
    std::vector<CompatibilityCheck> checks;
    bool confirm;
  };
  for (const Case& c : {Case{"welcome", {}, false}, Case{"welcome-warning", {warning}, false},
                        Case{"blocked", {upia}, false}, Case{"blocked-two-absurd-version", {upia, absurd}, false},
                        Case{"uninstall-confirmation", {}, true}}) {
    Rig rig({.checks = c.checks});
    HostWindow host;
    auto* screen = host.place(new WelcomeScreen(*rig.vm));
    host.showActive();
    // Virtual time, so nothing waits. These two seconds put the picture after the entrance that
    // the 0.12 s below catches partway.
    rig.run(2);
    if (c.confirm) {
      // Placed over the window, not inside the welcome screen, so save() pictures it but its walk
      // over the screen's widgets doesn't measure it. Nothing is pressed here, so the callbacks
      // stay empty.
      auto* confirm = new UninstallConfirmation([] {}, [] {}, &host);
      confirm->show();
    }
    save(host, c.name);
    if (std::string(c.name) == "welcome") {
      // Mid-entrance.
      screen->hide();
      screen->show();
      rig.run(0.12);
      save(host, "welcome-entrance");
    }
  }
}

void shootAgents() {
  for (bool none : {false, true}) {
    // The detected hosts are fixed when the view model is made, so each variant needs a rig of its
    // own.
    Rig rig({.screen = InstallerScreen::selectAgents,
             .detected = none ? AgentHostSet{} : AgentHostSet{AgentHost::claude, AgentHost::claudeDesktop}});
    HostWindow host({.header = true, .step = 1});
    host.place(new AgentsScreen(*rig.vm));
    host.showActive();
    rig.run(1);
    save(host, none ? "agents-none-selected" : "agents");
  }
}

void shootInstalling() {
  for (bool removing : {false, true}) {
    Rig rig({.screen = InstallerScreen::running,
             .state = removing ? InstallationState::uninstalling() : InstallationState::installing(),
             .detected = {AgentHost::claude, AgentHost::cursor, AgentHost::vscode}});
    // Removing has no place among the numbered steps: without a step the header is drawn without
    // the indicator.
    HostWindow host({.header = true, .step = removing ? std::nullopt : std::optional<int>(2)});
    host.place(new InstallingScreen(*rig.vm));
    host.showActive();
    rig.run(0.3);
    save(host, removing ? "uninstalling" : "installing");
  }
}

void shootAccessibility() {
  for (const char* name : {"accessibility", "accessibility-ready", "accessibility-swapping", "accessibility-helper-error"}) {
    const std::string n = name;
    // The helper error has to come out of an install run, so that case starts at the agent
    // selection. The others start directly on the accessibility screen.
    Rig rig({.screen = n == "accessibility-helper-error" ? InstallerScreen::selectAgents : InstallerScreen::accessibility,
             .state = InstallationState::installed(""),
             .granted = n == "accessibility-ready"});
    if (n == "accessibility-helper-error") {
      rig.vm->retry();
      // Set before install(), so that the run started below meets the error when the clock
      // advances.
      rig.access->restartError =
          "cannot open /home/you/Library/Application Support/Tovrin/input/Tovrin.app: No such file or directory";
      rig.vm->install();
      rig.run(3);
    }
    HostWindow host({.header = true, .step = 3});
    host.place(new AccessibilityScreen(*rig.vm));
    host.showActive();
    rig.run(0.5);
    if (n == "accessibility-swapping") {
      // The click comes before the permission turns true, and then 0.37 s pass in all. The picture
      // depends on this order and this moment. The cast holds because the screen placed above is
      // an AccessibilityScreen.
      click(static_cast<AccessibilityScreen*>(host.screen())->allowButton());
      rig.access->trusted = true;
      rig.run(0.31 + 0.06);
    }
    save(host, name);
  }
}

void shootResult() {
  QString lines;
  // arg() replaces both places of %1, so step 7 names tovrin-7 in its path as well.
  for (int i = 0; i < 60; ++i) lines += QStringLiteral("==> step %1: copying skills into ~/.cursor/skills/tovrin-%1\n").arg(i);
  struct Case {
    const char* name;
    InstallationState state;
  };
  const Case cases[] = {
      {"installed", InstallationState::installed("")},
      {"uninstalled", InstallationState::uninstalled("")},
      {"failed", InstallationState::failed(
                     "==> runtime installed -> /Users/you/Library/Application Support/Tovrin/runtime\n"
                     "==> daemon running - starts automatically at login\n"
                     "Error: Adobe's plugin installer exited with status 1 while installing com.tovrin.premiere.ccx")},
      {"failed-markup-and-bad-bytes", InstallationState::failed(QStringLiteral(
                                          "<b>bold?</b> <img src=x> &amp; \uFFFD\uFFFD end\n<script>alert(1)</script>"))},
      {"failed-long-log", InstallationState::failed(lines)},
      {"failed-1mib-line", InstallationState::failed(QString(1 << 20, QLatin1Char('x')))},
  };
  for (const Case& c : cases) {
    // Cursor alone keeps the installed case on the plain result layout; Claude Desktop among the
    // hosts belongs to the extra step, which has its own pictures below.
    Rig rig({.screen = InstallerScreen::result, .state = c.state, .detected = {AgentHost::cursor}});
    HostWindow host({.header = true, .step = c.state.kind == InstallationState::Kind::installed
                                                 ? std::optional<int>(4)
                                                 : std::nullopt});
    auto* screen = host.place(new ResultScreen(*rig.vm));
    host.showActive();
    rig.run(0.5);
    // Scrolled to the middle, so the picture shows text cut off at both the top and the bottom of
    // the box.
    if (std::string(c.name) == "failed-long-log")
      screen->messageView()->verticalScrollBar()->setValue(screen->messageView()->verticalScrollBar()->maximum() / 2);
    save(host, c.name);
  }
}

void shootClaudeDesktopStep() {
  for (bool compact : {false, true}) {
    Rig rig({.screen = InstallerScreen::result, .state = InstallationState::installed(""),
             .detected = {AgentHost::claudeDesktop}});
    // Declared before the window, as are the rig and the level: the screen uses the view model and
    // the factory captures these locals by reference, so they must outlive it.
    GlowFactory glows{rig.clock(), {}, {}};
    auto level = std::make_shared<RecordingLevelHost>();
    // One set of options serves both rounds: a compact window leaves out the header and step and
    // uses the title, a full one does the reverse.
    HostWindow host({.header = true, .step = 4, .compact = compact, .compactTitle = QStringLiteral("Finish in Claude Desktop")});
    auto* screen = host.place(new ResultScreen(*rig.vm, [&] { return handoff::ClaudeDesktopFinish::Parts{glows(), level}; }));
    host.showActive();
    rig.run(0.5);
    // The screen takes the layout from the window's flag. Checked first, so that a full layout is
    // never saved under the companion's name.
    ASSERT_EQ(screen->claudeDesktopFinish()->companionLayout(), compact);
    save(host, compact ? "claude-desktop-companion" : "claude-desktop");
  }
}

void shootMulticam() {
  {
    MulticamRig m;
    m.installs({record("Adobe Premiere Pro 2025", "/a.app", notReady(), 5),
                record("Adobe Premiere Pro (Beta)", "/b.app", std::nullopt)});
    m.refresh();
    // Built by hand because the rig's show() makes a window without the header.
    m.host = std::make_unique<HostWindow>(HostWindow::Options{.header = true, .step = 4});
    m.screen = m.host->place(new MulticamSetupScreen(*m.rig.vm, m.setup(), {std::ref(m.glows), m.level}));
    m.host->showActive();
    save(*m.host, "multicam");
  }
  {
    MulticamRig m;
    // 120 letters without a space: the name must wrap or be shortened, or save() finds a widget
    // past the right side.
    m.installs({record("Adobe Premiere Pro " + std::string(120, 'X'), "/a.app", notReady())});
    m.refresh();
    m.host = std::make_unique<HostWindow>(HostWindow::Options{.header = true, .step = 4});
    m.screen = m.host->place(new MulticamSetupScreen(*m.rig.vm, m.setup(), {std::ref(m.glows), m.level}));
    m.host->showActive();
    save(*m.host, "multicam-long-name");
  }
  // The companion through one installation.
  MulticamRig m;
  // Puts the bundle on disk and its process and main window on the fake desktop. The record below
  // uses the returned path, so both speak of the same installation.
  const std::string a = m.premiere("Adobe Premiere Pro 2025");
  json missing = record("Adobe Premiere Pro 2025", a, json{{"enable", true}, {"cameras", {1, 2, 3, 4}}}, 5);
  missing["modes"] = true;
  m.installs({missing});
  m.rig.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", true}})};
  m.refresh();
  // pending() is filled by the refresh above, so the index is valid only after it. Neither show()
  // nor save() advances the rig's clock, so the first picture holds the state right after opening.
  m.setup().open(m.setup().pending()[0]);
  m.show(true);
  save(*m.host, "multicam-companion-opening");
  m.rig.run(0.2);
  // Adds a second window of the same process in front of the main one: 43211 before 43210 for pid
  // 4321.
  m.dialogShows();
  m.rig.run(0.7);
  save(*m.host, "multicam-companion-steps");
  // Only the daemon's answer changes, with no refresh() after it. The running setup has to notice
  // it by itself within the two seconds below.
  json ready = record("Adobe Premiere Pro 2025", a, readyMissing());
  ready["enableKey"] = 6;
  m.installs({ready});
  m.rig.run(2);
  save(*m.host, "multicam-companion-ready");

  // A beta that never connects: the way to open the dialog by hand.
  MulticamRig b;
  const std::string beta = b.premiere("Adobe Premiere Pro (Beta)");
  json j = record("Adobe Premiere Pro (Beta)", beta, std::nullopt, std::nullopt, false);
  j["channel"] = "beta";
  b.installs({j});
  b.refresh();
  b.setup().open(b.setup().pending()[0]);
  b.show(true);
  // Passes at once on the virtual clock, with the daemon reporting the beta as not connected
  // throughout.
  b.rig.run(92);
  save(*b.host, "multicam-companion-by-hand");
}

// Every screen in every state, then all of them on one sheet.
TEST(ScreenShots, EveryScreenInEveryState) {
  TOVRIN_OFFSCREEN_APP();
  // The list outlives the test, so a repeated run in the same process would otherwise count 56
  // pictures.
  shots().clear();
  for (auto shoot : {shootWelcome, shootAgents, shootInstalling, shootAccessibility, shootResult,
                     shootClaudeDesktopStep, shootMulticam}) {
    shoot();
    // A fatal failure inside save() doesn't stop the function that called it; it is noticed here,
    // before the next group starts. Other failures still let the sheet be drawn.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Welcome 6, agents 2, installing 2, accessibility 4, result 6, Claude Desktop 2, multi-camera
  // 6. A new picture must raise this number.
  EXPECT_EQ(shots().size(), 28u);
  const int columns = 5, gap = 24, caption = 22;
  std::vector<int> rowHeights;
  // Each row is as high as its tallest picture plus the caption and the gap below it. 28 pictures
  // make six rows, the last with three.
  for (std::size_t i = 0; i < shots().size(); i += columns) {
    int h = 0;
    for (std::size_t k = i; k < std::min(shots().size(), i + columns); ++k) h = std::max(h, shots()[k].image.height());
    rowHeights.push_back(h + caption + gap);
  }
  int height = gap;
  for (int h : rowHeights) height += h;
  // Every column is 560 wide, also for the 320 px companions: 24 + 5 * 584 = 2944 px.
  QImage sheet(gap + columns * (560 + gap), height, QImage::Format_ARGB32);
  sheet.fill(QColor(8, 6, 18));
  QPainter p(&sheet);
  p.setPen(QColor(200, 200, 210));
  p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11));
  int y = gap;
  for (std::size_t i = 0; i < shots().size(); ++i) {
    const int col = int(i % columns);
    // The first picture of a row moves down by the height of the row before: picture 5 adds
    // rowHeights[0].
    if (col == 0 && i > 0) y += rowHeights[i / columns - 1];
    const int x = gap + col * (560 + gap);
    // The point given to drawText is the baseline, so 14 px down keeps the name within the 22 px
    // above the picture.
    p.drawText(QPoint(x, y + 14), shots()[i].name);
    p.drawImage(QPoint(x, y + caption), shots()[i].image);
  }
  p.end();
  // Written beside the picture folder, not in it; the parent exists because save() has already
  // created the folder.
  EXPECT_TRUE(sheet.save(QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/installer-screens.png")));
}

}  // namespace
}  // namespace tovrin::installer
