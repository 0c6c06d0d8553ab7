/*
 * Puts the two requesters into real GTK windows and checks which rows, texts, focus and selected
 * type follow from the offered types and the stored secrets. A display test builds the property
 * dictionary, hands a new requester to Shown, and then finds the widgets by name, changes them and
 * reads them back. The fixture skips these tests when no display can be started; the thread test
 * stands outside it because it needs no window.
 */
#include "ui/dialog/HVTypeRequesters.h"

#include <gtest/gtest.h>

#include <thread>

#include "settings/RFBSettings.h"
#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVTypeRequestersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no widget is created without a
    // display.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// The order matters: a type's position here is the index of its radio button, so with types({30,
// 1}) choose(1) selects type 1.
ZSmartPtr<ZArray> types(std::initializer_list<int32_t> values) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (int32_t v : values) {
    ZSmartPtr<ZNumber> n;
    ZNumber::numberWithInt(n, v);
    out->addObject(n);
  }
  return ZSmartPtr<ZArray>(out.get());
}

// A secret that cannot be stored fails the test but does not end it, so a later mismatch in a text
// may only follow from that first failure.
ZSmartPtr<RFBServerSettings> vncRecord(
    std::initializer_list<std::pair<const char*, const char*>> secrets) {
  ZSmartPtr<RFBServerSettings> record;
  RFBServerSettings::createForConnectionType(record, hvKey("connectionTypeVNC"), str("pc"),
                                             str("10.0.0.1"), nullptr);
  for (const auto& [key, value] : secrets)
    EXPECT_EQ(record->setObjectForKey(str(value), hvKey(key)), kZResultOK);
  return record;
}

// Without a record the "settings" key is left out altogether, which is how the HVP requester and
// the save switch test are run.
ZSmartPtr<ZMutableDictionary> properties(ZArray* offered, RFBServerSettings* record = nullptr) {
  ZSmartPtr<ZMutableDictionary> out;
  ZMutableDictionary::createEmpty(out);
  out->setObjectForKey(offered, hvKey("availableTypes"));
  if (record) out->setObjectForKey(record, hvKey("settings"));
  return out;
}

// The requester in a window of its own, focused as the dialog does.
struct Shown {
  // The requester member shares ownership, so the raw pointer a test keeps beside it can be used
  // as long as this object lives. Focus is asked for only once the window is mapped.
  explicit Shown(HVTypeRequester* r) : requester(r) {
    window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), static_cast<GtkWidget*>(requester->view()));
    gtk_window_present(GTK_WINDOW(window));
    spinUntil([&] { return gtk_widget_get_mapped(window); });
    requester->focusTextField();
    spin();
  }
  // Members are released after this body, so the requester is still alive while its widgets are
  // destroyed and the pending events run.
  ~Shown() {
    gtk_window_destroy(GTK_WINDOW(window));
    spin();
  }
  // The focus inside a GTK entry sits on an inner GtkText widget, which reports its type name when
  // it has no name of its own. Climbing past it gives the name of the field, such as
  // "password-field".
  std::string focused() {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    while (focus && gtk_widget_get_name(focus) == std::string("GtkText"))
      focus = gtk_widget_get_parent(focus);
    return focus ? gtk_widget_get_name(focus) : "<none>";
  }
  GtkWidget* get(const char* name) { return find(window, name); }
  // Takes the position of the button, not the type code. The events are run before returning, so
  // the caller sees the rows of the new type.
  void choose(int index) {
    gtk_check_button_set_active(GTK_CHECK_BUTTON(get(("type-" + std::to_string(index)).c_str())),
                                TRUE);
    spin();
  }
  // A missing row gives "<no row>" and an empty field gives "", so a test can tell the two apart.
  std::string text(const char* name) { return get(name) ? labelOf(get(name)) : "<no row>"; }

  ZSmartPtr<HVTypeRequester> requester;
  GtkWidget* window;
};

// Type 2 asks for a password only. With no user name row the controls are valid and the focus
// falls on the password.
TEST_F(HVTypeRequestersTest, OneVNCTypeShowsAsALabelWithItsStoredPassword) {
  ZSmartPtr<RFBServerSettings> record = vncRecord({{"vncPassword", "stored"}});
  auto* requester = new HVPasswordRequesterViewController(properties(types({2}), record));
  Shown shown(requester);
  EXPECT_EQ(shown.text("single-type-label"), "With VNC password");
  EXPECT_EQ(shown.get("type-selector"), nullptr);
  EXPECT_EQ(shown.text("password-field"), "stored");
  EXPECT_EQ(shown.get("username-field"), nullptr);
  EXPECT_TRUE(requester->validateControls());
  EXPECT_EQ(requester->selectedSecurityType(), 2);
  EXPECT_EQ(shown.focused(), "password-field");
}

