/*
 * Runs the numbered commands against fake targets and checks two records for each: the action
 * lines caught by a ZLogCapture and a journal of effects. The fixture puts a FakeTargets into the
 * registry's shared controller, and the viewers that FakeTargets hands out write into the same
 * journal, so a viewer command is checked in the same way as a platform page. Because the
 * controller outlives the test, the fixture takes its fake out again afterwards.
 */
#include "app/actions/HVActionsController.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dispatch/HVViewer.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

namespace {

using Journal = std::vector<std::string>;

// A null string becomes "(null)", so a missing argument shows in a journal entry instead of
// crashing the test.
std::string text(const ZString* s) { return s ? s->stdString() : "(null)"; }

// What a viewer got: "name", "name number N" or "name string S".
class FakeActionsViewer : public ZObject, public MHVViewerActions {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeActionsViewer, ZObject, MHVViewerActions)

 public:
  // The journal is borrowed from the FakeTargets that makes the viewer and must outlive it.
  explicit FakeActionsViewer(Journal* journal) : m_journal(journal) {}
  void performAction(const ZString* name, ZObject* parameter) override {
    std::string entry = "viewer " + text(name);
    // The kind of the parameter goes into the entry as well as its value, so a scale sent as a
    // string would not pass for a number: 125 gives "viewer scaleSet number 125". A command
    // without a parameter leaves the bare name.
    if (auto* number = zCast<ZNumber>(parameter))
      entry += " number " + std::to_string(number->intValue());
    else if (auto* string = zCast<ZString>(parameter))
      entry += " string " + text(string);
    else if (parameter)
      entry += " other";
    m_journal->push_back(entry);
  }
  void setFocused(bool) override {}
  void connectionInfoChanged() override {}

 private:
  Journal* m_journal;
};

// Stands in for the program's objects. Actions leave one journal entry each; reading a setting or
// asking for the viewer leaves none, so the journal holds effects only.
class FakeTargets : public ZObject, public MHVActionTargets {
  Z_DECLARE_CLASS_WITH_INTERFACES(FakeTargets, ZObject, MHVActionTargets)

 public:
  Journal journal;
  std::map<std::string, bool> settings;
  bool hasViewer = true;

  void showAboutPanel() override { journal.push_back("about panel"); }
  void openForumPage() override { journal.push_back("forum page"); }
  void openSupportPage() override { journal.push_back("support page"); }
  void openDocumentationPage() override { journal.push_back("documentation page"); }
  void openTwitterPage() override { journal.push_back("twitter page"); }
  void openFacebookPage() override { journal.push_back("facebook page"); }
  void openHelp(const ZString* searchText) override {
    journal.push_back("help " + text(searchText));
  }
  void checkForUpdates() override { journal.push_back("update check"); }
  void showPreferences() override { journal.push_back("preferences"); }
  void showFileTransferWindow() override { journal.push_back("file transfer window"); }
  bool appSettingBool(const ZString* key) override {
    // A key that was never stored reads as false, as the interface demands, and the lookup does
    // not add it to the map.
    auto found = settings.find(text(key));
    return found != settings.end() && found->second;
  }
  // The interface makes storing and posting one call, so they share one entry; the fake itself
  // posts nothing.
  void setAppSettingBoolAndNotify(const ZString* key, bool value) override {
    settings[text(key)] = value;
    journal.push_back("store " + text(key) + " " + (value ? "true" : "false") + " and notify");
  }
  void keyWindowViewer(ZSmartPtr<MHVViewerActions>& out) override {
    // Cleared first, so a caller gets null when there is no viewer, whatever its pointer held
    // before.
    out = nullptr;
    // A new viewer for each request is enough, since it holds nothing but the pointer to the
    // shared journal.
    if (hasViewer) out = static_cast<MHVViewerActions*>(new FakeActionsViewer(&journal));
  }
};

class HVActionsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the registry's singleton, not a controller of the test's own, so whatever is set on
    // it stays set until TearDown.
    HVActionsController::instance(m_controller);
    ASSERT_TRUE(m_controller);
    m_targets = new FakeTargets;
    m_controller->setTargets(m_targets);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, so the controller can be null here.
    // Passing null puts the program's objects back; without it the singleton would keep this
    // test's fake.
    if (m_controller) m_controller->setTargets(nullptr);
  }
  // The action lines logged while the code runs.
  std::vector<std::string> perform(int32_t code) {
    ZLogCapture capture;
    m_controller->performAction(code);
    return capture.lines();
  }

  ZSmartPtr<HVActionsController> m_controller;
  // Kept under its concrete type so that tests can reach the journal, the settings and hasViewer;
  // the controller sees only the interface.
  ZSmartPtr<FakeTargets> m_targets;
};

// Both records are compared with a list of exactly one entry, so a second log line or an extra
// effect fails just as a missing one does.
TEST_F(HVActionsControllerTest, EachCodeLogsItsLineAndReachesItsTarget) {
  struct Case {
    int32_t code;
    const char* line;
    const char* effect;
  };
  // Codes 541 to 544 share the command serverOSSet, and 561 to 566 share scaleSet. Only the
  // parameter tells them apart, which is why the effect names it: 561 sends the number 0, 562 the
  // number 100.
  const Case cases[] = {
      {101, "action: about.", "about panel"},
      {102, "action: leave feedback.", "forum page"},
      {103, "action: preferences.", "preferences"},
      {109, "action: contact support.", "support page"},
      {123, "action: check for updates.", "update check"},
      {151, "action: twitter.", "twitter page"},
      {152, "action: facebook.", "facebook page"},
      {310, "action: send clipboard.", "viewer clipboardSend"},
      {311, "action: get clipboard.", "viewer clipboardGet"},
      {411, "action: show FT window.", "file transfer window"},
      {501, "action: control mode.", "viewer controlMode"},
      {502, "action: observe mode.", "viewer observeMode"},
      {511, "action: zoom to fit.", "viewer zoomFit"},
      {512, "action: actual size.", "viewer zoomActual"},
      {527, "action: send Force Quit sequence.", "viewer forceQuitSequenceSend"},
      {528, "action: lock screen.", "viewer screenLock"},
      {529, "action: unlock screen.", "viewer screenUnlock"},
      {541, "action: set HostOS to macOS.", "viewer serverOSSet string macosx"},
      {542, "action: set HostOS to Windows.", "viewer serverOSSet string windows"},
      {543, "action: set HostOS to Linux.", "viewer serverOSSet string linux"},
      {544, "action: set HostOS to Other.", "viewer serverOSSet string other"},
      {547, "action: send Ctrl+Alt+Del sequence.", "viewer cadSequenceSend"},
      {551, "action: enable automatic clipboard sync.", "viewer clipboardAutosyncEnable"},
      {552, "action: disable automatic clipboard sync.", "viewer clipboardAutosyncDisable"},
      {561, "action: set RDP scale to AUTO.", "viewer scaleSet number 0"},
      {562, "action: set RDP scale to 100.", "viewer scaleSet number 100"},
      {563, "action: set RDP scale to 125.", "viewer scaleSet number 125"},
      {564, "action: set RDP scale to 150.", "viewer scaleSet number 150"},
      {565, "action: set RDP scale to 175.", "viewer scaleSet number 175"},
      {566, "action: set RDP scale to 200.", "viewer scaleSet number 200"},
      {597, "action: take screenshot.", "viewer screenshot"},
      {598, "action: show connection info.", "viewer connectionInfoShow"},
      {599, "action: hide connection info.", "viewer connectionInfoHide"},
  };
  for (const Case& c : cases) {
    // All rows use one FakeTargets, so the effect of the previous row has to go first.
    m_targets->journal.clear();
    EXPECT_EQ(perform(c.code), std::vector<std::string>{c.line}) << c.code;
    EXPECT_EQ(m_targets->journal, Journal{c.effect}) << c.code;
  }
}

