/*
 * Checks the formatters twice: by calling them directly with proposed texts, and through real
 * entries that receive key presses and a paste. The direct tests need no display and pin down the
 * limits, including the replacement that only the length formatter supplies. The last test opens a
 * window and shows what the binding makes of those verdicts: a refused character disappears, an
 * overlong paste is shortened, and a value set by the program stands unjudged.
 */
#include "app/ui/HVTextFieldFormatters.h"

#include <gtest/gtest.h>

#include "support/GtkWindowTesting.h"

namespace {

using namespace gtkwindowtest;

struct Case {
  const char* text;
  bool accepted;
};

// For formatters that refuse without offering another text. The replacement is new for each case,
// so one set by an earlier case cannot affect a later one.
void expectCases(const HVTextFieldFormatter& formatter, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::optional<std::string> replacement;
    EXPECT_EQ(formatter.isPartialStringValid(c.text, replacement), c.accepted) << c.text;
    EXPECT_FALSE(replacement) << c.text;
  }
}

TEST(HVTextFieldPortFormatterTest, AcceptsOnlyPortsWithoutLeadingZero) {
  // The refusals fall to different rules: "080" to the leading zero, "65536" to the range, the
  // twenty nines to the five-character limit before any arithmetic, and "80a", "-1" and " 80" to
  // the digit check.
  ZSmartPtr<HVTextFieldPortFormatter> port(new HVTextFieldPortFormatter);
  expectCases(*port, {{"", true},
                      {"8080", true},
                      {"1", true},
                      {"65535", true},
                      {"0", false},
                      {"080", false},
                      {"65536", false},
                      {"99999999999999999999", false},
                      {"80a", false},
                      {"-1", false},
                      {" 80", false}});
}

TEST(HVTextFieldNumberFormatterTest, AcceptsIntegersUpToItsMaximumAndDigits) {
  ZSmartPtr<HVTextFieldNumberFormatter> number(new HVTextFieldNumberFormatter);
  number->setMaximum(100);
  // "1000" already fails on its four characters, while "101" fits in three and fails on the
  // maximum.
  number->setMaximumIntegerDigits(3);
  expectCases(*number, {{"", true},
                        {"99", true},
                        {"100", true},
                        {"-5", true},
                        {"101", false},
                        {"1000", false},
                        {"12a", false},
                        {"-", false},
                        {"1 ", false}});
  // Without a maximum it reads as 0: every positive value is refused.
  ZSmartPtr<HVTextFieldNumberFormatter> unset(new HVTextFieldNumberFormatter);
  expectCases(*unset, {{"0", true}, {"1", false}, {"42", false}});
}

TEST(HVTextFieldMaxLengthFormatterTest, CutsALongerTextToTheLimitInCharacters) {
  ZSmartPtr<HVTextFieldMaxLengthFormatter> limit(new HVTextFieldMaxLengthFormatter);
  EXPECT_EQ(limit->maxLength(), INT64_MAX);
  limit->setMaxLength(3);
  std::optional<std::string> replacement;
  EXPECT_TRUE(limit->isPartialStringValid("abc", replacement));
  EXPECT_FALSE(replacement);
  // Characters, not bytes: "äöüß" is four characters in eight bytes.
  EXPECT_FALSE(limit->isPartialStringValid("\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", replacement));
  ASSERT_TRUE(replacement);
  // The replacement holds the first three characters, which are six bytes; a cut after three bytes
  // would split the second one.
  EXPECT_EQ(*replacement, "\xC3\xA4\xC3\xB6\xC3\xBC");
}

// In a real field: typed characters the formatter refuses leave the text
// as it was, a pasted text too long is cut, and the program's own value is
// not judged.
TEST(HVTextFieldFormatterFieldTest, AFieldKeepsWhatTheFormatterAcceptsAsTyped) {
  if (!startDisplay()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  GtkWidget* port = gtk_entry_new();
  GtkWidget* name = gtk_entry_new();
  gtk_box_append(GTK_BOX(box), port);
  gtk_box_append(GTK_BOX(box), name);
  gtk_window_set_child(window, box);
  // The temporary pointer is gone after this statement, so the entry itself has to keep the
  // formatter alive.
  hvSetTextFieldFormatter(port, ZSmartPtr<HVTextFieldFormatter>(new HVTextFieldPortFormatter));
  ZSmartPtr<HVTextFieldMaxLengthFormatter> limit(new HVTextFieldMaxLengthFormatter);
  limit->setMaxLength(5);
  hvSetTextFieldFormatter(name, limit);
  gtk_window_present(window);
  ASSERT_TRUE(shown(window));

  // The port formatter refuses "0", so seeing it in the field proves that the program's value was
  // not judged.
  hvSetTextFieldText(port, "0");
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(port)), "0");
  hvSetTextFieldText(port, "");
  ASSERT_TRUE(clickWidget(port));
  // Each key is judged against the text so far: "0" and "x" are refused on the empty field, "8"
  // and "0" give "80", "a" is refused, and "9" and "0" complete "8090".
  ASSERT_TRUE(typeText(window, "0x80a90"));
  EXPECT_TRUE(spinUntil([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(port))) == "8090"; }, 5))
      << gtk_editable_get_text(GTK_EDITABLE(port));

  // The click moves the focus, because the paste shortcut goes to the focused widget.
  ASSERT_TRUE(clickWidget(name));
  GdkClipboard* clipboard = gtk_widget_get_clipboard(name);
  gdk_clipboard_set_text(clipboard, "abcdefghij");
  ASSERT_TRUE(pressKeys(window, "ctrl+v"));
  // The ten letters exceed the limit of 5, so the field takes the replacement instead of dropping
  // the paste. The paste arrives asynchronously, hence the wait.
  EXPECT_TRUE(spinUntil([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(name))) == "abcde"; }, 5))
      << gtk_editable_get_text(GTK_EDITABLE(name));
  gtk_window_destroy(window);
}

}  // namespace
