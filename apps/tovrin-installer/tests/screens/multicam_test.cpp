// The multi-camera screen and its companion guide on a scripted daemon, an in-memory desktop
// and the virtual clock: the full face, the appear task, the window level, the guide's rows,
// faces and glow, and a new guide per installation.
#include <gtest/gtest.h>

#include "MenuPath.h"
#include "CompanionChip.h"
#include "screens/MulticamCompanion.h"
#include "screens/MulticamSetupScreen.h"
#include "screenTestSupport.h"
#include "widgets/MulticamKey.h"

namespace tovrin::installer {
namespace {

using namespace test;
using nlohmann::json;

// Most tests here script the daemon's installation records through MulticamRig, load them with
// refresh() or let the screen ask on arrival, and then open one installation, which makes it
// active and starts the watching. show(false) gives the full face and show(true) the companion
// guide. Stepping virtual time lets polls, the window level and the glow catch up before they are
// read. The row test needs no rig and calls the guide's static functions directly.
TEST(MulticamSetupScreen, OneOpenButtonPerPendingInstallation) {
  TOVRIN_OFFSCREEN_APP();
  MulticamRig m;
  const std::string a = m.premiere("Adobe Premiere Pro 2025");
  // Both count as pending: one with known missing shortcuts, the other with nothing known about
  // them. The tag in the second name must appear literally on its button.
  m.installs({record("Adobe Premiere Pro 2025", a, notReady(), 5),
              record("Adobe Premiere Pro (Beta) <b>", "/Applications/Beta.app", std::nullopt)});
  m.refresh();
  // Counted after refresh(), so its own calls don't hide one made when the screen appears.
  const std::size_t callsBefore = m.rig.daemon->calls.size();
  m.show(false);
  m.rig.run(0.5);
  EXPECT_EQ(m.rig.daemon->calls.size(), callsBefore) << "something pending: no call on arrival";
  EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::multicamSetup);
  EXPECT_FALSE(m.screen->companionFace());
  EXPECT_EQ(visibleTexts(m.screen),
            (QStringList{"Set Up Multi-Cam",
                         "Tovrin switches multi-cam angles with Premiere's own shortcuts. Add what's missing in "
                         "Premiere, and Tovrin shows you where.",
                         "Open Adobe Premiere Pro 2025", "Open Adobe Premiere Pro (Beta) <b>", "Set up later"}));
  EXPECT_EQ(m.screen->keyCap()->command(), "Enable");
  // The suggested key 5 from the first record is shown as F5; the second record suggests none.
  EXPECT_EQ(m.screen->keyCap()->key(), std::optional<QString>("F5"));
  ASSERT_EQ(m.screen->openButtons().size(), 2u);
  EXPECT_EQ(m.screen->openButtons()[0]->style(), ActionButton::Style::primary);
  EXPECT_EQ(m.screen->openButtons()[1]->style(), ActionButton::Style::secondary);
  EXPECT_GE(m.screen->openButtons()[1]->width(), MulticamSetupScreen::kOpenMinWidth);
  // The window level: normal until an installation is opened.
  m.rig.run(0.01);
  EXPECT_EQ(m.level->level, companion::WindowLevel::kNormalLevel);

