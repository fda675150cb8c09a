/*
 * Checks that markup stays literal, both from the constructor and from a later change.
 */
#include "ui/PlainTextLabel.h"

#include <gtest/gtest.h>

#include <memory>

#include "qtTestSupport.h"

TEST(PlainTextLabel, ShowsMarkupAsTextAndOpensNoLinks) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::ui::PlainTextLabel label("<b>x</b> <a href=\"file:///etc\">link</a>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_FALSE(label.openExternalLinks());
  // Changing the text must not bring format detection back.
  label.setText("<i>still plain</i>");
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  EXPECT_EQ(label.text(), "<i>still plain</i>");
}