// Type 30 has both rows and type 1 has neither. On the way back "ann" has outlived a type without
// a name row, while the typed password is replaced by the stored one.
TEST_F(HVTypeRequestersTest, ChangingTypeKeepsOnlyTheTypedName) {
  ZSmartPtr<RFBServerSettings> record = vncRecord({{"apple.password", "stored"}});
  auto* requester = new HVPasswordRequesterViewController(properties(types({30, 1}), record));
  Shown shown(requester);
  EXPECT_EQ(requester->selectedSecurityType(), 30);
  gtk_editable_set_text(GTK_EDITABLE(shown.get("username-field")), "ann");
  gtk_editable_set_text(GTK_EDITABLE(shown.get("password-field")), "typed");
  shown.choose(1);
  EXPECT_EQ(requester->selectedSecurityType(), 1);
  EXPECT_EQ(shown.get("username-field"), nullptr);
  EXPECT_EQ(shown.get("password-field"), nullptr);
  EXPECT_TRUE(requester->validateControls());
  EXPECT_FALSE(dialogtest::onScreen(shown.get("show-password-switch")));
  shown.choose(0);
  EXPECT_EQ(shown.text("username-field"), "ann");
  EXPECT_EQ(shown.text("password-field"), "stored");
}

// The password gets the focus only when a user name is stored and a password is not; otherwise the
// user name does. Validity depends on the user name alone, so the second case would be valid
// without "pw" too.
TEST_F(HVTypeRequestersTest, FocusAndPrefillFollowTheStoredCredentials) {
  struct Case {
    const char* name;
    std::initializer_list<std::pair<const char*, const char*>> secrets;
    std::string user;
    std::string focus;
  } cases[] = {
      {"stored user, no password", {{"ultra.username", "win"}}, "win", "password-field"},
      {"user and password", {{"ultra.username", "win"}, {"ultra.password", "pw"}}, "win",
       "username-field"},
      {"nothing stored", {}, "", "username-field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<RFBServerSettings> record = vncRecord(c.secrets);
    auto* requester = new HVPasswordRequesterViewController(properties(types({113, 2}), record));
    Shown shown(requester);
    EXPECT_EQ(shown.text("username-field"), c.user);
    EXPECT_EQ(shown.focused(), c.focus);
    EXPECT_EQ(requester->validateControls(), !c.user.empty());
  }
}

// Type 30 starts with an empty name row, and that empty text counts as typed. It is carried
// through type 2, which has no name row, to type 259, where it takes precedence over the stored
// "unix".
TEST_F(HVTypeRequestersTest, TheNextTypeOffersThePreviousRowsTextEvenEmpty) {
  ZSmartPtr<RFBServerSettings> record = vncRecord({{"plain.username", "unix"}});
  auto* requester =
      new HVPasswordRequesterViewController(properties(types({30, 2, 259}), record));
  Shown shown(requester);
  EXPECT_EQ(shown.text("username-field"), "");
  shown.choose(1);
  shown.choose(2);
  EXPECT_EQ(shown.text("username-field"), "");
  EXPECT_FALSE(requester->validateControls());
}

// The switch starts from "shouldSaveCredentials". Turning it off lasts only until the type
// changes, because the rebuilt switch starts from the property again.
TEST_F(HVTypeRequestersTest, SaveSwitchIsResetByAChangeOfType) {
  ZSmartPtr<ZMutableDictionary> p = properties(types({30, 113}));
  p->setBoolForKey(true, hvKey("showSaveCredentialsSwitch"));
  p->setBoolForKey(true, hvKey("shouldSaveCredentials"));
  auto* requester = new HVPasswordRequesterViewController(p);
  Shown shown(requester);
  gtk_check_button_set_active(GTK_CHECK_BUTTON(shown.get("save-switch")), FALSE);
  EXPECT_FALSE(requester->storeAuth());
  shown.choose(1);
  EXPECT_TRUE(requester->storeAuth());
}

// An empty access code passes validation, since only an empty user name row holds it back. Type 4
// has neither row and passes as well.
TEST_F(HVTypeRequestersTest, HVPTypes) {
  struct Case {
    const char* name;
    int32_t type;
    std::string label;
    std::string passwordLabel;
    bool user;
    bool validEmpty;
  } cases[] = {
      {"access code", 5, "With access code", "Access code:", false, true},
      {"credentials", 6, "With remote workload credentials", "Password:", true, false},
      {"unknown", 4, "Unknown", "<no row>", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* requester = new HVHVPPasswordRequesterViewController(properties(types({c.type})));
    Shown shown(requester);
    EXPECT_EQ(shown.text("single-type-label"), c.label);
    std::string passwordLabel = "<no row>";
    // The caption is read from the widget just before the field, so this depends on the label and
    // its field being neighbours in the same parent.
    if (GtkWidget* field = shown.get("password-field"))
      passwordLabel = labelOf(gtk_widget_get_prev_sibling(field));
    EXPECT_EQ(passwordLabel, c.passwordLabel);
    EXPECT_EQ(shown.get("username-field") != nullptr, c.user);
    EXPECT_EQ(requester->validateControls(), c.validEmpty);
    EXPECT_EQ(requester->selectedAuthType(), c.type);
    if (c.user) {
      gtk_editable_set_text(GTK_EDITABLE(shown.get("username-field")), "ann");
      EXPECT_TRUE(requester->validateControls());
    }
  }
}

// The dialogs belong to the main thread, like GTK: a protocol thread that
// asks one for anything stops the program at once.
TEST(HVTypeRequesterThreadTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // The statement starts a thread, so the child process runs the test program afresh instead of
  // going on from a fork of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] {
                 ZSmartPtr<ZString> name;
                 HVPasswordRequesterViewController::nameForSecurityType(name, 2);
               }).join(),
               "nameForSecurityType called off the main thread");
#endif
}

}  // namespace
