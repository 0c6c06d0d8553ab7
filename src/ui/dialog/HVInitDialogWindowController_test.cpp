/*
 * Opens the connection dialog on a virtual display through a test dispatcher, then checks what a
 * user sees and what answering or leaving the dialog reports. Calls go in through the
 * HVInitDialogController that SingletonDispatcher opens; results are read back from GTK widgets
 * looked up by widget name, from captured log lines, and from the dispatcher's connection count
 * and journal. Several tests run a table of cases with a fresh dispatcher for each, so no case
 * inherits another's page or connection. A ZLogCapture has to exist before the action it checks,
 * and the main loop has to spin wherever mapping, sizing or closing is awaited.
 */
#include "ui/dialog/HVInitDialogWindowController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "settings/HVKeyStrings.h"
#include "support/XdotoolInput.h"
#include "ui/dialog/DialogTesting_test.h"
#include "ui/dialog/HVCredentialRequesters.h"

namespace {

using namespace dialogtest;

class HVInitDialogWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP inside SetUp also keeps the test body from running, so a machine without the
    // display tools reports skipped tests, not failures.
    if (!startDisplay()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  }
};

// What one page looks like at a given moment. The same struct holds the expected values in the
// table below and the values read from the live window.
struct Page {
  std::string title;
  std::string label;
  std::string action;  // "" while hidden
  bool actionEnabled;
  // 0 on the connecting, progress and question pages, 1 on the error pages. The leaving test shows
  // the matching reports: cancel for the first kind, close for the second.
  int32_t closeAction;
};

// Reads the page now showing. The caller names the label because pages use different label
// widgets, and a label that is not on screen reads as "<hidden>", so a wrong page cannot pass for
// one with an empty text. The action button is read even while it is hidden, so it must exist in
// the window on each page given here.
Page pageOf(HVInitDialogController* dialog, const char* labelName) {
  GtkWidget* window = windowOf(dialog);
  GtkWidget* action = find(window, "action-button");
  Page page;
  page.title = titleOf(window);
  page.label = onScreen(find(window, labelName)) ? labelOf(find(window, labelName)) : "<hidden>";
  page.action = onScreen(action) ? labelOf(action) : "";
  page.actionEnabled = gtk_widget_get_sensitive(action);
  page.closeAction = dialog->bridge()->windowController()->closeAction();
  return page;
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in Case. The
// flag given to showError picks the button: true gives "Reconnect", false gives "Close". The
// declined page has "Retry" instead, and the console error replaces the whole title, so it lacks
// the "pc" prefix of the others.
TEST_F(HVInitDialogWindowControllerTest, EachPageShowsItsTextButtonAndTitle) {
  struct Case {
    const char* name;
    void (*show)(HVInitDialogController*);
    const char* labelName;
    Page expected;
  } cases[] = {
      {"connecting", [](HVInitDialogController* d) { d->showConnectingMessage(); },
       "connecting-label", {"pc", "Connecting...", "", true, 0}},
      {"reconnecting", [](HVInitDialogController* d) { d->showReconnectingMessage(); },
       "connecting-label", {"pc", "Reconnecting...", "", true, 0}},
      {"progress", [](HVInitDialogController* d) { d->showProgressBar(str("Receiving screen...")); },
       "progress-label", {"pc", "Receiving screen...", "", true, 0}},
      {"error with reconnect",
       [](HVInitDialogController* d) { d->showError(str("The computer refused."), true); },
       "error-label", {"pc: Error", "The computer refused.", "Reconnect", true, 1}},
      {"error without reconnect",
       [](HVInitDialogController* d) { d->showError(str("No way in."), false); }, "error-label",
       {"pc: Error", "No way in.", "Close", true, 1}},
      {"declined", [](HVInitDialogController* d) { d->showSessionSelectError(); },
       "declined-page", {"pc: Error", "Your request was declined.", "Retry", true, 1}},
      {"console error", [](HVInitDialogController* d) { d->showQRVError(str("Expired.")); },
       "error-label", {"Wendrow Client", "Expired.", "Close", true, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    c.show(dialog);
    // An ASSERT, because the checks and the picture below mean nothing if the window never comes
    // up.
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(windowOf(dialog)); }));
    Page page = pageOf(dialog, c.labelName);
    EXPECT_EQ(page.title, c.expected.title);
    EXPECT_EQ(page.label, c.expected.label);
    EXPECT_EQ(page.action, c.expected.action);
    // Sensitivity counts only where a button is expected; on the pages without one its state is
    // invisible to the user.
    if (!c.expected.action.empty()) EXPECT_TRUE(page.actionEnabled);
    EXPECT_EQ(page.closeAction, c.expected.closeAction);
    // Spaces become dashes to give a plain picture name: "error with reconnect" is saved as
    // "init-dialog-error-with-reconnect".
    std::string name = std::string("init-dialog-") + c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string picture = savePicture(windowOf(dialog), name);
    EXPECT_FALSE(picture.empty());
  }
}

