/*
 * Runs the two credential requesters in real GTK windows on a test display and checks their focus,
 * validation, check boxes, key handling and disabling. Shown puts a requester's view into its own
 * window, attaches a Listener as the delegate and focuses the view. The tests then find widgets by
 * name, change them and compare the requester's answers and the events the Listener recorded. One
 * test sends real key presses through xdotool; the others act on the widgets directly.
 */
#include "ui/dialog/HVCredentialRequesters.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"
#include "support/XdotoolInput.h"
#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVCredentialRequestersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so no test touches GTK without a
    // display.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// A delegate that writes what it hears.
class Listener : public ZObject, public MHVInitDialogRequesterDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(Listener, ZObject, MHVInitDialogRequesterDelegate)

 public:
  // Events are kept as words in the order they arrive, so a test can look at the last one or
  // search for one among many.
  void requesterValid(bool valid) override { heard.push_back(valid ? "valid" : "invalid"); }
  void requesterEnterPressed() override { heard.push_back("enter"); }
  void requesterEscPressed() override { heard.push_back("esc"); }
  void requesterHeightChanged() override { heard.push_back("height"); }
  std::vector<std::string> heard;
};

// The requester's view in a window of its own, focused as the dialog does.
struct Shown {
  // The delegate is attached before the window appears, so nothing that showing or focusing
  // reports is lost. The focus is set after the window is mapped, and the final spin lets pending
  // events settle before the test looks.
  explicit Shown(HVInitDialogRequester* r) : requester(r) {
    window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), static_cast<GtkWidget*>(requester->view()));
    requester->setDelegate(listener);
    gtk_window_present(GTK_WINDOW(window));
    spinUntil([&] { return gtk_widget_get_mapped(window); });
    requester->focusTextField();
    spin();
  }
  ~Shown() {
    // Cleared while requester and listener are both alive. The members are destroyed in reverse
    // order, so the listener's pointer is released before the requester's, and tearing down the
    // window must not report to it.
    requester->setDelegate(nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
    spin();
  }
  // Names the focused widget by the names that loadView gave. The climb matters because the focus
  // of a GtkEntry rests on its inner GtkText, which would otherwise be reported in place of
  // "password-field".
  std::string focused() {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    // An entry's focus sits on its text child.
    while (focus && gtk_widget_get_name(focus) == std::string("GtkText"))
      focus = gtk_widget_get_parent(focus);
    return focus ? gtk_widget_get_name(focus) : "<none>";
  }
  GtkWidget* field(const char* name) { return find(window, name); }

  // Holds the requester that a test made with new, so the test's raw pointer stays usable while
  // this Shown lives.
  ZSmartPtr<HVInitDialogRequester> requester;
  ZSmartPtr<Listener> listener{new Listener};
  GtkWidget* window;
};

TEST_F(HVCredentialRequestersTest, RDPFocusFollowsWhatWasGiven) {
  // Covers the four outcomes of focusTextField. The last case gives a domain on purpose: the
  // missing password must win over it.
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    const char* domain;
    const char* expected;
  } cases[] = {
      {"nothing", nullptr, nullptr, nullptr, "username-field"},
      {"user and password", "ann", "pw", nullptr, "domain-field"},
      {"all three", "ann", "pw", "CORP", "username-field"},
      {"user alone", "ann", nullptr, "CORP", "password-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableDictionary> properties;
    ZMutableDictionary::createEmpty(properties);
    // Absent values are left out of the dictionary, so the properties constructor is also tested
    // with missing keys.
    if (c.user) properties->setObjectForKey(str(c.user), hvKey("username"));
    if (c.password) properties->setObjectForKey(str(c.password), hvKey("password"));
    if (c.domain) properties->setObjectForKey(str(c.domain), hvKey("domain"));
    Shown shown(new HVRDPPasswordRequesterViewController(properties));
    EXPECT_EQ(shown.focused(), c.expected);
    // Confirms the prefill as well as the focus: a value that was given shows in its field, and
    // one that was not leaves it empty.
    EXPECT_EQ(labelOf(shown.field("username-field")), c.user ? c.user : "");
    EXPECT_EQ(labelOf(shown.field("domain-field")), c.domain ? c.domain : "");
  }
}

