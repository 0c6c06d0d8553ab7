/*
 * Drives the requester through a real GTK window on a test display. The fixture opens a parent
 * window, begin() configures a requester and shows its sheet on that parent, and a test then sets
 * the field directly or sends key presses and lets the main loop run. The return code comes back
 * through m_code, where -1 means that the sheet has not ended. A test that runs a second sheet
 * must therefore put -1 back first.
 */
#include "app/ui/HVStringRequester.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZString.h"
#include "support/GtkWindowTesting.h"

namespace {

using namespace gtkwindowtest;

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// A missing string gets a text of its own, so a null name cannot pass for the empty answer that
// some cases expect.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

class HVStringRequesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves m_parent null, and TearDown still runs, which is why it tests the pointer
    // before destroying.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    m_parent = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_parent, 600, 400);
    gtk_window_present(m_parent);
    ASSERT_TRUE(shown(m_parent));
  }
  void TearDown() override {
    if (m_parent) gtk_window_destroy(m_parent);
    spin();
  }

  // A requester for a new folder's name, "Docs" refused; the code it
  // ended with lands in m_code.
  ZSmartPtr<HVStringRequester> begin(const char* defaultText = "") {
    ZSmartPtr<HVStringRequester> requester(new HVStringRequester);
    requester->setLabelText(str("Name of the new folder:"));
    requester->setOkButtonTitle(str("Create"));
    requester->setPlaceholderText(str("Folder name"));
    requester->setDefaultText(str(defaultText));
    ZSmartPtr<ZArray> refused;
    ZArray::arrayWithObject(refused, str("Docs"));
    requester->setUnallowedStrings(refused);
    // The completion writes into the fixture, so it must not run after the test object is gone.
    requester->beginSheet(m_parent, [this](int32_t code) { m_code = code; });
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a requester cannot do.
    EXPECT_TRUE(requester->window() && shown(requester->window()));
    return requester;
  }

  bool okEnabled(HVStringRequester* requester) {
    return gtk_widget_get_sensitive(requester->control(2));
  }

  GtkWindow* m_parent = nullptr;
  // Neither return code (1 confirm, 0 cancel) is -1, so a changed value proves that the completion
  // ran.
  int32_t m_code = -1;
};

TEST_F(HVStringRequesterTest, ShowsItsTextsAndTheWindowLooksRight) {
  ZSmartPtr<HVStringRequester> requester = begin("Reports");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(requester->control(0))), "Name of the new folder:");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(requester->control(1))), "Reports");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(requester->control(2))), "Create");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(requester->control(3))), "Cancel");
  EXPECT_TRUE(okEnabled(requester));
  EXPECT_EQ(gtk_window_get_transient_for(requester->window()), m_parent);
  EXPECT_TRUE(gtk_window_get_modal(requester->window()));
  EXPECT_NE(savePicture(GTK_WIDGET(requester->window()), "wz-string-requester"), "");
  requester->cancelAction();
}

// What the field holds decides the confirm button: blanks are no answer, a
// refused word is refused only as written, blanks around a word are
// trimmed when it is read back.
TEST_F(HVStringRequesterTest, TheAnswerDecidesTheConfirmButton) {
  ZSmartPtr<HVStringRequester> requester = begin();
  // The name column holds the trimmed answer even where it is refused: "Docs" is read back as
  // "Docs" although it may not be confirmed. The last case loses its outer blanks and tab but
  // keeps the space between its words.
  struct Case {
    const char* typed;
    bool correct;
    const char* name;
  } cases[] = {
      {"", false, ""},
      {"   ", false, ""},
      {"Docs", false, "Docs"},
      {"docs", true, "docs"},
      {"  Minutes 2026 \t", true, "Minutes 2026"},
  };
  GtkWidget* field = requester->control(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Setting the text emits "changed" before the call returns, so the button can be checked at
    // once without running the main loop.
    gtk_editable_set_text(GTK_EDITABLE(field), c.typed);
    EXPECT_EQ(requester->isValueCorrect(), c.correct);
    EXPECT_EQ(okEnabled(requester), c.correct);
    ZSmartPtr<ZString> name;
    requester->categoryName(name);
    EXPECT_EQ(text(name), c.name);
  }
  requester->cancelAction();
}

// Return with no answer leaves the sheet up; typing an answer and Return
// ends it with 1 and the trimmed answer; Escape always ends with 0.
TEST_F(HVStringRequesterTest, ReturnConfirmsOnlyACorrectAnswerAndEscapeCancels) {
  ZSmartPtr<HVStringRequester> requester = begin();
  ASSERT_TRUE(pressKeys(requester->window(), "Return"));
  // A refused Return gives nothing to wait for, so the loop is run and the code must then still be
  // -1.
  spin();
  EXPECT_EQ(m_code, -1);
  EXPECT_NE(requester->window(), nullptr);
  // The blanks around the word are typed on purpose: the name read back below must have lost them.
  ASSERT_TRUE(typeText(requester->window(), " Plans "));
  ASSERT_TRUE(pressKeys(requester->window(), "Return"));
  ASSERT_TRUE(spinUntil([&] { return m_code != -1; }));
  EXPECT_EQ(m_code, 1);
  EXPECT_EQ(requester->window(), nullptr);
  ZSmartPtr<ZString> name;
  // The window is already gone here, so the name has to come from the text that the sheet kept
  // when it ended.
  requester->categoryName(name);
  EXPECT_EQ(text(name), "Plans");

  // Without this reset the next wait would succeed at once on the 1 left by the first sheet. The
  // refused word "Docs" as default text also shows that Escape needs no acceptable answer.
  m_code = -1;
  requester = begin("Docs");
  ASSERT_TRUE(pressKeys(requester->window(), "Escape"));
  ASSERT_TRUE(spinUntil([&] { return m_code != -1; }));
  EXPECT_EQ(m_code, 0);
}

// The field takes 255 characters: a 256th typed is refused, a pasted text
// of 300 leaves its first 255.
TEST_F(HVStringRequesterTest, TheAnswerIsLimitedTo255Characters) {
  ZSmartPtr<HVStringRequester> requester = begin(std::string(255, 'a').c_str());
  GtkWidget* field = requester->control(1);
  // Position -1 is the end of the text, so the typed "b" would become character 256.
  gtk_editable_set_position(GTK_EDITABLE(field), -1);
  ASSERT_TRUE(typeText(requester->window(), "b"));
  spin();
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(field))), std::string(255, 'a'));

  gtk_editable_set_text(GTK_EDITABLE(field), "");
  std::string pasted;
  // The repeating alphabet makes a wrong cut visible: the first 255 characters end in "u" (254 %
  // 26 = 20), while the whole text ends in "n".
  for (int i = 0; i < 300; ++i) pasted += static_cast<char>('a' + i % 26);
  gdk_clipboard_set_text(gtk_widget_get_clipboard(field), pasted.c_str());
  ASSERT_TRUE(pressKeys(requester->window(), "ctrl+v"));
  // A paste reads the clipboard asynchronously, so the field is polled instead of read once.
  EXPECT_TRUE(spinUntil(
      [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(field))) == pasted.substr(0, 255); },
      5))
      << gtk_editable_get_text(GTK_EDITABLE(field));
  requester->cancelAction();
}

}  // namespace
