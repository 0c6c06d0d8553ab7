// The lock-message sheet as a real window on a private X server: the
// proposed message, Return and Escape through xdotool, the trimmed message
// handed to the viewer, and a screenshot for a person to look at.
#include "viewer/display/HVViewerLockMessageRequester.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "viewer/display/SheetTesting_test.h"

namespace {

using displaytest::clickWidget;
using displaytest::pressKeys;
using displaytest::savePicture;
using displaytest::sheetOf;
using displaytest::shown;
using displaytest::spinUntil;

// Each test calls run(), acts on the returned requester and then calls ended(); m_locked and
// m_cancelled hold what the two callbacks reported.
class HVViewerLockMessageRequesterTest : public displaytest::SheetTest {
 protected:
  // Runs the sheet as the window controller does and waits until it shows.
  HVViewerLockMessageRequester* run() {
    // Cleared on every run, because some tests run several sheets in a loop and an old result
    // would satisfy ended() at once.
    m_locked.reset();
    m_cancelled = false;
    HVViewerLockMessageRequester::requestLockMessage(
        m_viewer,
        [this](const ZString* message) { m_locked = message ? message->stdString() : "(null)"; },
        [this] { m_cancelled = true; });
    m_sheet = sheetOf(m_viewer);
    if (!m_sheet || !shown(m_sheet)) return nullptr;
    // beginSheet() stored this plain pointer on the window. It carries no reference, so the tests
    // use it only while the sheet is up.
    return static_cast<HVViewerLockMessageRequester*>(
        g_object_get_data(G_OBJECT(m_sheet), "wz-sheet"));
  }
  bool ended() {
    // Waits for either callback first and only then checks that the window is gone; a wait that
    // gives up makes the result false.
    return spinUntil([&] { return m_locked || m_cancelled; }) && sheetOf(m_viewer) == nullptr;
  }
  static std::string field(HVViewerLockMessageRequester* requester) {
    return gtk_editable_get_text(GTK_EDITABLE(requester->control(1)));
  }

  GtkWindow* m_sheet = nullptr;
  // Empty until lock is called, which keeps "never locked" apart from "locked with an empty
  // message".
  std::optional<std::string> m_locked;
  bool m_cancelled = false;
};

TEST_F(HVViewerLockMessageRequesterTest, ProposesTheUsersNameAndReturnLocksWithIt) {
  // Created before run(), since "init." is logged by the requester's constructor.
  ZLogCapture log;
  HVViewerLockMessageRequester* requester = run();
  ASSERT_TRUE(requester);
  EXPECT_TRUE(log.contains("init."));
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(requester->control(0))),
            std::string("Enter a message for the user:"));
  const std::string proposed = std::string("Screen locked by ") + g_get_real_name();
  EXPECT_EQ(field(requester), proposed);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(requester->control(2))), std::string("OK"));
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(requester->control(3))), std::string("Cancel"));
  EXPECT_NE(savePicture(GTK_WIDGET(m_sheet), "lock-message"), "");

  // Return reaches okAction() through the third callback given to the sheet, without a click on
  // OK.
  ASSERT_TRUE(pressKeys(m_sheet, "Return"));
  ASSERT_TRUE(ended());
  EXPECT_EQ(m_locked, proposed);
  EXPECT_FALSE(m_cancelled);
  EXPECT_TRUE(log.contains("action: ok."));
  EXPECT_TRUE(log.contains("requester: message ready."));
}

TEST_F(HVViewerLockMessageRequesterTest, TypedMessagesAreTrimmed) {
  struct Case {
    const char* name;
    const char* keys;  // typed over the selected proposal, then Return
    const char* message;
  };
  // The second case leaves " Back  " in the field and must give "Back". The first leaves two
  // blanks and must still call lock, with an empty message, rather than cancel.
  const Case cases[] = {
      {"two spaces lock without a message", "space space Return", ""},
      {"spaces around a message", "space B a c k space space Return", "Back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HVViewerLockMessageRequester* requester = run();
    ASSERT_TRUE(requester);
    // Selects the whole proposal so the first key replaces it; otherwise the keys would add to the
    // proposed text.
    gtk_editable_select_region(GTK_EDITABLE(requester->control(1)), 0, -1);
    ASSERT_TRUE(pressKeys(m_sheet, c.keys));
    ASSERT_TRUE(ended());
    EXPECT_EQ(m_locked, c.message);
  }
}

TEST_F(HVViewerLockMessageRequesterTest, NewTextsReplaceThoseShownAndLineEndsAreTrimmed) {
  HVViewerLockMessageRequester* requester = run();
  ASSERT_TRUE(requester);
  ZSmartPtr<ZString> prompt, text;
  ZString::stringWithUTF8String(prompt, "Why lock?");
  // A line feed, a no-break space and a space lead the text, and a space and a tab end it, so both
  // trimming loops take more than one step.
  ZString::stringWithUTF8String(text, "\n\u00a0 Back at five \t");
  requester->setLabelText(prompt);
  requester->setDefaultText(text);
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(requester->control(0))), std::string("Why lock?"));
  // The message can be read while the sheet is still up; the same trimmed text must reach lock
  // after the click below.
  ZSmartPtr<ZString> message;
  requester->message(message);
  EXPECT_EQ(message->stdString(), "Back at five");
  ASSERT_TRUE(clickWidget(requester->control(2)));
  ASSERT_TRUE(ended());
  EXPECT_EQ(m_locked, "Back at five");
}

TEST_F(HVViewerLockMessageRequesterTest, EscapeAndCancelCallOnlyCancel) {
  for (const char* way : {"Escape", "Cancel"}) {
    SCOPED_TRACE(way);
    // A fresh capture for each round, so the lines logged for Escape cannot satisfy the checks for
    // Cancel.
    ZLogCapture log;
    HVViewerLockMessageRequester* requester = run();
    ASSERT_TRUE(requester);
    if (std::string(way) == "Escape")
      ASSERT_TRUE(pressKeys(m_sheet, "Escape"));
    else
      ASSERT_TRUE(clickWidget(requester->control(3)));
    ASSERT_TRUE(ended());
    EXPECT_TRUE(m_cancelled);
    // Still empty, so lock was not called even with an empty message.
    EXPECT_FALSE(m_locked);
    EXPECT_TRUE(log.contains("action: cancel."));
    EXPECT_TRUE(log.contains("requester: canceled."));
  }
}

}  // namespace