TEST_F(HVInitDialogWindowControllerTest, AuthErrorTextComesFromTheCodeAndItsDetail) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  // The expected text comes from the same lookup the product uses, so a change of wording does not
  // break the test. What is checked is that both the code and the detail reach the label.
  ZSmartPtr<ZString> expected;
  HVKeyStrings::errorDescription(expected, kZResultRFBAuthFailed, str("Bad password"));
  dialog->showAuthError(kZResultRFBAuthFailed, str("Bad password"));
  Page page = pageOf(dialog, "error-label");
  EXPECT_EQ(page.title, "pc: Authentication failed");
  EXPECT_EQ(page.action, "Reconnect");
  EXPECT_EQ(page.label, dispatchtest::text(expected));
  // The comparison above would also pass if both sides fell back to the same "Unknown" text, so
  // that case is ruled out separately.
  EXPECT_EQ(page.label.find("Unknown"), std::string::npos) << page.label;
  EXPECT_FALSE(savePicture(windowOf(dialog), "init-dialog-auth-error").empty());
}

TEST_F(HVInitDialogWindowControllerTest, ProgressValueDoesNotSwitchThePage) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  dialog->showConnectingMessage();
  // The value arrives while another page is showing. It must be remembered without bringing up the
  // progress page: the 40 set here is read back as 0.4 once that page is shown.
  dialog->changeProgressBarValue(40);
  GtkWidget* bar = find(window, "progress-bar");
  EXPECT_EQ(bar, nullptr) << "the progress page is not shown";
  EXPECT_TRUE(onScreen(find(window, "connecting-label")));
  dialog->showProgressBar(str("Receiving screen..."));
  // Looked up again because the earlier lookup gave null: the bar is found in the window only
  // while its page is showing.
  bar = find(window, "progress-bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.4);
  // Percent maps to a fraction of 1 and is clamped at both ends: 100 gives 1.0, 250 also gives
  // 1.0, and -5 gives 0.0.
  for (auto [percent, fraction] : {std::pair{100, 1.0}, {0, 0.0}, {250, 1.0}, {-5, 0.0}}) {
    dialog->changeProgressBarValue(percent);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), fraction) << percent;
  }
}

// Leaving the dialog reports a cancel while connecting and a close on an
// error page, once, whether the user closes the window or presses the
// button.
TEST_F(HVInitDialogWindowControllerTest, LeavingTheDialogIsReportedOnce) {
  struct Case {
    const char* name;
    bool error;
    bool byButton;
    const char* expected;
  } cases[] = {
      {"close while connecting", false, false, "action: cancel."},
      {"stop while connecting", false, true, "action: cancel."},
      {"close on an error", true, false, "action: close."},
      {"close button on an error", true, true, "action: close."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingletonDispatcher f;
    // Held by a smart pointer because leaving takes the connection off the dispatcher, while the
    // dialog's window is still examined after that.
    ZSmartPtr<HVInitDialogController> dialog(f.open("u1"));
    GtkWidget* window = windowOf(dialog);
    if (c.error)
      dialog->showError(str("Refused."), false);
    else
      dialog->showConnectingMessage();
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
    // Started after the page is up, so that the lines counted below come from leaving the dialog
    // and not from showing it.
    ZLogCapture capture;
    // The two kinds of page have different buttons for leaving: "action-button" on an error,
    // "stop-button" while connecting. The other branch takes the route of the window's own close
    // button.
    if (c.byButton)
      g_signal_emit_by_name(find(window, c.error ? "action-button" : "stop-button"), "clicked");
    else
      gtk_window_close(GTK_WINDOW(window));
    spin();
    // Counts both wordings together. A cancel followed by a close would give 2 here, which a
    // search for the expected line alone would not notice.
    int reports = 0;
    for (const std::string& line : capture.lines())
      reports += line == "action: cancel." || line == "action: close.";
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(capture.contains(c.expected));
    // Leaving the dialog also ends the connection, whichever way it was left.
    EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
    EXPECT_FALSE(gtk_widget_get_visible(window));
  }
}

// Closing from the program's side differs from a user's close in two ways: no cancel is logged and
// the connection stays registered, hence the count of 1 against 0 in the test above. The second
// half makes sure that this silence does not stick to the dialog, since a later close by the user
// must be reported and must drop the connection.
TEST_F(HVInitDialogWindowControllerTest, TheBridgesOwnCloseReportsNothing) {
  SingletonDispatcher f;
  ZSmartPtr<HVInitDialogController> dialog(f.open("u1"));
  dialog->showConnectingMessage();
  ZLogCapture capture;
  dialog->closeWindow();
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(windowOf(dialog)));
  EXPECT_FALSE(capture.contains("action: cancel."));
  EXPECT_EQ(f.dispatcher->connections()->count(), 1u);
  // The dialog shows again with the next page and still reports a close.
  dialog->showError(str("Lost."), true);
  EXPECT_TRUE(gtk_widget_get_visible(windowOf(dialog)));
  gtk_window_close(GTK_WINDOW(windowOf(dialog)));
  spin();
  EXPECT_TRUE(capture.contains("action: close."));
  EXPECT_EQ(f.dispatcher->connections()->count(), 0u);
}