  // Return opens the first one: the companion, the launch, and the window above dialogs on every
  // workspace.
  pressReturn(m.host.get());
  EXPECT_TRUE(m.setup().companion());
  // Asserted, because the next line dereferences the active installation.
  ASSERT_TRUE(m.setup().active());
  EXPECT_EQ(m.setup().active()->appPath, a);
  // A single Return must launch exactly one application, although two are on offer.
  ASSERT_EQ(m.rig.desk.workspace.opened.size(), 1u);
  // The level is read only after a short step of virtual time, here and in the other two places,
  // to let the window level be applied.
  m.rig.run(0.01);
  EXPECT_EQ(m.level->level, companion::WindowLevel::kAboveDialogsLevel);
  EXPECT_EQ(m.level->behaviour, companion::WindowLevel::kEverySpace);
  // Leaving the screen gives the window back its normal level.
  m.screen->hide();
  m.rig.run(0.01);
  EXPECT_EQ(m.level->level, companion::WindowLevel::kNormalLevel);
  EXPECT_EQ(m.level->behaviour, companion::WindowLevel::kNoBehaviour);
}

TEST(MulticamSetupScreen, KeyCapAndLongNames) {
  TOVRIN_OFFSCREEN_APP();
  MulticamRig m;
  // Far longer than any button can hold, so the text must be cut with an ellipsis while the
  // tooltip keeps all 300 letters.
  const QString longName = QString(300, QLatin1Char('P'));
  m.installs({record(longName.toStdString(), "/a.app", notReady())});
  m.refresh();
  m.show(false);
  // The record gives no suggested key, and the cap must not invent one.
  EXPECT_EQ(m.screen->keyCap()->key(), std::nullopt) << "no suggested key: Enable alone";
  ActionButton* open = m.screen->openButtons().at(0);
  EXPECT_LE(open->width(), m.screen->width()) << "never wider than the screen";
  EXPECT_TRUE(open->text().startsWith("Open PPP"));
  EXPECT_TRUE(open->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(open->toolTip(), "Open " + longName);
}

TEST(MulticamSetupScreen, ArrivingWithNothingPendingAsksOnceAndMovesOn) {
  TOVRIN_OFFSCREEN_APP();
  {
    MulticamRig m;
    m.installs({});
    // Unlike the first test, there is no refresh() before the screen appears, so the view model
    // has nothing pending and the screen has to ask the daemon itself.
    m.show(false);
    m.rig.run(0.5);
    // Exactly one call in half a second: an empty answer moves on to onboarding and isn't asked
    // for again.
    EXPECT_EQ(m.rig.daemon->count(kShortcuts), 1u);
    EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::onboarding);
  }
  {
    // The daemon now knows one: the screen stays and offers it.
    MulticamRig m;
    m.installs({record("Adobe Premiere Pro 2025", "/a.app", notReady(), 3)});
    m.show(false);
    m.rig.run(0.5);
    EXPECT_EQ(m.rig.daemon->count(kShortcuts), 1u);
    EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::multicamSetup);
    ASSERT_EQ(m.screen->openButtons().size(), 1u);
    EXPECT_EQ(m.screen->keyCap()->key(), std::optional<QString>("F3"));
  }
}

TEST(MulticamSetupScreen, SetUpLaterStopsAndMovesOn) {
  TOVRIN_OFFSCREEN_APP();
  MulticamRig m;
  const std::string a = m.premiere("Adobe Premiere Pro 2025");
  m.installs({record("Adobe Premiere Pro 2025", a, notReady())});
  m.refresh();
  m.show(false);
  // Opening starts the watching, which gives the link below something to stop.
  m.setup().open(m.setup().pending()[0]);
  EXPECT_TRUE(m.setup().watching());
  // Keeps the window on the full face although an installation is now active, because the link
  // clicked next is the full face's own.
  companion::setCompanionLayout(m.host.get(), false);
  click(m.screen->laterLink());
  EXPECT_FALSE(m.setup().watching());
  EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::onboarding);
}

// The guide's rows for one active installation.
QStringList rowTexts(const std::vector<MulticamCompanion::Row>& rows) {
  QStringList out;
  for (const auto& row : rows) {
    QStringList parts;
    // Chips go in brackets, menu paths are joined with " > " and the rest stays plain, so the
    // items Drag, Enable, onto, F5 become "Drag [Enable] onto [F5]". value(0) yields an empty
    // string for an item without values instead of failing.
    for (const auto& item : row.items) {
      if (item.kind == MulticamCompanion::Item::Kind::chip) parts << "[" + item.values.value(0) + "]";
      else if (item.kind == MulticamCompanion::Item::Kind::menuPath) parts << item.values.join(" > ");
      else parts << item.values.value(0);
    }
    out << parts.join(" ");
  }
  return out;
}