// The line is written before the target is looked for.
TEST_F(HVActionsControllerTest, AViewerCommandWithoutAViewerLogsAndDoesNothingElse) {
  m_targets->hasViewer = false;
  // The codes cover each form of parameter: none for 310 and 511, a string for 541, a number for
  // 561.
  for (int32_t code : {310, 511, 541, 561}) {
    EXPECT_EQ(perform(code).size(), 1u) << code;
    EXPECT_TRUE(m_targets->journal.empty()) << code;
  }
}

TEST_F(HVActionsControllerTest, CodesWithoutACommandDoNothingAndLogNothing) {
  // Beside zero, a negative and the limits of int32_t, the list holds direct neighbours of real
  // commands: 100 before 101, 412 after 411, 420 and 424 around the toggles, 560 and 567 around
  // the scales 561 to 566.
  for (int32_t code : {0, -1, 100, 251, 254, 412, 420, 424, 560, 567, 9999, INT32_MIN, INT32_MAX}) {
    EXPECT_TRUE(perform(code).empty()) << code;
    EXPECT_TRUE(m_targets->journal.empty()) << code;
  }
}

// Each toggle reads its own setting, logs the value it stores, and stores
// and posts every time.
TEST_F(HVActionsControllerTest, ColumnTogglesFlipTheirSetting) {
  struct Case {
    int32_t code;
    const char* key;
    const char* format;
  };
  const Case cases[] = {
      {421, "isShowingOSColumn", "action: show OS column: %d"},
      {422, "isShowingUsernameColumn", "action: show username column: %d."},
      {423, "isShowingProtocolsColumn", "action: show protocols column: %d."},
  };
  for (const Case& c : cases) {
    // With the map empty the setting reads false, so the first run stores true and logs 1, and the
    // second stores false and logs 0.
    m_targets->settings.clear();
    m_targets->journal.clear();
    char expected[96];
    snprintf(expected, sizeof expected, c.format, 1);
    EXPECT_EQ(perform(c.code), std::vector<std::string>{expected}) << c.code;
    snprintf(expected, sizeof expected, c.format, 0);
    EXPECT_EQ(perform(c.code), std::vector<std::string>{expected}) << c.code;
    EXPECT_FALSE(m_targets->settings[c.key]) << c.code;
    // The lookup just above inserts the key if it is missing, so a toggle that stored under
    // another name would leave two entries here.
    EXPECT_EQ(m_targets->settings.size(), 1u) << c.code;
    const std::string key = c.key;
    EXPECT_EQ(m_targets->journal,
              (Journal{"store " + key + " true and notify", "store " + key + " false and notify"}))
        << c.code;
  }
}

TEST_F(HVActionsControllerTest, SelectDisplaySendsTheIndexAsANumber) {
  ZLogCapture capture;
  m_controller->selectDisplay(2);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"action: set Apple Display index to 2."});
  // The index passes through unshifted: 2 goes in, and both the log line and the viewer get 2.
  EXPECT_EQ(m_targets->journal, Journal{"viewer displaySelect number 2"});
}

// The interface's own lookup must lead to the controller that holds the fixture's fake; with any
// other instance this journal would stay empty.
TEST_F(HVActionsControllerTest, TheApplicationPartsReachTheSameController) {
  ZSmartPtr<MHVApplicationActions> actions;
  MHVApplicationActions::shared(actions);
  ASSERT_TRUE(actions);
  actions->performAction(MHVApplicationActions::kShowPreferences);
  EXPECT_EQ(m_targets->journal, Journal{"preferences"});
}

}  // namespace

Z_CLASS_NAME_DEF(FakeActionsViewer);
Z_CLASS_NAME_DEF(FakeTargets);
