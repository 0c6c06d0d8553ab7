// Screenshots, recordings and playback through the per-connection
// controller: the save panels it sets up, the files it writes (and refuses
// to replace), the alerts of failures, the speed table and restarts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/control/ControlTesting_test.h"
#include "app/control/HVServerConnectionController.h"
#include "connection/ConnectionTesting_test.h"
#include "connection/MHVPlaybackControl.h"
#include "connection/MHVRecordingControl.h"
#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZNumber.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZSavePanel.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "settings/HVSettingsKeys.h"
#include "support/TestJanitor.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"

namespace {

using controltest::FakeDelegate;
using controltest::FakePlatformHelper;
using controltest::Journal;
using controltest::ScreenViewer;

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// A null object leaves the text pointer null, and that null is what goes on to controltest::text.
std::string textOf(const ZObject* object) {
  ZSmartPtr<ZString> text;
  if (object) object->description(text);
  return controltest::text(text);
}

// A file that cannot be opened reads as an empty string, just like an empty file, so tests that
// care about absence ask exists() instead.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow symbolic links, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A save panel that notes how it was set up and answers what the test
// says: at once when modal, on finish() when run as a sheet.
class FakeSavePanel : public ZSavePanel {
 public:
  // The panel constructed most recently, not owned. The destructor clears it only while it still
  // points at the dying panel, so an older panel released after a newer one was made does not wipe
  // the newer one's entry.
  static inline FakeSavePanel* last = nullptr;
  // Static, like the answer, because the panel is created through the class factory and the test
  // has no instance to configure beforehand. Both outlive a test, so SetUp() resets them.
  static inline bool asSheet = false;
  // The path answered; empty for a cancelled panel.
  static inline std::string answer;

  FakeSavePanel() { last = this; }
  ~FakeSavePanel() override {
    if (last == this) last = nullptr;
  }
  void setTitle(const ZString* t) override { title = controltest::text(t); }
  void setDirectory(const ZString* folder) override { directory = controltest::text(folder); }
  void setFileName(const ZString* name, const ZString* extension) override {
    fileName = controltest::text(name);
    this->extension = controltest::text(extension);
  }
  // Joins the descriptions and the extensions into one text, so a test can search for a phrase
  // without depending on how an array prints itself.
  void setFileTypes(const ZArray* descriptions, const ZArray* extensions) override {
    types = textOf(descriptions) + " " + textOf(extensions);
  }
  // Missing options or a missing key leave the number null, which counts as not asking for a
  // sheet.
  void setOptions(const ZDictionary* options) override {
    ZSmartPtr<ZNumber> sheet;
    if (options) options->numberForKey(sheet, str("showAsSheet"));
    showAsSheet = sheet && sheet->boolValue();
  }
  bool runsAsSheet() override { return asSheet; }
  void beginSheet() override { begun = true; }
  // Hands back null for an empty answer, which is how the caller sees a cancelled panel.
  void runModal(ZSmartPtr<ZString>& out) override {
    out = answer.empty() ? nullptr : str(answer);
  }
  // Plays the user closing the sheet. The answer is read here and not in beginSheet(), so a test
  // may still change it while the sheet is open; the local pointer keeps the path alive while the
  // completion handlers run.
  void finish() {
    ZSmartPtr<ZString> path = answer.empty() ? nullptr : str(answer);
    completionList().invoke(path.get());
  }

  std::string title, directory, fileName, extension, types;
  bool showAsSheet = false;
  bool begun = false;
};

ZObject* createFakeSavePanel() { return new FakeSavePanel; }

// Takes records marked "test.playback": it records into the stream it is
// given and plays what it is handed, journaling both.
class PlaybackRemote : public connectiontest::InertConnection,
                       public MHVRecordingControl,
                       public MHVPlaybackControl {
  Z_DECLARE_CLASS_WITH_INTERFACES(PlaybackRemote, connectiontest::InertConnection,
                                  MHVRecordingControl, MHVPlaybackControl)

 public:
  // The remote constructed most recently, not owned, with the same guarded clearing as the
  // panel's. Tests that do not go through session() reach the remote this way.
  static inline PlaybackRemote* last = nullptr;
  PlaybackRemote() { last = this; }
  ~PlaybackRemote() override {
    if (last == this) last = nullptr;
  }
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.playback"));
  }
  // Null until session() fills in the live record, so tests that call playRecording() directly run
  // without one.
  void settings(ZSmartPtr<RFBServerSettings>& out) override { out = live; }
  ZResult start() override {
    journal.push_back("start");
    return kZResultOK;
  }
  void pause() override { journal.push_back("pause"); }