TEST_F(HVInitDialogWindowControllerTest, ReconnectSendsTheReconnectAnswer) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  dialog->showError(str("Lost."), true);
  // Drops what opening the dialog and showing the error recorded, so the exact comparison below
  // sees just what the button sends.
  f.journal.clear();
  // Emitting the signal runs the handlers before it returns, so the journal can be checked without
  // spinning the loop. The dialog stays open and moves to the page that connecting uses, with the
  // text "Reconnecting...".
  g_signal_emit_by_name(find(windowOf(dialog), "action-button"), "clicked");
  EXPECT_EQ(f.journal, (Journal{"c1: establish 000"}));
  EXPECT_EQ(labelOf(find(windowOf(dialog), "connecting-label")), "Reconnecting...");
}

TEST_F(HVInitDialogWindowControllerTest, ManyLinesOfErrorMakeTheWindowTaller) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  dialog->showError(str("Short."), true);
  // The height is 0 until the window has been laid out. Taking the reference sizes earlier would
  // make the comparisons below pass or fail for the wrong reason.
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_height(window) > 0; }));
  const int width = gtk_widget_get_width(window);
  const int shortHeight = gtk_widget_get_height(window);
  std::string longText;
  // Twelve sentences of 52 characters give 624 in all, far more than fits on one line, so the
  // label has to wrap.
  for (int i = 0; i < 12; ++i) longText += "The server closed the connection while it was busy. ";
  dialog->showError(str(longText), true);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_height(window) > shortHeight + 60; }))
      << gtk_widget_get_height(window);
  // An unchanged width shows that the long text grew the window downwards only.
  EXPECT_EQ(gtk_widget_get_width(window), width);
  EXPECT_FALSE(savePicture(window, "init-dialog-long-error").empty());
  dialog->showError(str("Short."), true);
  // Going back to the short text must give exactly the first height again; a window that only ever
  // grows would fail here.
  EXPECT_TRUE(spinUntil([&] { return gtk_widget_get_height(window) == shortHeight; }))
      << gtk_widget_get_height(window);
}

