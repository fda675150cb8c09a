#include "ui/PlainTextLabel.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

namespace {
QApplication* offscreenApp() {
  static int argc = 1;
  static char name[] = "ui_test";
  static char* argv[] = {name, nullptr};
  if (!qApp) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(qApp);
}
}  // namespace

TEST(PlainTextLabel, ShowsMarkupAsTextAndOpensNoLinks) {
  offscreenApp();
  tovrin::ui::PlainTextLabel label("<b>x</b> <a href=\"file:///etc\">link</a>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_FALSE(label.openExternalLinks());
  label.setText("<i>still plain</i>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), "<i>still plain</i>");
}