  // Journals the call even for a null stream, but writes only to a real one. Keeping the stream
  // lets a test tell whether a recording got as far as receiving a file.
  void startRecording(ZOutputStream* stream) override {
    journal.push_back("record");
    // What the connection would write: the file's first bytes.
    if (stream)
      ignoreResult(stream->write("WREC", 4), "the test checks the outcome, not this call");
    recording = stream;
  }
  // Drops this object's reference to the stream, so after a stop the remote no longer holds the
  // recording's file.
  void stopRecording() override {
    journal.push_back("stop");
    recording = nullptr;
  }
  FinishedList& playbackFinishedList() override { return m_finished; }
  bool isPlaying() override { return false; }
  void play() override {}
  float volume() override { return 1; }
  void setVolume(float) override {}
  double position() override { return 0; }
  double duration() override { return 0; }
  // Reads at most 16 bytes in one call and puts them into the journal entry, so a file holding
  // "RECORDED" shows up as "play RECORDED". Test files must stay within 16 bytes to appear whole.
  // A stream that had not gone back to the beginning would show a different text, which is what
  // the restart test relies on.
  void setInputStream(ZInputStream* stream) override {
    char bytes[16] = {};
    uint64_t read = 0;
    if (stream)
      ignoreResult(stream->read(bytes, sizeof bytes, &read),
                   "the test checks the outcome, not this call");
    journal.push_back("play " + std::string(bytes, read));
  }
  void setSpeed(int32_t numer, int32_t denom) override {
    journal.push_back("speed " + std::to_string(numer) + "/" + std::to_string(denom));
  }
  // Invokes the finished handlers directly. Tests run drainPosted() afterwards, before they look
  // at what the controller made of it.
  void finishPlayback() { m_finished.invoke(this); }
  // The finished list belongs to this class, so it is destroyed here before the base class clears
  // its own lists.
  void clearEventLists() override {
    m_finished.destroy();
    HVRemoteConnection::clearEventLists();
  }
  // Returns the entries and leaves the journal empty, so each expectation covers only what
  // happened since the previous take().
  Journal take() {
    Journal out;
    out.swap(journal);
    return out;
  }

  ZSmartPtr<RFBServerSettings> live;
  // Null while nothing is being recorded; the failure tests check it to see that no stream was
  // handed over.
  ZSmartPtr<ZOutputStream> recording;
  Journal journal;

 private:
  FinishedList m_finished;
};
inline const char PlaybackRemote::kClassName[] = "PlaybackRemote";

// Takes records marked "test.plain": no recording, no playback.
class PlainRemote : public connectiontest::InertConnection {
 public:
  Z_CLASS_NAME_DECL;
  const char* className() const override { return kClassName; }
  // The marker keys keep the two fakes apart: a record carries one of them, so just one of these
  // classes accepts it.
  bool canHandleSettings(RFBServerSettings* settings) override {
    return settings && settings->boolForKey(hvKey("test.plain"));
  }
};
Z_CLASS_NAME_DEF(PlainRemote);

// The initialiser runs during static initialisation, before any test body, so the fakes are in the
// registry by the time a controller looks for a connection or a panel. The value itself is not
// used.
[[maybe_unused]] const bool kRegistered = [] {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  // The cast gives the lambda the return type ZObject*, and it converts the pointer properly for a
  // class with several bases.
  registry->registerImplementation(PlaybackRemote::kClassName, HVRemoteConnection::kClassName,
                                   [] { return static_cast<ZObject*>(new PlaybackRemote); }, 1);
  registry->registerImplementation(PlainRemote::kClassName, HVRemoteConnection::kClassName,
                                   [] { return static_cast<ZObject*>(new PlainRemote); }, 1);
  // Ahead of any desktop panel the program links.
  registry->registerImplementation("FakeSavePanel", ZSavePanel::kClassName, &createFakeSavePanel,
                                   0);
  return true;
}();