TEST(MulticamCompanion, RowsFollowWhatIsMissing) {
  TOVRIN_OFFSCREEN_APP();
  addEnglishStrings();
  // Goes through fromJson, so the cases also cover how the daemon's fields are read.
  auto make = [](json j) { return std::optional<MulticamInstall>(MulticamInstall::fromJson(j)); };
  json full = record("P", "/p.app", json{{"enable", true}, {"cameras", {1, 2}}}, 5);
  // This field brings the last row, "Keep Mode set to Edit."; the records without it don't have
  // that row.
  full["modes"] = true;
  // Assigning a json makes a deep copy, so the change below leaves `full` as it is for the other
  // cases.
  json noEnable = full;
  // Drops the two Enable rows but leaves the camera rows. The key cap still shows the suggested
  // F5.
  noEnable["missing"]["enable"] = false;
  json beta = record("P", "/p.app", notReady(), 5);
  // The channel changes the first part of the menu path to "Premiere (Beta)".
  beta["channel"] = "beta";
  // With nothing known about what is missing, the guide asks for Enable on any free key and leaves
  // the cameras out.
  json unknown = record("P", "/p.app", std::nullopt);
  json ready = record("P", "/p.app", readyMissing());
  // An assigned key is shown even though this record suggests none: 6 gives F6.
  ready["enableKey"] = 6;
  struct Case {
    const char* name;
    std::optional<MulticamInstall> active;
    std::optional<bool> opened;
    MulticamCompanion::Face face;
    QStringList rows;
    std::optional<QString> key;
  };
  // `opened` has three values. True leaves out the rows about opening the dialog, false puts two
  // of them in front, and an empty value means still waiting, with no rows at all. The key doesn't
  // depend on it: the waiting case still gives F5.
  const Case cases[] = {
      {"everything missing", make(full), true, MulticamCompanion::Face::steps,
       {"Search for [Multi-Camera]", "Drag [Enable] onto [F5]", "Search for [Select Camera]",
        "Drag each Select Camera onto its number: 1, 2.", "Then click [OK]", "Keep Mode set to Edit."},
       "F5"},
      {"enable assigned", make(noEnable), true, MulticamCompanion::Face::steps,
       {"Search for [Select Camera]", "Drag each Select Camera onto its number: 1, 2.", "Then click [OK]",
        "Keep Mode set to Edit."},
       "F5"},
      {"dialog not opened, beta", make(beta), false, MulticamCompanion::Face::steps,
       {"In Premiere, open", "Premiere (Beta) > Keyboard Shortcuts...", "Search for [Multi-Camera]",
        "Drag [Enable] onto [F5]", "Search for [Select Camera]", "Drag each Select Camera onto its number: 1, 2.",
        "Then click [OK]"},
       "F5"},
      {"nothing known", make(unknown), true, MulticamCompanion::Face::steps,
       {"Search for [Multi-Camera]", "Drag [Enable] onto any free key", "Then click [OK]"}, std::nullopt},
      {"no active installation, not opened", std::nullopt, false, MulticamCompanion::Face::steps,
       {"In Premiere, open", "Premiere > Keyboard Shortcuts...", "Search for [Multi-Camera]",
        "Drag [Enable] onto any free key", "Then click [OK]"},
       std::nullopt},
      {"ready", make(ready), true, MulticamCompanion::Face::ready, {}, "F6"},
      {"still opening", make(full), std::nullopt, MulticamCompanion::Face::waiting, {}, "F5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MulticamCompanion::faceFor(c.active, c.opened), c.face);
    EXPECT_EQ(rowTexts(MulticamCompanion::rowsFor(c.active, c.opened)), c.rows);
    EXPECT_EQ(MulticamCompanion::keyFor(c.active), c.key);
  }
}

TEST(MulticamCompanion, FacesAndGlowThroughOneInstallation) {
  TOVRIN_OFFSCREEN_APP();
  MulticamRig m;
  const std::string a = m.premiere("Adobe Premiere Pro 2025");
  json missing = record("Adobe Premiere Pro 2025", a, json{{"enable", true}, {"cameras", {1, 2}}}, 5);
  m.installs({missing});
  // Scripted before open() below, so the launch request already finds its answer.
  m.rig.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", true}})};
  m.refresh();
  // Opened from the full face, the root view turns the companion layout on.
  m.setup().open(m.setup().pending()[0]);
  m.show(true);
  ASSERT_TRUE(m.screen->companionFace());
  EXPECT_FALSE(m.screen->fullFace()->isVisible());
  MulticamCompanion* guide = m.screen->companion();
  ASSERT_TRUE(guide);
  EXPECT_EQ(guide->identity(), a);

  // Still opening: the waiting line and the link, no glow yet.
  EXPECT_EQ(guide->face(), MulticamCompanion::Face::waiting);
  EXPECT_EQ(visibleTexts(guide), (QStringList{"Opening Premiere\u2026", "Set up later"}));
  EXPECT_EQ(guide->keyCap()->key(), std::optional<QString>("F5"));
  // The glow exists as soon as the guide does; wanted() tells whether it should show.
  ASSERT_EQ(m.glows.made.size(), 1u);
  EXPECT_FALSE(m.glows.made[0]->wanted());

  // The dialog shows: the steps, and the glow follows the dialog.
  m.rig.run(0.2);
  m.dialogShows();
  m.rig.run(0.7);
  // Asserted first, because the steps and the glow both depend on the dialog having been found.
  ASSERT_EQ(m.setup().opened(), true);
  EXPECT_EQ(guide->face(), MulticamCompanion::Face::steps);
  EXPECT_EQ(visibleTexts(guide).mid(0, 3), (QStringList{"Search for", "Multi-Camera", "Drag"}));
  // The five chips are Multi-Camera, Enable, F5, Select Camera and OK.
  EXPECT_EQ(guide->findChildren<companion::CompanionChip*>().size(), 5u);
  // Wanting the glow and seeing it are separate: its window is checked only after another half
  // second.
  EXPECT_TRUE(m.glows.made[0]->wanted());
  m.rig.run(0.5);
  EXPECT_TRUE(m.glows.windows[0]->visible());
  EXPECT_EQ(m.glows.windows[0]->frame(), QRectF(100, 100, 600, 400)) << "around the dialog";
  EXPECT_FALSE(m.glows.made[0]->finishing());

  // The user assigns Enable: its rows go at the next poll.
  json enableDone = missing;
  enableDone["missing"]["enable"] = false;
  m.installs({enableDone});
  // Long enough to take in the next poll; the guide isn't told about the change directly.
  m.rig.run(1.2);
  EXPECT_FALSE(visibleTexts(guide).contains("Multi-Camera"));
  EXPECT_TRUE(visibleTexts(guide).contains("Select Camera"));

  // And the cameras: ready, the glow in its finishing look, Next on Return.
  json ready = record("Adobe Premiere Pro 2025", a, readyMissing());
  ready["enableKey"] = 6;
  m.installs({ready});
  m.rig.run(1.2);
  EXPECT_EQ(guide->face(), MulticamCompanion::Face::ready);
  EXPECT_EQ(visibleTexts(guide), (QStringList{"Multi-cam is ready.", "Next"}));
  // The cap moves from the suggested F5 to F6, the key actually assigned.
  EXPECT_EQ(guide->keyCap()->key(), std::optional<QString>("F6"));
  EXPECT_EQ(guide->laterLink()->isVisibleTo(guide), false);
  EXPECT_TRUE(m.glows.made[0]->finishing());
  m.rig.run(1);

  // Next: the glow fades out first, then the setup looks for the next installation: none left.
  m.installs({ready});
  // Taken before the key presses, so the checks below count only the calls that Next causes.
  const std::size_t before = m.rig.daemon->count(kShortcuts);
  pressReturn(m.host.get());
  pressReturn(m.host.get());  // a second Next while the first runs does nothing more
  EXPECT_FALSE(m.glows.made[0]->wanted());
  // Virtual time hasn't moved since the key presses, so the fade can't have ended.
  EXPECT_EQ(m.rig.daemon->count(kShortcuts), before) << "not before the fade is over";
  // The first step carries the fade past its end; the second gives the daemon's answer time to
  // arrive and the screen time to move on.
  m.rig.run(0.35);
  m.rig.run(0.5);

  // One more call, not two, shows that the second Return was ignored.
  EXPECT_EQ(m.rig.daemon->count(kShortcuts), before + 1);
  EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::onboarding);
}

