/*
 * Tests the session requester alone and inside the init dialog. The first test passes reported
 * descriptions through makeHVPSessionList, builds the requester from the result and reads the rows
 * back from the widget tree. The second clicks a radio button in an open dialog and checks through
 * the log that one answer with the right session identifier comes out.
 */
#include "ui/dialog/HVSessionRequester.h"

#include <gtest/gtest.h>

#include "foundation/ZLog.h"
#include "ui/dialog/DialogTesting_test.h"

namespace {

using namespace dialogtest;

class HVSessionRequesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The widgets need a display, so without one the test bodies do not run.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

struct Entry {
  const char* name;
  const char* id;
  bool console;
  bool isNew;
  bool root;
};

// Session descriptions as the connection reports them.
ZSmartPtr<ZArray> descriptions(std::initializer_list<Entry> entries) {
  ZSmartPtr<ZMutableArray> out;
  ZMutableArray::create(out);
  for (const Entry& e : entries) {
    ZSmartPtr<ZMutableDictionary> d;
    ZMutableDictionary::createEmpty(d);
    // The name goes in as "username", while the requester reads "name"; makeHVPSessionList has to
    // translate between the two forms.
    d->setObjectForKey(str(e.name), hvKey("username"));
    // No "isNew" flag is written here. The special identifier is the one thing that marks the new
    // session, and it replaces the id given in the entry.
    d->setObjectForKey(str(e.isNew ? "__newSession__" : e.id), hvKey("sessionID"));
    d->setBoolForKey(e.console, hvKey("isConsole"));
    d->setBoolForKey(e.root, hvKey("isRoot"));
    out->addObject(d);
  }
  return ZSmartPtr<ZArray>(out.get());
}

TEST_F(HVSessionRequesterTest, ChoicesAreListedByKind) {
  // In the last case both ann and bob are marked as console. The later one replaces the earlier,
  // so bob is listed and ann does not appear, not even among the other sessions.
  struct Case {
    const char* name;
    ZSmartPtr<ZArray> sessions;
    std::vector<std::string> expected;  // "title" or "title (off)", top to bottom
  } cases[] = {
      {"no console",
       descriptions({{"ann", "1", false, false, false}, {"bob", "2", false, false, false}}),
       {"Not available (off)", "ann", "bob"}},
      {"console at the logon screen",
       descriptions({{"ann", "1", true, false, true}}),
       {"Logon screen"}},
      {"new session and two consoles",
       descriptions({{"", "", false, true, false},
                     {"ann", "1", true, false, false},
                     {"bob", "2", true, false, false}}),
       {"Create new session", "bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<ZMutableArray> list;
    HVInitDialogController::makeHVPSessionList(list, c.sessions);
    ZSmartPtr<ZMutableDictionary> properties;
    ZMutableDictionary::createEmpty(properties);
    properties->setObjectForKey(list, hvKey("sessions"));
    ZSmartPtr<HVHVPSSRequesterViewController> requester(
        new HVHVPSSRequesterViewController(properties));
    GtkWidget* view = static_cast<GtkWidget*>(requester->view());
    std::vector<std::string> shown;
    for (GtkWidget* child = gtk_widget_get_first_child(view); child;
         child = gtk_widget_get_next_sibling(child)) {
      // The headings are labels in the same box and are passed over, so the expected lists hold
      // button titles alone.
      if (!GTK_IS_CHECK_BUTTON(child)) continue;
      EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(child)));
      shown.push_back(std::string(gtk_check_button_get_label(GTK_CHECK_BUTTON(child))) +
                      (gtk_widget_get_sensitive(child) ? "" : " (off)"));
    }
    EXPECT_EQ(shown, c.expected);
    // With no button active the requester must report itself incomplete and give a null
    // identifier, not that of the first row.
    EXPECT_FALSE(requester->validateControls());
    ZSmartPtr<ZString> id;
    requester->selectedSessionID(id);
    EXPECT_EQ(id, nullptr);
  }
}

// Through the dialog: a click answers once with the session's identifier;
// before it, Return picks nothing.
TEST_F(HVSessionRequesterTest, AClickAnswersWithTheSession) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  // ann is the console session with tag -1; bob, cid and dan follow as others with tags 0, 1 and
  // 2. The widget "session-2" is therefore dan, whose identifier is s4.
  dialog->requestHVPSessionSelect(descriptions({{"ann", "s1", true, false, false},
                                                {"bob", "s2", false, false, false},
                                                {"cid", "s3", false, false, false},
                                                {"dan", "s4", false, false, false}}));
  EXPECT_EQ(titleOf(window), "pc: Select session");
  // A click is itself the answer, so this question shows no action button.
  EXPECT_FALSE(onScreen(find(window, "action-button")));
  EXPECT_FALSE(savePicture(window, "init-dialog-question-hvp-session").empty());
  ZLogCapture capture;
  // Stands in for Return. The dialog has to check the selection first, so no action may be logged.
  dialog->bridge()->windowController()->requesterEnterPressed();
  EXPECT_FALSE(capture.contains("dialog action: 12."));
  // Setting the button active emits "toggled" at once, so the whole answer has run when the call
  // returns.
  gtk_check_button_set_active(GTK_CHECK_BUTTON(find(window, "session-2")), TRUE);
  EXPECT_TRUE(capture.contains("selected session: s4."));
  int answers = 0;
  // Whole lines are counted, because a contains check would also pass if the click had answered
  // twice.
  for (const std::string& line : capture.lines()) answers += line == "dialog action: 12.";
  EXPECT_EQ(answers, 1);
  // "session--1" is the console button, from "session-" and the tag -1. After the answer the
  // unclicked buttons must be disabled as well.
  for (const char* name : {"session--1", "session-0", "session-1", "session-2"})
    EXPECT_FALSE(gtk_widget_get_sensitive(find(window, name))) << name;
}

}  // namespace
