// A program that ships the logo: the header shows it in a 40 × 40 square before the word.
#include "PromptHeader.h"
#include "Theme.h"
#include "qtTestSupport.h"

#include <QBuffer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace tovrin {
namespace {

TEST(ThemeLogo, FoundOnceInTheProgramsResources) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_TRUE(Theme::logo().has_value());
  EXPECT_EQ(Theme::logo()->size(), QSize(128, 128));
  // Equal addresses show that both calls hand out one stored image, not two lookups with the same
  // result.
  EXPECT_EQ(&Theme::logo(), &Theme::logo());
}

// The bundle's own file comes first; whatever is wrong with it, the compiled-in copy stands in,
// and nothing hangs or crashes.
TEST(ThemeLogo, TheBundlesFileFirstElseTheCompiledInCopy) {
  TOVRIN_OFFSCREEN_APP();
  test::TempDir dir;
  // Differs from the compiled-in 128 × 128 image in size, so the size of the result tells which
  // source was used.
  QImage own(64, 32, QImage::Format_ARGB32);
  own.fill(QColor(0, 200, 0));
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(own.save(&buffer, "PNG"));
  }
  const QString folder = QString::fromStdString(dir.path().string());
  const std::string file = dir.file("tovrin-bear-logo.png");
  struct Case {
    const char* name;
    std::function<bool()> make;  // false: this machine cannot set the case up
    QSize expected;
  };
  const QSize compiledIn(128, 128);
  // Each case puts something different at the same path. Only the first leaves a usable image
  // there; the others must end at the compiled-in copy.
  const Case cases[] = {
      {"the bundle's image", [&] { test::writeFile(file, png.toStdString()); return true; }, QSize(64, 32)},
      {"missing", [] { return true; }, compiledIn},
      {"empty", [&] { test::writeFile(file, ""); return true; }, compiledIn},
      {"not an image", [&] { test::writeFile(file, "this is no picture\n"); return true; }, compiledIn},
      {"cut short", [&] { test::writeFile(file, png.left(png.size() / 2).toStdString()); return true; }, compiledIn},
      {"a folder", [&] { return std::filesystem::create_directory(file); }, compiledIn},
      {"a pipe", [&] { return ::mkfifo(file.c_str(), 0600) == 0; }, compiledIn},
      {"unreadable",
       [&] {
         test::writeFile(file, png.toStdString());
         ::chmod(file.c_str(), 0);
         return ::access(file.c_str(), R_OK) != 0;  // not when the tests run as root
       },
       compiledIn},
      {"too large",
       [&] {
         test::writeFile(file, png.toStdString());
         // Lengthens the file to one byte over the limit. Its beginning is still the good PNG, so
         // the size is the only reason left to pass it over.
         return ::truncate(file.c_str(), Theme::kLogoFileLimit + 1) == 0;
       },
       compiledIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case left, be it a file, a folder or a pipe. The "missing" case
    // relies on this alone.
    std::filesystem::remove_all(file);
    if (!c.make()) continue;
    const std::optional<QImage> logo = Theme::loadLogo(folder);
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->size(), c.expected);
    if (c.expected == QSize(64, 32)) {
      EXPECT_EQ(logo->pixelColor(10, 10), QColor(0, 200, 0));
    }
    std::error_code ignored;
    // Gives the owner access again after the "unreadable" case. With an error code the call does
    // not throw when there is no file, as in "missing".
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, ignored);
  }
  // An empty folder name skips the file step altogether.
  EXPECT_EQ(Theme::loadLogo(QString())->size(), compiledIn) << "outside a bundle";
}

TEST(PromptHeaderLogo, LogoThenFourteenPixelsThenTheWord) {
  TOVRIN_OFFSCREEN_APP();
  QWidget panel;
  panel.resize(480, 80);
  auto* header = new PromptHeader("UPDATE", &panel);
  header->setGeometry(24, 20, 432, 44);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  ASSERT_NE(header->logo(), nullptr);
  // The header is 44 px high and the logo 40, so centring leaves 2 px above it.
  EXPECT_EQ(header->logo()->geometry(), QRect(0, 2, 40, 40));
  // 40 px of logo plus the row spacing of 14.
  EXPECT_EQ(header->word()->x(), 54);
  const QImage img = test::renderTransparent(header);
  EXPECT_GT(img.pixelColor(20, 22).alpha(), 200);  // the bear's face

  QImage shot(panel.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&shot);
    QLinearGradient g(0, 0, 0, shot.height());
    g.setColorAt(0, Theme::backgroundTop);
    g.setColorAt(1, Theme::backgroundBottom);
    p.fillRect(shot.rect(), g);
  }
  // Draws the children without the panel's own background, which would otherwise cover the
  // gradient painted just before.
  panel.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_TRUE(shot.save(test::shotPath("prompt-header-logo")));
}

}  // namespace
}  // namespace tovrin