// The answer of each credentials question, as the dispatcher logs it.
TEST_F(HVInitDialogWindowControllerTest, CredentialQuestionsAnswerWithTheirAction) {
  // The field named in a case is the one whose text makes the question answerable. For the two RDP
  // questions that is the user name: the button becomes enabled while the test has typed no
  // password.
  struct Case {
    const char* name;
    void (*ask)(HVInitDialogController*);
    const char* title;
    const char* header;
    const char* field;
    const char* logged;
  } cases[] = {
      {"ssh-password", [](HVInitDialogController* d) { d->requestSSHPassword(); },
       "pc: SSH authentication", "To proceed, enter the SSH password.", "password-field",
       "dialog action: 3."},
      {"ssh-passphrase", [](HVInitDialogController* d) { d->requestSSHKeyPassphrase(); },
       "pc: SSH authentication", "To proceed, enter the SSH key passphrase.", "password-field",
       "dialog action: 2."},
      {"rdp", [](HVInitDialogController* d) { d->requestRDPAuth(nullptr, nullptr, nullptr, true); },
       "pc: RDP authentication", "To proceed, provide RDP credentials.", "username-field",
       "dialog action: 8."},
      {"rdp-gateway",
       [](HVInitDialogController* d) { d->requestRDPGatewayAuth(nullptr, nullptr, nullptr, true); },
       "pc: RDP gateway authentication", "To proceed, provide RDP gateway credentials.",
       "username-field", "dialog action: 10."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    GtkWidget* window = windowOf(dialog);
    c.ask(dialog);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
    EXPECT_EQ(titleOf(window), c.title);
    EXPECT_EQ(labelOf(find(window, "auth-label")), c.header);
    GtkWidget* action = find(window, "action-button");
    EXPECT_EQ(labelOf(action), "Connect");
    EXPECT_EQ(dialog->bridge()->windowController()->closeAction(), 0);
    // Nothing typed yet: Return does nothing.
    EXPECT_FALSE(gtk_widget_get_sensitive(action));
    // One capture spans both presses of Return. Since the line is proved absent after the first
    // press, finding it later proves that the second press sent the answer.
    ZLogCapture capture;
    dialog->bridge()->windowController()->requesterEnterPressed();
    EXPECT_FALSE(capture.contains(c.logged));
    gtk_editable_set_text(GTK_EDITABLE(find(window, c.field)), "s3cret");
    EXPECT_TRUE(gtk_widget_get_sensitive(action));
    EXPECT_FALSE(savePicture(window, std::string("init-dialog-question-") + c.name).empty());
    dialog->bridge()->windowController()->requesterEnterPressed();
    EXPECT_TRUE(capture.contains(c.logged));
    // Once answered, the page locks its button and its field, so the same question cannot be
    // answered again from the page while the reply is being handled.
    EXPECT_FALSE(gtk_widget_get_sensitive(action));
    EXPECT_FALSE(gtk_widget_get_sensitive(find(window, c.field)));
    // What was typed must not show up in any captured line, whether it went into the password
    // field or the user name field.
    for (const std::string& line : capture.lines())
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

// The two questions share a title, a header and a form, and differ in the request made, the types
// offered and the action logged. The selector is left as it comes up, so the answer also depends
// on a type being selected from the start.
TEST_F(HVInitDialogWindowControllerTest, TypeQuestionsShowTheirTypesAndAnswer) {
  struct Case {
    const char* name;
    bool vnc;
    const char* logged;
  } cases[] = {
      {"security-type", true, "dialog action: 1."},
      {"hvp-auth", false, "dialog action: 11."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    GtkWidget* window = windowOf(dialog);
    ZSmartPtr<ZMutableArray> offered;
    ZMutableArray::create(offered);
    for (int32_t type : c.vnc ? std::vector<int32_t>{30, 2, 1} : std::vector<int32_t>{6, 5}) {
      // The controller takes an array of number objects, so each plain type is wrapped first. The
      // order of the list is the order in which the types are offered to the controller.
      ZSmartPtr<ZNumber> n;
      ZNumber::numberWithInt(n, type);
      offered->addObject(n);
    }
    if (c.vnc)
      dialog->requestSecurityType(offered);
    else
      dialog->requestHVPAuth(offered);
    EXPECT_EQ(titleOf(window), "pc: Authentication");
    EXPECT_EQ(labelOf(find(window, "auth-label")),
              "To proceed, select authentication type and provide credentials.");
    EXPECT_TRUE(onScreen(find(window, "type-selector")));
    // Checked before the typing below: the form starts out unanswerable even though a list of
    // types is already there.
    EXPECT_FALSE(gtk_widget_get_sensitive(find(window, "action-button")));
    gtk_editable_set_text(GTK_EDITABLE(find(window, "username-field")), "ann");
    gtk_editable_set_text(GTK_EDITABLE(find(window, "password-field")), "s3cret");
    EXPECT_FALSE(savePicture(window, std::string("init-dialog-question-") + c.name).empty());
    ZLogCapture capture;
    dialog->bridge()->windowController()->requesterEnterPressed();
    EXPECT_TRUE(capture.contains(c.logged));
  }
}

TEST_F(HVInitDialogWindowControllerTest, SessionChoiceNamesTheUsersAndAnswers) {
  struct Case {
    const char* name;
    // A name is shown in quotes, an empty one becomes Remote user without quotes, and null becomes
    // "N/A" in quotes. Empty and null are therefore different inputs, not two ways of saying the
    // same.
    const char* onDisplay;  // null: not known
    // Chooses the guest hint: true says that the user will be asked for permission, false says
    // that the display is shared.
    bool wouldAsk;
    // Chooses the virtual hint: false names the account, as in "Log in as "ann"", true leaves the
    // name out.
    bool wouldLogin;
    const char* label;
    const char* guestHint;
    const char* virtualHint;
    bool guest;
  } cases[] = {
      {"named, asking", "bob", true, false, "\"bob\" is currently using the display on \"pc\"",
       "\"bob\" will be asked to grant permission and will be able to see all activities.",
       "Log in as \"ann\" without interrupting \"bob\" and view your desktop.", true},
      {"no name, logging in", "", false, true,
       "Remote user is currently using the display on \"pc\"",
       "Share the display with Remote user and see all actions.",
       "Log in without interrupting Remote user.", false},
      {"unknown user", nullptr, false, true, "\"N/A\" is currently using the display on \"pc\"",
       "Share the display with \"N/A\" and see all actions.",
       "Log in without interrupting \"N/A\".", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingletonDispatcher f;
    HVInitDialogController* dialog = f.open("u1");
    GtkWidget* window = windowOf(dialog);
    // The unknown user has to arrive as a null pointer, so the string object is created only when
    // the case has a name.
    dialog->requestSessionSelect(c.onDisplay ? str(c.onDisplay).get() : nullptr, str("ann"),
                                 c.wouldAsk, c.wouldLogin);
    EXPECT_EQ(titleOf(window), "pc: Select session");
    EXPECT_EQ(labelOf(find(window, "session-select-label")), c.label);
    EXPECT_EQ(labelOf(find(window, "guest-hint")), c.guestHint);
    EXPECT_EQ(labelOf(find(window, "virtual-hint")), c.virtualHint);
    // This page has no common action button; its two choice buttons give the answer directly, so
    // one click is enough.
    EXPECT_FALSE(onScreen(find(window, "action-button")));
    EXPECT_EQ(dialog->bridge()->windowController()->closeAction(), 0);
    if (c.guest)
      EXPECT_FALSE(savePicture(window, "init-dialog-session-choice").empty());
    ZLogCapture capture;
    g_signal_emit_by_name(find(window, c.guest ? "guest-button" : "virtual-button"), "clicked");
    // A click leaves two lines, one for the choice made and one for the numbered dialog action.
    // Both buttons are locked afterwards, not just the one clicked.
    EXPECT_TRUE(capture.contains(c.guest ? "action: SS: guest." : "action: SS: virtual."));
    EXPECT_TRUE(capture.contains(c.guest ? "dialog action: 5." : "dialog action: 6."));
    EXPECT_FALSE(gtk_widget_get_sensitive(find(window, "guest-button")));
    EXPECT_FALSE(gtk_widget_get_sensitive(find(window, "virtual-button")));
  }
}

// While the remote side shows a dialog of its own ours stays out of the
// way, until the next page brings it back.
TEST_F(HVInitDialogWindowControllerTest, HiddenUntilTheNextPage) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  dialog->showConnectingMessage();
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(window); }));
  ZLogCapture capture;
  // Undoing the hide is not enough to bring the window back: after both calls it must still be
  // invisible. It returns with show() or with the next page, and both ways are tried below.
  dialog->hide();
  dialog->unhide();
  spin();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  // Hiding is no close: nothing is reported.
  EXPECT_FALSE(capture.contains("action: cancel."));
  dialog->show();
  EXPECT_TRUE(gtk_widget_get_visible(window));
  dialog->hide();
  dialog->showProgressBar(str("Receiving screen..."));
  EXPECT_TRUE(gtk_widget_get_visible(window));
}

TEST_F(HVInitDialogWindowControllerTest, ALaterQuestionOffersTheNameTypedBefore) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  dialog->requestRDPAuth(str("server-name"), nullptr, nullptr, false);
  EXPECT_EQ(labelOf(find(window, "username-field")), "server-name");
  // Replaces the name that the server side proposed, then submits it. After the failed login the
  // same proposal comes in again, and the field must prefer "typed" to "server-name".
  gtk_editable_set_text(GTK_EDITABLE(find(window, "username-field")), "typed");
  g_signal_emit_by_name(find(window, "action-button"), "clicked");
  dialog->showAuthError(kZResultRFBAuthFailed, nullptr);
  dialog->requestRDPAuth(str("server-name"), nullptr, nullptr, false);
  EXPECT_EQ(labelOf(find(window, "username-field")), "typed");
  // The earlier answer locked the fields, so a repeated question has to unlock them or the user
  // could not correct the name.
  EXPECT_TRUE(gtk_widget_get_sensitive(find(window, "username-field")));
}