TEST_F(HVCredentialRequestersTest, AnswersAreValidOnlyWithTheirNeededField) {
  // Each case names the one field that its requester needs. The SSH requester takes a password,
  // not a passphrase, and stands outside the multi-viewer.
  struct Case {
    const char* name;
    HVInitDialogRequester* requester;
    const char* field;
  } cases[] = {
      {"rdp", new HVRDPPasswordRequesterViewController(nullptr), "username-field"},
      {"ssh", new HVSSHPasswordRequesterViewController(false, true, false, false),
       "password-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown(c.requester);
    EXPECT_FALSE(c.requester->validateControls());
    // For RDP this fills in the password while the user name is still empty, and the answer must
    // stay invalid. For SSH the password is the needed field itself, so the step is skipped.
    if (GtkWidget* other = shown.field("password-field"); other && c.field != std::string("password-field"))
      gtk_editable_set_text(GTK_EDITABLE(other), "secret");
    EXPECT_FALSE(c.requester->validateControls());
    // Earlier events are dropped, so the checks below see what the next edits cause.
    shown.listener->heard.clear();
    gtk_editable_set_text(GTK_EDITABLE(shown.field(c.field)), "x");
    EXPECT_TRUE(c.requester->validateControls());
    EXPECT_EQ(shown.listener->heard.back(), "valid");
    // Emptying the field again must take the permission back, so validity is reported in both
    // directions.
    gtk_editable_set_text(GTK_EDITABLE(shown.field(c.field)), "");
    EXPECT_EQ(shown.listener->heard.back(), "invalid");
  }
}

TEST_F(HVCredentialRequestersTest, SaveSwitchOnlyWhenAskedFor) {
  for (bool showSwitch : {false, true}) {
    SCOPED_TRACE(showSwitch ? "shown" : "not shown");
    // shouldSave is true in both rounds, so the round without the box shows that storeAuth answers
    // false because the box is missing, not because saving was off.
    auto* requester = new HVRDPPasswordRequesterViewController(nullptr, nullptr, nullptr,
                                                               showSwitch, true);
    Shown shown(requester);
    EXPECT_EQ(shown.field("save-switch") != nullptr, showSwitch);
    EXPECT_EQ(requester->storeAuth(), showSwitch);
  }
  // Outside the multi-viewer there is no check box for the other
  // computers, and the view is shorter by its row.
  auto* single = new HVSSHPasswordRequesterViewController(true, false, false, true);
  // Differs from the single requester just in the multi-viewer flag. Both ask for
  // useTheseCredentials, yet the one outside the multi-viewer must answer false.
  auto* multi = new HVSSHPasswordRequesterViewController(true, false, true, true);
  Shown one(single), many(multi);
  EXPECT_FALSE(single->storeAuth());
  EXPECT_FALSE(single->useTheseCredentials());
  EXPECT_TRUE(multi->useTheseCredentials());
  // Compares the laid-out heights, which is why both views are shown in windows before this point.
  EXPECT_LT(gtk_widget_get_height(static_cast<GtkWidget*>(single->view())),
            gtk_widget_get_height(static_cast<GtkWidget*>(multi->view())));
  EXPECT_EQ(labelOf(find(one.window, "passphrase-label")), "Key passphrase:");
}

// Typed for real: the keys reach the window through the X server.
TEST_F(HVCredentialRequestersTest, TypingReturnAndEscapeInAField) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  auto* requester = new HVSSHPasswordRequesterViewController(false, true, false, false);
  Shown shown(requester);
  wztest::XdotoolInput input(display());
  // Keys sent through the X server go to the focused window, so typing may not start before this
  // has succeeded.
  ASSERT_TRUE(input.focus(xid(GTK_WINDOW(shown.window))));
  ASSERT_TRUE(input.run({"type", "--delay", "20", "s3cret"}));
  // The typed text arrives through the event loop; waiting for all of it keeps Return from being
  // sent too early.
  ASSERT_TRUE(spinUntil([&] { return labelOf(shown.field("password-field")) == "s3cret"; }));
  ASSERT_TRUE(input.key("Return"));
  ASSERT_TRUE(input.key("Escape"));
  // Escape is sent last, so once it has been heard, Return has been handled as well.
  ASSERT_TRUE(spinUntil([&] { return shown.listener->heard.back() == "esc"; }));
  const auto& heard = shown.listener->heard;
  // Searched for instead of expected at a fixed place, because each typed character adds its own
  // validity event to the list.
  EXPECT_NE(std::find(heard.begin(), heard.end(), "enter"), heard.end());
  // Return inserts nothing.
  EXPECT_EQ(labelOf(shown.field("password-field")), "s3cret");
  ZSmartPtr<ZString> typed;
  requester->password(typed);
  EXPECT_EQ(dispatchtest::text(typed), "s3cret");
}

TEST_F(HVCredentialRequestersTest, ShowPasswordTwiceHidesItAgainKeepingTheText) {
  // Uses the constructor with separate values; the password is prefilled, so there is text to lose
  // if the toggle replaced the field.
  auto* requester = new HVRDPPasswordRequesterViewController(str("ann"), str("pw"), nullptr,
                                                             false, false);
  Shown shown(requester);
  GtkWidget* field = shown.field("password-field");
  GtkWidget* box = shown.field("show-password-switch");
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(field)));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(box), TRUE);
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(field)));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(box), FALSE);
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(field)));
  EXPECT_EQ(labelOf(field), "pw");
  // Tab still runs from the user name through the password field.
  gtk_widget_grab_focus(shown.field("username-field"));
  // Moves the focus the way the Tab key does, without needing real key input.
  gtk_widget_child_focus(shown.window, GTK_DIR_TAB_FORWARD);
  EXPECT_EQ(shown.focused(), "password-field");
}

TEST_F(HVCredentialRequestersTest, DisabledAfterTheAnswer) {
  // The save check box is asked for, so all five names in the loop below exist in the view.
  auto* requester = new HVRDPPasswordRequesterViewController(str("ann"), nullptr, nullptr, true,
                                                             true);
  Shown shown(requester);
  requester->disableControls();
  for (const char* name : {"username-field", "password-field", "domain-field", "save-switch",
                           "show-password-switch"})
    EXPECT_FALSE(gtk_widget_get_sensitive(shown.field(name))) << name;
}

}  // namespace

Z_CLASS_NAME_DEF(Listener);