// Posts a marker block and runs the main loop until the marker has run, so blocks posted earlier
// get their turn first. Needed after notifications whose effects arrive through the main loop.
void drainPosted() {
  bool done = false;
  ZMainThreadLoop::perform([&done] { done = true; }, false, ZMainThreadLoop::kCommonModes);
  ZMainThreadLoop::runUntil([&done] { return done; }, 10);
}

class ControllerRecordingTest : public testing::Test {
 protected:
  void SetUp() override {
    store = settingsFolder.open();
    registerAppDefaults(store);
    delegate = new FakeDelegate;
    helper = new FakePlatformHelper;
    viewer = new ScreenViewer;
    // The hex escape ends before the P, which is not a hex digit, so the picture starts with the
    // single byte 0x89 followed by the letters PNG.
    viewer->picture = data("\x89PNG picture");
    FakeSavePanel::asSheet = false;
    FakeSavePanel::answer.clear();
  }
  // The controller is null when a test failed before making one, hence the check. A test that has
  // already detached the viewer gets a second detachViewer() call here, so that call has to be
  // repeatable.
  void TearDown() override {
    if (controller) controller->detachViewer();
  }

  static ZSmartPtr<ZMutableData> data(const std::string& bytes) {
    ZSmartPtr<ZMutableData> out;
    ZMutableData::dataWithBytes(out, bytes.data(), bytes.size());
    return out;
  }

  // Makes a controller that is not yet connected; the kind is the marker key that decides which
  // fake remote accepts the record. The delegate fills two constructor parameters. The check is an
  // EXPECT because an ASSERT can only be used in a function returning void.
  ZSmartPtr<HVServerConnectionController> makeController(const char* kind) {
    ZSmartPtr<RFBServerSettings> record = connectiontest::record("connectionTypeTest", "h", 1);
    EXPECT_EQ(record->setBoolForKey(true, hvKey(kind)), kZResultOK);
    ZSmartPtr<HVServerConnectionController> out =
        new HVServerConnectionController(delegate, delegate, record);
    out->setAppSettings(store);
    out->setPlatformHelper(helper);
    return out;
  }

  // A running session of the kind with the viewer attached; its live
  // record has the name, when one is given.
  HVRemoteConnection* session(const char* kind = "test.playback", const char* name = nullptr) {
    controller = makeController(kind);
    controller->establish(false, false, false);
    ZSmartPtr<HVRemoteConnection> remote;
    controller->remoteConnection(remote);
    // The plain remote has no live record to fill, so a name given with "test.plain" has no
    // effect. The record is set before the notifications so that it is there when the session
    // starts running.
    if (auto* playback = zCast<PlaybackRemote>(remote.get())) {
      playback->live = connectiontest::record("connectionTypeTest", "h", 1);
      if (name) EXPECT_EQ(playback->live->setObjectForKey(str(name), hvKey("name")), kZResultOK);
    }
    // The order imitates a real connection: authentication, then a valid framebuffer, then the
    // posted work, and only then the viewer on a session already running.
    remote->notifyAuthentication(0);
    remote->notifyFramebufferValidated();
    drainPosted();
    controller->attachViewer(viewer);
    return remote;
  }

  // A screenshot answered with the path in the folder (empty: cancelled).
  void screenshotTo(const std::string& name) {
    // An empty name is passed on as it is instead of being joined to the folder, because the fake
    // panel takes only an empty answer as cancelled.
    FakeSavePanel::answer = name.empty() ? "" : files.at(name);
    controller->takeScreenshot();
  }

  uitest::SettingsFolder settingsFolder;
  ZSmartPtr<ZAppSettingsApple> store;
  ZSmartPtr<FakeDelegate> delegate;
  ZSmartPtr<FakePlatformHelper> helper;
  ZSmartPtr<ScreenViewer> viewer;
  // Declared after the store, delegate, helper and viewer it is given. Members are destroyed in
  // reverse order, so the fixture lets go of the controller before it lets go of them.
  ZSmartPtr<HVServerConnectionController> controller;
  wztest::TempFolder files{"wz-screenshots-"};
};

// The form in which the platform helper journals an alert: title, message, then the button in
// brackets.
const char kScreenshotAlert[] = "alert Save screenshot: Failed to save the screenshot [OK]";