TEST(MulticamCompanion, ANewGuideForEachInstallation) {
  TOVRIN_OFFSCREEN_APP();
  MulticamRig m;
  const std::string a = m.premiere("Adobe Premiere Pro 2025", 4321);
  const std::string b = m.premiere("Adobe Premiere Pro (Beta)", 4322);
  m.installs({record("A", a, notReady(), 5, false), record("B", b, notReady(), 7, false)});
  m.refresh();
  m.setup().open(m.setup().pending()[0]);
  m.show(true);
  MulticamCompanion* first = m.screen->companion();
  ASSERT_TRUE(first);
  // Given up on the dialog (never connected): the steps with the way to open it by hand, and the
  // glow around the editor's window.
  m.rig.run(91.5);
  ASSERT_EQ(m.setup().opened(), false);
  EXPECT_EQ(first->face(), MulticamCompanion::Face::steps);
  EXPECT_EQ(visibleTexts(first).value(0), "In Premiere, open");
  // The menu path appears only in the rows for a dialog that didn't open, so finding one confirms
  // that variant.
  EXPECT_EQ(first->findChildren<companion::MenuPath*>().size(), 1u);
  EXPECT_TRUE(m.glows.made[0]->wanted());

  // Opened while the first is still active, so the screen has to replace its guide without going
  // back to the full face.
  m.setup().open(m.setup().pending()[1]);
  // Lets pending events run, so the screen can put the new guide in place before it is read.
  tovrin::test::pumpEvents(0.05);
  MulticamCompanion* second = m.screen->companion();
  ASSERT_TRUE(second);
  // Only the addresses are compared; `first` must not be used after the switch.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->identity(), b);
  EXPECT_EQ(second->keyCap()->key(), std::optional<QString>("F7"));
  // The first glow stays in the list, so the second guide made one of its own and didn't take over
  // the old one.
  ASSERT_EQ(m.glows.made.size(), 2u);
  EXPECT_FALSE(second->glow().wanted()) << "a fresh glow, not shown before the dialog is known";
  // "Set up later" in the guide: the glow (not shown) lets it run at once.
  click(second->laterLink());
  // Checked without stepping virtual time: with no fade to wait for, the click must take effect
  // within the call.
  EXPECT_EQ(m.rig.vm->screen(), InstallerScreen::onboarding);
  EXPECT_FALSE(m.setup().watching());
}

}  // namespace
}  // namespace tovrin::installer
