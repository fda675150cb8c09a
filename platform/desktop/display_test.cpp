// The display check every desktop program makes before it creates its application object.
#include "desktop/display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "xsession.h"

namespace tovrin::desktop {
namespace {

// Sets DISPLAY for one scope and puts the old value back.
class DisplayVariable {
 public:
  explicit DisplayVariable(const char* value) {
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    if (value) setenv("DISPLAY", value, 1); else unsetenv("DISPLAY");
  }
  ~DisplayVariable() {
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1); else unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(DisplayReachable, SaysWhyWhenThereIsNone) {
  struct Row {
    const char* display;
    std::string why;
  };
  for (const Row& row : {Row{nullptr, "no X display (DISPLAY is not set)"}, Row{"", "no X display (DISPLAY is not set)"},
                         Row{":65000", "cannot open the X display \":65000\""}}) {
    DisplayVariable d(row.display);
    std::string why;
    EXPECT_FALSE(displayReachable(&why));
    EXPECT_EQ(why, row.why);
    EXPECT_FALSE(displayReachable());
  }
}

TEST(DisplayReachable, TrueForARunningServer) {
  test::XSession x({640, 480, false, false});
  ASSERT_TRUE(x.ok()) << x.error();
  DisplayVariable d(x.display().c_str());
  std::string why = "untouched";
  EXPECT_TRUE(displayReachable(&why));
  EXPECT_EQ(why, "untouched");
}

}  // namespace
}  // namespace tovrin::desktop
