// A text field with the single-line formatter on a real X display: text
// pasted with ctrl+v as a user would.
#include "platform/appkit/controls/ZoTextFieldFormatting.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "foundation/services/ZoSingleLineFormatter.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/controls/ControlsTesting_test.h"

namespace {

class ZoTextFieldFormattingTest : public controlstest::DisplayTest {};

TEST_F(ZoTextFieldFormattingTest, PastedTextLosesItsLineBreaks) {
  struct Case {
    const char* name;
    bool formatted;
    const char* pasted;
    const char* shown;
  };
  const Case cases[] = {
      {"broken lines", true, "a b\n  c", "a bc"},
      {"one line", true, "host.example.com", "host.example.com"},
      // Without the formatter the field keeps the break: the case above
      // shows the formatter's work, not the field's.
      {"no formatter", false, "a b\n  c", "a b\n  c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GtkWidget* entry = gtk_entry_new();
    if (c.formatted) {
      ZSmartPtr<ZoSingleLineFormatter> formatter;
      ZoSingleLineFormatter::create(formatter);
      ZoTextFieldFormatting::attach(GTK_EDITABLE(entry), formatter);
    }
    GtkWindow* window = show(entry, 300, 40, "Formatted field");
    ASSERT_TRUE(window);
    gtk_widget_grab_focus(entry);
    gdk_clipboard_set_text(gtk_widget_get_clipboard(entry), c.pasted);
    ASSERT_TRUE(wztest::XdotoolInput(gtkwindowtest::display()).key("ctrl+v"));
    EXPECT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(entry))) == c.shown; }, 20))
        << gtk_editable_get_text(GTK_EDITABLE(entry));
    if (c.formatted && std::string(c.name) == "broken lines")
      EXPECT_NE(gtkwindowtest::savePicture(GTK_WIDGET(window), "wz-single-line-field"), "");
    gtk_window_destroy(window);
  }
}

TEST_F(ZoTextFieldFormattingTest, AttachingFormatsTheTextAlreadyThere) {
  GtkWidget* entry = gtk_entry_new();
  gtk_editable_set_text(GTK_EDITABLE(entry), "first\n second");
  ZSmartPtr<ZoSingleLineFormatter> formatter;
  ZoSingleLineFormatter::create(formatter);
  g_object_ref_sink(entry);
  ZoTextFieldFormatting::attach(GTK_EDITABLE(entry), formatter);
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "firstsecond");
  // The field holds the formatter until it goes.
  EXPECT_GT(formatter->retainCount(), 1);
  g_object_unref(entry);
  EXPECT_EQ(formatter->retainCount(), 1);
}

// A later binding replaces the earlier one, and an empty judge removes it:
// a judge left behind would go on refusing edits.
TEST_F(ZoTextFieldFormattingTest, AttachingAgainReplacesTheJudge) {
  GtkWidget* entry = gtk_entry_new();
  g_object_ref_sink(entry);
  GtkEditable* field = GTK_EDITABLE(entry);
  auto digitsOnly = [](const std::string& proposed, std::optional<std::string>&) {
    return proposed.find_first_not_of("0123456789") == std::string::npos;
  };
  ZoTextFieldFormatting::attach(field, digitsOnly);
  gtk_editable_set_text(field, "12");
  // Typed at the end: one edit, as a key press makes.
  int position = 2;
  gtk_editable_insert_text(field, "a", 1, &position);
  EXPECT_STREQ(gtk_editable_get_text(field), "12") << "refused without a proposal";
  ZoTextFieldFormatting::setText(field, "program's own");
  EXPECT_STREQ(gtk_editable_get_text(field), "program's own");

  ZSmartPtr<ZoSingleLineFormatter> formatter;
  ZoSingleLineFormatter::create(formatter);
  ZoTextFieldFormatting::attach(field, formatter);
  gtk_editable_set_text(field, "a\nb");
  EXPECT_STREQ(gtk_editable_get_text(field), "ab");

  ZoTextFieldFormatting::attach(field, ZoTextFieldFormatting::Judge());
  gtk_editable_set_text(field, "a\nb");
  EXPECT_STREQ(gtk_editable_get_text(field), "a\nb");
  g_object_unref(entry);
}

}  // namespace
