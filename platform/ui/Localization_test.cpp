/*
 * Checks the fallback to the key and that later entries win.
 */
#include "ui/Localization.h"

#include <gtest/gtest.h>

TEST(Localization, AKeyWithoutAnEntryIsShownAsWrittenAndAnEntryReplacesIt) {
  using tovrin::ui::localized;
  EXPECT_EQ(localized("Check Again"), "Check Again");
  EXPECT_EQ(localized("tovrin.test.named"), "tovrin.test.named");
  // Entries stay in the process's table after the test, so the key is one no other text uses.
  tovrin::ui::addLocalizedStrings({{"tovrin.test.named", "Named text"}});
  EXPECT_EQ(localized("tovrin.test.named"), "Named text");
  tovrin::ui::addLocalizedStrings({{"tovrin.test.named", "Replaced"}});
  EXPECT_EQ(localized("tovrin.test.named"), "Replaced");
  EXPECT_EQ(localized(""), "");
}
