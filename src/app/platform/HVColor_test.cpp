/*
 * Checks the palette against a table of expected bytes in both appearances, and checks that a call
 * from a second thread ends the program. The order of the tests matters: the first needs GTK not
 * yet initialised, and the second starts it for the rest of the process. The table is walked by
 * expectAll, which each of these two tests calls after putting the appearance into a known state.
 * The last test runs its call in a child process.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <thread>

#include "app/platform/HVColor.h"
#include "gl/scene/imaging/ZColor.h"
#include "support/GtkWindowTesting.h"

namespace {

using Method = void (*)(ZSmartPtr<ZColor>&);

// One row of the table. A colour's bytes are checked here only if it has a row, so a new fixed
// colour needs one.
struct Expected {
  const char* name;
  Method method;
  // Red, green, blue, alpha, as final bytes after any fraction is converted: statusBarTextColor
  // expects 127 in dark, truncated, but alpha 128 in light, rounded.
  uint8_t dark[4];
  uint8_t light[4];
};

// The palette's fixed colours, and those named after others.
const Expected kTable[] = {
    {"statusBarSeparatorColor", HVColor::statusBarSeparatorColor, {40, 40, 40, 255}, {199, 199, 199, 255}},
    {"statusBarBackgroundColor", HVColor::statusBarBackgroundColor, {30, 31, 34, 255}, {236, 236, 236, 255}},
    {"statusBarTextColor", HVColor::statusBarTextColor, {127, 127, 127, 255}, {0, 0, 0, 128}},
    {"dividerColor", HVColor::dividerColor, {58, 59, 62, 255}, {0, 0, 0, 26}},
    {"initDialogAuthHeaderColor", HVColor::initDialogAuthHeaderColor, {54, 54, 54, 255}, {226, 226, 226, 255}},
    {"sidebarFixedTitleColor", HVColor::sidebarFixedTitleColor, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {"sidebarFixedSelectedTitleColor", HVColor::sidebarFixedSelectedTitleColor, {255, 255, 255, 255}, {48, 68, 83, 255}},
    {"sidebarTreeSelectedTitleColor", HVColor::sidebarTreeSelectedTitleColor, {255, 255, 255, 255}, {48, 68, 83, 255}},
    {"sidebarBackgroundColor", HVColor::sidebarBackgroundColor, {36, 49, 67, 255}, {0, 32, 77, 255}},
    {"sidebarSelectedRowColor", HVColor::sidebarSelectedRowColor, {30, 31, 34, 255}, {255, 255, 255, 255}},
    {"serversTableRowSecondaryColor", HVColor::serversTableRowSecondaryColor, {41, 42, 44, 255}, {249, 249, 249, 255}},
    {"serversListRowColorNormal", HVColor::serversListRowColorNormal, {51, 52, 55, 255}, {190, 205, 218, 255}},
    {"serversListRowColorDimmed", HVColor::serversListRowColorDimmed, {47, 49, 52, 255}, {206, 213, 218, 255}},
    {"serversGridCellColorNormal", HVColor::serversGridCellColorNormal, {51, 52, 55, 255}, {216, 225, 232, 255}},
    {"actionsBackgroundColorDark", HVColor::actionsBackgroundColorDark, {58, 59, 62, 255}, {58, 59, 62, 255}},
    {"mvItemSubtitleColor", HVColor::mvItemSubtitleColor, {170, 170, 170, 255}, {85, 85, 85, 255}},
    {"mvItemBackgroundColor", HVColor::mvItemBackgroundColor, {41, 42, 45, 255}, {216, 225, 232, 255}},
    {"mvItemPlaceholderColor", HVColor::mvItemPlaceholderColor, {74, 74, 74, 255}, {74, 74, 74, 255}},
};

void expectAll(bool dark) {
  for (const Expected& e : kTable) {
    SCOPED_TRACE(e.name);
    // A fresh, empty pointer for each row, so the check below proves that this method filled it.
    ZSmartPtr<ZColor> color;
    e.method(color);
    // On failure this leaves expectAll only: later rows are skipped, but the calling test goes on.
    ASSERT_TRUE(color);
    const uint8_t* want = dark ? e.dark : e.light;
    EXPECT_EQ(color->red(), want[0]);
    EXPECT_EQ(color->green(), want[1]);
    EXPECT_EQ(color->blue(), want[2]);
    EXPECT_EQ(color->alpha(), want[3]);
  }
}

// Before the toolkit runs there is no appearance to ask: every colour is
// its light variant.
TEST(HVColorTest, WithoutTheToolkitEveryColourIsLight) {
  // Fails if an earlier test in the same process has started GTK, since the light answers would
  // then prove nothing.
  ASSERT_FALSE(gtk_is_initialized());
  EXPECT_FALSE(HVColor::isDarkTheme());
  expectAll(false);
}

TEST(HVColorTest, TheNextCallFollowsAChangeOfAppearance) {
  if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false}))
      << "no X server or GTK: " << gtkwindowtest::displayLog();
  GtkSettings* settings = gtk_settings_get_default();
  // Both settings are given values, so the outcome does not depend on the defaults of the machine
  // running the test.
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE,
               nullptr);
  EXPECT_FALSE(HVColor::isDarkTheme());
  expectAll(false);

  // The theme's name is still the light one, so the flag alone must turn the answer. No main loop
  // has to run in between, because the settings are read on every call.
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_TRUE(HVColor::isDarkTheme());
  expectAll(true);

  // A dark theme by name counts as well.
  g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, "gtk-theme-name",
               "Adwaita-dark", nullptr);
  EXPECT_TRUE(HVColor::isDarkTheme());
  // With the flag already off, taking the name back must be enough to return to light.
  g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
  EXPECT_FALSE(HVColor::isDarkTheme());
}

// The shell's colours follow the toolkit's appearance, read on the main
// thread only.
TEST(HVColorTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // This style runs the test program anew for the child instead of only forking, which matters
  // once GTK may have started threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The join keeps the statement from ending early: if the check did not stop the process, the
  // thread would finish, the join would return and the death test would fail.
  EXPECT_DEATH(std::thread([] {
                 ZSmartPtr<ZColor> color;
                 HVColor::linkColor(color);
               }).join(),
               "linkColor called off the main thread");
#endif
}

}  // namespace