TEST_F(HVInitDialogWindowControllerTest, ARequesterTurningInvalidDisablesTheButton) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  dialog->requestSSHPassword();
  GtkWidget* field = find(window, "password-field");
  GtkWidget* action = find(window, "action-button");
  gtk_editable_set_text(GTK_EDITABLE(field), "a");
  EXPECT_TRUE(gtk_widget_get_sensitive(action));
  // Emptying the field must take the permission back: the button follows the current content, not
  // the fact that something was once typed.
  gtk_editable_set_text(GTK_EDITABLE(field), "");
  EXPECT_FALSE(gtk_widget_get_sensitive(action));
  // The header band goes with the next page that is not a question.
  EXPECT_TRUE(onScreen(find(window, "auth-header")));
  dialog->showConnectingMessage();
  EXPECT_FALSE(onScreen(find(window, "auth-header")));
  // The question's fields leave the widget tree with their page, so a pointer such as field must
  // not be used after this page change.
  EXPECT_EQ(find(window, "password-field"), nullptr);
}

// The window takes the height of each page, also when a question follows
// a page already on screen.
TEST_F(HVInitDialogWindowControllerTest, TheWindowFollowsThePagesHeight) {
  SingletonDispatcher f;
  HVInitDialogController* dialog = f.open("u1");
  GtkWidget* window = windowOf(dialog);
  GtkWidget* content = gtk_window_get_child(GTK_WINDOW(window));
  // True once the window is mapped and its content has exactly the natural height for its current
  // width. The width is passed in because wrapped text needs a different height at each width.
  // Both window and content are captured by reference, so pointing them at another dialog makes
  // the same check measure that one.
  const auto fits = [&] {
    int natural = 0;
    gtk_widget_measure(content, GTK_ORIENTATION_VERTICAL, gtk_widget_get_width(content), nullptr,
                       &natural, nullptr, nullptr);
    return gtk_widget_get_mapped(window) && gtk_widget_get_height(content) == natural;
  };
  dialog->showConnectingMessage();
  ASSERT_TRUE(spinUntil(fits));
  const int connecting = gtk_widget_get_height(window);
  dialog->requestSSHPassword();
  EXPECT_TRUE(spinUntil(fits, 3)) << gtk_widget_get_height(content);
  // Guards against a check that passes because nothing changed: the question page must be clearly
  // taller, by more than 80 pixels, than the connecting page.
  EXPECT_GT(gtk_widget_get_height(window), connecting + 80);
  dialog->showConnectingMessage();
  EXPECT_TRUE(spinUntil(fits, 3)) << gtk_widget_get_height(content);
  EXPECT_EQ(gtk_widget_get_height(window), connecting);
  // A question right after the first page, while the window is still
  // coming up.
  for (int delay : {0, 20, 50}) {
    SCOPED_TRACE(delay);
    // Each delay opens a dialog under an id of its own, "u10", "u30" and "u60", so that a new
    // window comes up each time and none of them is the "u1" dialog used above.
    HVInitDialogController* second = f.open("u" + std::to_string(delay + 10));
    second->showConnectingMessage();
    // The delay is in milliseconds and is spent spinning, so the new window goes on coming up in
    // the meantime. With 0 the question follows practically at once.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    while (std::chrono::steady_clock::now() < until) spin();
    second->requestSSHPassword();
    // Both variables have to move to the new dialog before fits is used again, or the check would
    // go on measuring the previous window.
    content = gtk_window_get_child(GTK_WINDOW(windowOf(second)));
    window = windowOf(second);
    EXPECT_TRUE(spinUntil(fits, 3)) << gtk_widget_get_height(content);
  }
}

}  // namespace
