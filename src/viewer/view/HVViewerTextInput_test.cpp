// The hidden text field on its own, with a host that notes what it is
// asked: each change sends only its difference from what was sent before.
#include "viewer/view/HVViewerTextInput.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/ZString.h"
#include "viewer/view/HVViewerCursor.h"

namespace {

// Writes each key, string and action down as one line, in the order asked, so that a test can
// compare the whole sequence. The tests set connected and playing before they drive the field.
class NotingHost : public HVViewerTextInput::Host {
 public:
  bool connected = true;
  bool playing = false;
  std::vector<std::string> asked;

  bool textInputConnected() override { return connected; }
  bool textInputPlayingRecording() override { return playing; }
  void textInputSendKeysym(uint16_t keysym, bool pressed) override {
    asked.push_back("key " + std::to_string(keysym) + (pressed ? " down" : " up"));
  }
  void textInputSendString(ZString* text) override {
    asked.push_back(std::string("string ") + (text ? text->UTF8String() : ""));
  }
  void textInputPerform(const char* action) override {
    asked.push_back(std::string("action ") + action);
  }
  // Left out of the notes: it comes after each change, whatever was sent, and would add a line to
  // every expected list.
  void textInputChanged(ZString*) override {}
};

TEST(HVViewerTextInputTest, ChangesSendTheirDifferenceOnly) {
  struct Case {
    const char* name;
    bool playing;
    std::function<void(HVViewerTextInput&)> act;
    std::vector<std::string> asked;
    // The text expected at the end, with the space the field starts with in front.
    std::u16string field;
  };
  const Case cases[] = {
      {"typed text goes as a string", false, [](auto& t) { t.insertText("hé"); },
       {"string hé"}, u" hé"},
      {"a space goes as its key", false, [](auto& t) { t.insertText(" "); }, {"key 32 down"},
       u"  "},
      {"deleting past the start sends one backspace and keeps a space", false,
       [](auto& t) {
         t.insertText("a");
         t.deleteBackward();
         // The first deletion takes the "a", the second the starting space. The field is then
         // empty and is refilled with a space that is not sent, so two backspaces go out in all.
         t.deleteBackward();
       },
       {"string a", "key 65288 down", "key 65288 up", "key 65288 down", "key 65288 up"}, u" "},
      {"a replaced ending sends backspaces, then the new text", false,
       [](auto& t) {
         t.insertText("ab");
         // The stored " ab" and the new " ax" share two units, so only "b" is taken back and only
         // "x" is sent.
         t.textDidChange(u" ax");
       },
       {"string ab", "key 65288 down", "key 65288 up", "string x"}, u" ax"},
      {"a recording plays: space and deletion are playback actions", true,
       [](auto& t) {
         t.insertText(" ");
         t.deleteBackward();
       },
       {"action playPauseToggle", "action restart"}, u" "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and field for each case, so neither notes nor stored text carry over.
    NotingHost host;
    host.playing = c.playing;
    HVViewerTextInput text(host);
    c.act(text);
    EXPECT_EQ(host.asked, c.asked);
    EXPECT_EQ(text.previousText(), c.field);
  }
}

TEST(HVViewerTextInputTest, CommandsAndKeyUpsOfTheDirectKeys) {
  NotingHost host;
  HVViewerTextInput text(host);
  EXPECT_TRUE(text.doCommand("moveWordLeft:"));
  EXPECT_TRUE(text.doCommand("insertNewlineIgnoringFieldEditor:"));
  EXPECT_FALSE(text.doCommand("insertTab:"));
  EXPECT_TRUE(text.doCommand("moveForward:")) << "taken, but nothing is sent";
  // The keypad's arrows go up as the arrows; other keys not at all.
  for (uint32_t keysym : {0xFF96u, 0xFF99u, 0xFF0Du, 0xFF95u, 0x61u, 0xFF09u}) text.keyUp(keysym);
  // 65361 is 0xFF51, pressed by the command and released by the keypad's 0xFF96; 65364 is 0xFF54,
  // from 0xFF99; 65293 is Return, 0xFF0D. The other three symbols, "insertTab:" and "moveForward:"
  // leave no line.
  EXPECT_EQ(host.asked, (std::vector<std::string>{"key 65361 down", "key 65293 down",
                                                  "key 65361 up", "key 65364 up",
                                                  "key 65293 up"}));
  // The notes are emptied first, so that whatever is found below was sent without a controller.
  host.asked.clear();
  host.connected = false;
  EXPECT_TRUE(text.doCommand("moveLeft:"));
  text.insertText("a");
  EXPECT_TRUE(host.asked.empty()) << "without a controller nothing is sent";
}

// The field and the cursor belong to the main thread, like the view's GTK
// handlers that drive them.
TEST(HVViewerTextInputTest, CallsFromAnotherThreadStopTheProgram) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  // This style runs the test program anew for the death check instead of only forking it, which
  // suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  NotingHost host;
  HVViewerTextInput text(host);
  HVViewerCursor cursor;
  // The join keeps the statement from ending before the thread has made its call.
  EXPECT_DEATH(std::thread([&] { text.insertText("a"); }).join(),
               "insertText called off the main thread");
  EXPECT_DEATH(std::thread([&] { cursor.setShowSystemCursor(true); }).join(),
               "setShowSystemCursor called off the main thread");
#endif
}

}  // namespace