TEST(ControllerFileNames, NameAndLocalDateAndTime) {
  // The components run from the day to the second, so this is 5 March 2024, 09:07:03. The single
  // digits show that the name pads them with zeros.
  const double when = calendarSecondsFromComponents(5, 3, 2024, 9, 7, 3, false);
  ZSmartPtr<ZString> name;
  HVControllerRecorder::defaultFileName(name, str("Screenshot"), when, true);
  EXPECT_STREQ(name->UTF8String(), "Screenshot 2024-03-05 09.07.03");
  HVControllerRecorder::defaultFileName(name, str("Record"), when, false);
  EXPECT_STREQ(name->UTF8String(), "Record 2024-03-05 09.07");
}

// Without a name in the live record the file name begins with the fallback "Screenshot"; with one
// it begins with "Office". Screenshots go to the desktop with seconds in the name, recordings to
// the documents folder without them. The answer stays empty, so both panels are set up and then
// cancelled.
TEST_F(ControllerRecordingTest, PanelsOfferTheComputersNameInTheUsersFolders) {
  ZSmartPtr<ZSystemDirectories> directories;
  ZSystemDirectories::create(directories);
  ZSmartPtr<ZString> desktop, documents;
  directories->desktopFolder(desktop);
  directories->documentsFolder(documents);

  session("test.playback", nullptr);
  controller->takeScreenshot();
  FakeSavePanel* panel = FakeSavePanel::last;
  // This also requires the panel to outlive the takeScreenshot() call, since its destructor would
  // have cleared the pointer.
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->title, "Save screenshot");
  EXPECT_EQ(panel->directory, controltest::text(desktop));
  // rfind with position 0 matches only at the start, so this is a prefix test. The date depends on
  // the clock, so only the prefix and the total length are compared: 30 characters here, with
  // seconds.
  EXPECT_EQ(panel->fileName.rfind("Screenshot 20", 0), 0u) << panel->fileName;
  EXPECT_EQ(panel->fileName.size(), std::string("Screenshot 2024-03-05 09.07.03").size());
  EXPECT_EQ(panel->extension, "png");
  EXPECT_TRUE(panel->showAsSheet);
  EXPECT_NE(panel->types.find("PNG images"), std::string::npos) << panel->types;

  session("test.playback", "Office");
  controller->startRecording();
  // Fetched again because the new session brought a new panel, and the earlier pointer may no
  // longer be valid.
  panel = FakeSavePanel::last;
  EXPECT_EQ(panel->title, "Save recording");
  EXPECT_EQ(panel->directory, controltest::text(documents));
  EXPECT_EQ(panel->fileName.rfind("Office 20", 0), 0u) << panel->fileName;
  EXPECT_EQ(panel->fileName.size(), std::string("Office 2024-03-05 09.07").size());
  EXPECT_EQ(panel->extension, "wrec");
  EXPECT_NE(panel->types.find("Wendrow Client recording"), std::string::npos) << panel->types;
}

TEST_F(ControllerRecordingTest, ScreenshotIsWrittenUnderTheChosenNameWithItsExtension) {
  // The extension is compared with its case: "a.png" is kept, but "c.PNG" becomes "c.PNG.png". A
  // different extension is not replaced but added to, so "d.jpg" becomes "d.jpg.png".
  struct Case {
    const char* chosen;
    const char* written;
    bool sheet;
  } cases[] = {
      {"a.png", "a.png", false},
      {"b", "b.png", false},
      {"c.PNG", "c.PNG.png", true},
      {"d.jpg", "d.jpg.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    session();
    FakeSavePanel::asSheet = c.sheet;
    screenshotTo(c.chosen);
    if (c.sheet) {
      ASSERT_TRUE(FakeSavePanel::last && FakeSavePanel::last->begun);
      // A sheet returns at once, so nothing may be written before the user has answered.
      EXPECT_FALSE(exists(files.at(c.written)));
      FakeSavePanel::last->finish();
    }
    EXPECT_EQ(readFile(files.at(c.written)), "\x89PNG picture");
    // When an extension was added, the name without it must not have been written as well.
    if (std::string(c.chosen) != c.written) EXPECT_FALSE(exists(files.at(c.chosen)));
  }
  // The journal is not cleared between the cases, so this covers all four of them.
  EXPECT_EQ(helper->journal, Journal{});
}

TEST_F(ControllerRecordingTest, FailedScreenshotIsShownAndReplacesOnlyWhatTheUserConfirmed) {
  std::ofstream(files.at("kept.png")) << "older picture";
  std::ofstream(files.at("confirmed.png")) << "older picture";
  // A file with null contents must not exist afterwards; a null file skips both checks. "kept"
  // turns into "kept.png", a name the panel did not show, so the older picture stays and an alert
  // appears. "confirmed.png" was the name in the panel, so it is replaced without one.
  struct Case {
    const char* name;
    std::string chosen;
    bool picture;
    bool alert;
    const char* file;      // looked at afterwards, or null
    const char* contents;  // its expected contents
  } cases[] = {
      {"cancelled", "", true, false, nullptr, nullptr},
      {"no picture", "none.png", false, true, "none.png", nullptr},
      {"folder missing", "missing/shot.png", true, true, "missing/shot.png", nullptr},
      {"added extension would replace a file", "kept", true, true, "kept.png", "older picture"},
      {"confirmed name is replaced", "confirmed.png", true, false, "confirmed.png",
       "\x89PNG picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session();
    // Cleared after the session is set up, so only alerts from the screenshot itself are compared.
    helper->journal.clear();
    viewer->picture = c.picture ? data("\x89PNG picture") : nullptr;
    screenshotTo(c.chosen);
    EXPECT_EQ(helper->journal, c.alert ? Journal{kScreenshotAlert} : Journal{});
    if (c.file && c.contents) EXPECT_EQ(readFile(files.at(c.file)), c.contents);
    if (c.file && !c.contents) EXPECT_FALSE(exists(files.at(c.file)));
  }

  // Without a viewer there is no picture either.
  session();
  controller->detachViewer();
  helper->journal.clear();
  screenshotTo("alone.png");
  EXPECT_EQ(helper->journal, Journal{kScreenshotAlert});
}

TEST_F(ControllerRecordingTest, RecordingGoesIntoANewFileUntilStopped) {
  // The cast holds because session() without arguments uses the "test.playback" marker, which only
  // PlaybackRemote accepts.
  auto* remote = static_cast<PlaybackRemote*>(session());
  // Discards what the start of the session journaled, so the next take() shows the recording
  // alone.
  remote->take();
  FakeSavePanel::answer = files.at("session");
  const double before = currentTimeSince1970();
  controller->startRecording();
  EXPECT_EQ(remote->take(), Journal{"record"});
  // The start time is on the clock that counts from 1970, unlike the seconds since 2001 used for
  // file names. It goes back to 0 once the recording stops.
  EXPECT_GE(controller->recordingStartTime(), before);
  controller->stopRecording();
  EXPECT_EQ(remote->take(), Journal{"stop"});
  EXPECT_EQ(controller->recordingStartTime(), 0);
  EXPECT_EQ(readFile(files.at("session.wrec")), "WREC");
  EXPECT_EQ(helper->journal, Journal{});

  // Cancelled: nothing starts and nothing is shown.
  FakeSavePanel::answer.clear();
  controller->startRecording();
  EXPECT_EQ(remote->take(), Journal{});
  EXPECT_EQ(helper->journal, Journal{});
}

TEST_F(ControllerRecordingTest, RecordingThatCannotStartIsShown) {
  std::ofstream(files.at("old.wrec")) << "older recording";
  const std::string failed = "alert Save recording: Failed to open the output file [OK]";
  struct Case {
    const char* name;
    const char* kind;
    std::string chosen;
    std::string alert;
  } cases[] = {
      {"no recording in the protocol", "test.plain", "x.wrec",
       "alert Save recording: Internal error [OK]"},
      {"folder missing", "test.playback", "missing/x.wrec", failed},
      {"added extension would replace a file", "test.playback", "old", failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session(c.kind);
    helper->journal.clear();
    FakeSavePanel::answer = files.at(c.chosen);
    controller->startRecording();
    EXPECT_EQ(helper->journal, Journal{c.alert});
    // The plain session may leave no PlaybackRemote at all, hence the check. In the other cases a
    // null stream shows that recording never began on the remote.
    if (PlaybackRemote::last) EXPECT_EQ(PlaybackRemote::last->recording.get(), nullptr);
  }
  EXPECT_EQ(readFile(files.at("old.wrec")), "older recording");
}

TEST_F(ControllerRecordingTest, PlaybackRestartsFromTheFileOnlyWhenThereIsOne) {
  std::ofstream(files.at("talk.wrec")) << "RECORDED";
  controller = makeController("test.playback");
  // The viewer is attached before playback, because the end of a playback without one counts as a
  // failure and not as a finished recording.
  controller->attachViewer(viewer);
  controller->playRecording(str(files.at("talk.wrec")));
  PlaybackRemote* remote = PlaybackRemote::last;
  ASSERT_TRUE(remote);
  // The file is handed over before the connection starts. The extra parentheses keep the macro
  // from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(remote->take(), (Journal{"play RECORDED", "start"}));

  remote->finishPlayback();
  drainPosted();
  EXPECT_TRUE(controller->recordingEnded());
  EXPECT_TRUE(controller->restartPlayback());
  EXPECT_FALSE(controller->recordingEnded());
  // A restart gives the remote a fresh stream from the top of the file, without a second "start".
  EXPECT_EQ(remote->take(), Journal{"play RECORDED"});

  // The file went away: the session ends with the error.
  remote->notifyAuthentication(0);
  remote->notifyFramebufferValidated();
  drainPosted();
  remote->take();
  std::remove(files.at("talk.wrec").c_str());
  EXPECT_FALSE(controller->restartPlayback());
  EXPECT_EQ(remote->take(), Journal{"pause"});
  EXPECT_EQ(controller->state(), kHVServerConnectionError);
  // Stops the test here if the journal is empty, because calling back() on an empty container is
  // undefined.
  ASSERT_FALSE(delegate->journal.empty());
  EXPECT_EQ(delegate->journal.back().rfind("error -", 0), 0u) << delegate->journal.back();

  // A live session has nothing to restart, and says so.
  session("test.plain");
  EXPECT_FALSE(controller->restartPlayback());
  EXPECT_FALSE(controller->recordingEnded());
}

// No viewer is attached, so the end of the playback fails the session with an error, and
// recordingEnded() stays false.
TEST_F(ControllerRecordingTest, EndOfPlaybackWithoutViewerIsAnEmptyRecording) {
  std::ofstream(files.at("empty.wrec")) << "";
  controller = makeController("test.playback");
  controller->playRecording(str(files.at("empty.wrec")));
  PlaybackRemote::last->finishPlayback();
  drainPosted();
  EXPECT_TRUE(delegate->has("error -10144"));
  EXPECT_FALSE(controller->recordingEnded());
}

TEST_F(ControllerRecordingTest, SpeedStepsStopAtTheEndsOfTheTable) {
  std::ofstream(files.at("talk.wrec")) << "RECORDED";
  controller = makeController("test.playback");
  controller->playRecording(str(files.at("talk.wrec")));
  PlaybackRemote* remote = PlaybackRemote::last;
  // Empties the journal so that the eight steps below give exactly eight entries.
  remote->take();
  ZSmartPtr<ZString> name;
  controller->playbackSpeedName(name);
  // The index starts at 2, which is the entry named "1x"; "1/4x" is at index 0.
  EXPECT_STREQ(name->UTF8String(), "1x");
  for (int i = 0; i < 8; ++i) controller->speedUp();
  controller->playbackSpeedName(name);
  EXPECT_STREQ(name->UTF8String(), "64x");
  Journal journal = remote->take();
  // Every step sends a speed, even one that cannot go further: eight calls give eight entries, and
  // the last two are both 64/1.
  ASSERT_EQ(journal.size(), 8u);
  EXPECT_EQ(journal[6], "speed 64/1");
  EXPECT_EQ(journal[7], "speed 64/1");
  // Ten steps are enough to get from the top of the table to index 0, where the speed stays at
  // 1/4.
  for (int i = 0; i < 10; ++i) controller->speedDown();
  controller->playbackSpeedName(name);
  EXPECT_STREQ(name->UTF8String(), "1/4x");
  journal = remote->take();
  EXPECT_EQ(journal.back(), "speed 1/4");
  EXPECT_EQ(controller->playbackSpeedIndex(), 0u);
}

}  // namespace
