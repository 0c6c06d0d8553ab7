// One session as a person uses it: the program started with a vnc:// URL
// against a server on 127.0.0.1, its window looked at through the X server
// it shows on, and driven with xdotool and a window manager's close request.
#include <algorithm>
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

// Before the session fixture, after GoogleTest: Xlib's macros come last.
#include "foundation/services/ZAppSettingsApple.h"
#include "support/GtkWindowTesting.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences_window/HVAppSettingsKeyboardPaneController.h"
#include "ui/preferences_window/HVAppSettingsWindowController.h"
#include "ui/preferences_window/HVModMapEditor.h"

#include "app/SessionPeerTesting_test.h"

namespace {

using programtest::Exit;
using sessiontest::Geometry;
using sessiontest::SessionPeerTest;
using sessiontest::testPicture;
using programtest::readFile;

constexpr KeySym kKeysymEacute = 0xE9;
constexpr KeySym kKeysymCyrillicZhe = 0x6D6;

struct DepthCase {
  int depth;
  const char* name;
};

class SessionDepthTest : public SessionPeerTest,
                         public ::testing::WithParamInterface<DepthCase> {};

// The window shows the server's screen pixel for pixel at 100 %, shows what
// is drawn on the server afterwards, sends the clicks, drags, scrolls and
// keys typed into it, and a close request ends the session and the
// program (its last window) with 0.
TEST_P(SessionDepthTest, TheWindowShowsAndDrivesTheServerAndClosingEndsTheProgram) {
  const int64_t kWidth = 640, kHeight = 400;
  wztest::XvncPeer server;
  wztest::XvncPeer::Options options;
  options.width = kWidth;
  options.height = kHeight;
  options.depth = GetParam().depth;
  m_serverWidth = static_cast<int>(kWidth);
  ASSERT_TRUE(server.start(options)) << server.log();
  wztest::XDisplayClient serverX;
  ASSERT_TRUE(serverX.open(server.display()));
  ASSERT_TRUE(serverX.putPicture(testPicture(kWidth, kHeight)));

  const pid_t pid = start({"vnc://127.0.0.1:" + std::to_string(server.port())}, "session.out");
  std::vector<unsigned long> windows;
  ASSERT_TRUE(wztest::waitUntil([&] { return !(windows = sessionWindows()).empty(); }, 30, 0.1))
      << log();
  const unsigned long window = windows.front();
  ASSERT_TRUE(showsServerExactly(window, serverX, GetParam().name, true)) << log();

  // Drawing on the server shows up in the window (a colour 5-6-5 holds).
  ASSERT_TRUE(serverX.fillRect(100, 80, 120, 60, 0xA5A252));
  ASSERT_TRUE(showsServerExactly(window, serverX, std::string(GetParam().name) + "-drawn", false));

  // Clicks, a drag and a scroll over the session arrive where they were made.
  Geometry g;
  ASSERT_TRUE(geometry(window, g));
  const int top = g.height - static_cast<int>(kHeight);
  ASSERT_TRUE(serverX.watchButtons());
  wztest::XdotoolInput input(m_server.display());
  const std::string id = std::to_string(window);
  ASSERT_TRUE(input.moveTo(id, 50, top + 60));
  ASSERT_TRUE(input.click(1));
  ASSERT_TRUE(input.drag(id, 300, top + 200, 400, top + 250));
  ASSERT_TRUE(input.moveTo(id, 500, top + 300));
  ASSERT_TRUE(input.click(5));
  std::vector<wztest::XDisplayClient::ButtonEvent> events;
  serverX.waitForButtons(6, 20, events);
  const std::vector<wztest::XDisplayClient::ButtonEvent> expected = {
      {true, 1, 50, 60},   {false, 1, 50, 60},   {true, 1, 300, 200},
      {false, 1, 400, 250}, {true, 5, 500, 300}, {false, 5, 500, 300}};
  EXPECT_EQ(events, expected) << "button events on the server";

  // The close button's request ends the session; the program had no other
  // window and ends with 0.
  askToClose(window);
  Exit exit = waitForExit(pid);
  ASSERT_TRUE(exit.ended) << log();
  ASSERT_TRUE(WIFEXITED(exit.status)) << "ended by signal " << WTERMSIG(exit.status);
  EXPECT_EQ(WEXITSTATUS(exit.status), 0) << readFile(m_home.at("session.out"));
}

INSTANTIATE_TEST_SUITE_P(Depths, SessionDepthTest,
                         ::testing::Values(DepthCase{24, "depth24"}, DepthCase{16, "depth16"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys other than modifiers that xev saw pressed, "Ctrl+" before those
// pressed with Control held, "Alt+" before those with Mod1 (Alt) held. Shift and Lock are left out: Xvnc presses them
// itself to reach a symbol, so they tell nothing of what was sent.
std::vector<std::string> xevKeys(const std::string& xevOutput) {
  static const std::regex press(
      R"(KeyPress event[\s\S]*?state 0x([0-9a-f]+), keycode \d+ \(keysym 0x[0-9a-f]+, ([^)]+)\))");
  static const std::regex modifier(
      "(Shift|Control|Alt|Meta|Super|Caps|Num)_|ISO_(Level|Group|Next|Prev|First|Last|Lock)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(xevOutput.begin(), xevOutput.end(), press);
       it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[2];
    if (std::regex_search(name, modifier)) continue;
    const unsigned long state = std::stoul((*it)[1], nullptr, 16);
    out.push_back(std::string(state & 4 ? "Ctrl+" : "") + (state & 8 ? "Alt+" : "") + name);
  }
  return out;
}

// Runs the program on a server whose screen is one xev window, shows the
// session at 100 % and clicks into it, so that what is typed next goes to
// the session and from there to xev.
class SessionKeysTest : public SessionPeerTest {
 protected:
  void SetUp() override {
    SessionPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string xev = wztest::findProgram("xev"), stdbuf = wztest::findProgram("stdbuf");
    if (xev.empty() || stdbuf.empty()) GTEST_SKIP() << "xev (x11-utils) is not installed";
    wztest::XvncPeer::Options options;
    options.width = 640;
    options.height = 400;
    ASSERT_TRUE(m_vnc.start(options)) << m_vnc.log();
    m_serverWidth = 640;
    m_events = m_home.at("xev.txt");
    ASSERT_TRUE(m_vnc.startClient({stdbuf, "-oL", xev, "-geometry", "640x400+0+0", "-event",
                                   "keyboard", "-event", "structure"},
                                  m_events));
    ASSERT_TRUE(wztest::waitUntil([&] { return events().find("MapNotify") != std::string::npos; },
                                  20, 0.05));
    ASSERT_TRUE(m_vncX.open(m_vnc.display()));
    if (!layout().empty()) {
      const std::string setxkbmap = wztest::findProgram("setxkbmap");
      if (setxkbmap.empty()) GTEST_SKIP() << "setxkbmap (x11-xkb-utils) is not installed";
      ASSERT_EQ(std::system((setxkbmap + " -display " + m_server.display() + " " + layout()).c_str()),
                0);
    }
    ASSERT_TRUE(bindSpareKeys({kKeysymEacute, kKeysymCyrillicZhe}));
    editSettings();
    if (HasFatalFailure()) return;
    m_pid = start({"vnc://127.0.0.1:" + std::to_string(m_vnc.port())}, "session.out");
    std::vector<unsigned long> windows;
    ASSERT_TRUE(wztest::waitUntil([&] { return !(windows = sessionWindows()).empty(); }, 30, 0.1))
        << log();
    m_window = windows.front();
    ASSERT_TRUE(showsServerExactly(m_window, m_vncX, "keys", true)) << log();
    Geometry g;
    ASSERT_TRUE(geometry(m_window, g));
    ASSERT_TRUE(input().moveTo(std::to_string(m_window), 300, g.height - 200));
    ASSERT_TRUE(input().click(1));
    // A symbol the server's keyboard lacks gets a spare key code there on
    // first use, and xev may look it up before the new mapping: each is
    // typed until it arrives, so that those that count find theirs.
    const std::pair<const char*, const char*> symbols[] = {{"\xC3\xA9", "eacute"},
                                                           {"\xD0\xB6", "Cyrillic_zhe"}};
    for (const auto& symbol : symbols) {
      const std::string text = symbol.first, name = symbol.second;
      const auto arrived = [&] {
        const std::vector<std::string> keys = xevKeys(events());
        return std::find(keys.begin(), keys.end(), name) != keys.end();
      };
      ASSERT_TRUE(wztest::waitUntil(
          [&] {
            return input().run({"type", "--delay", "50", text}) &&
                   wztest::waitUntil(arrived, 2, 0.05);
          },
          20, 0.01))
          << events();
    }
    m_warmedUp = events().size();
  }

  // What a test changes in the settings before the program starts.
  virtual void editSettings() {}
  // The keyboard layout of the X server the program shows on; empty: the
  // server's own (us).
  virtual std::string layout() const { return ""; }

  std::string events() const { return readFile(m_events); }

  // Gives each symbol a key code of its own on the X server the program
  // shows on, as a keyboard layout that has them does. xdotool would
  // otherwise lend a spare key code to each key only while it presses and
  // releases it, and take it back before a client has read the key.
  bool bindSpareKeys(std::vector<KeySym> symbols) {
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(m_x, &first, &last);
    KeySym* map = XGetKeyboardMapping(m_x, static_cast<KeyCode>(first), last - first + 1, &perKey);
    if (!map) return false;
    // From the top: xdotool lends the lowest spare one.
    for (int code = last; code > first && !symbols.empty(); --code) {
      const KeySym* syms = map + (code - first) * perKey;
      if (std::any_of(syms, syms + perKey, [](KeySym s) { return s != 0; })) continue;
      KeySym symbol = symbols.back();
      symbols.pop_back();
      XChangeKeyboardMapping(m_x, code, 1, &symbol, 1);
    }
    XFree(map);
    XSync(m_x, False);
    return symbols.empty();
  }

  // The keys xev saw since the warm-up, once there are count of them (or
  // the time ran out).
  std::vector<std::string> typed(size_t count) {
    std::vector<std::string> keys;
    wztest::waitUntil(
        [&] {
          keys = xevKeys(events().substr(m_warmedUp));
          return keys.size() >= count;
        },
        20, 0.05);
    return keys;
  }

  wztest::XvncPeer m_vnc;
  wztest::XDisplayClient m_vncX;
  std::string m_events;
  size_t m_warmedUp = 0;
  unsigned long m_window = 0;
  pid_t m_pid = -1;
};

// Letters, shifted or not, and editing keys arrive as the same key
// symbols; closing the window then ends the program.
TEST_F(SessionKeysTest, TypedLettersAndEditingKeysArriveOnTheServer) {
  ASSERT_TRUE(input().key("H"));
  ASSERT_TRUE(input().run({"type", "--delay", "50", "xy"}));
  ASSERT_TRUE(input().key("Return"));
  ASSERT_TRUE(input().key("BackSpace"));
  const std::vector<std::string> expected = {"H", "x", "y", "Return", "BackSpace"};
  EXPECT_EQ(typed(expected.size()), expected) << events().substr(m_warmedUp);

  askToClose(m_window);
  Exit exit = waitForExit(m_pid);
  ASSERT_TRUE(exit.ended) << log();
  EXPECT_TRUE(exit.clean()) << exit.text() << "\n" << readFile(m_home.at("session.out"));
}

// A Control chord goes to the session through the application's key
// filter, which sees the window's keys before its widgets.
TEST_F(SessionKeysTest, ControlChordsArriveOnTheServer) {
  ASSERT_TRUE(input().key("ctrl+c"));
  const std::vector<std::string> expected = {"Ctrl+c"};
  EXPECT_EQ(typed(expected.size()), expected) << events().substr(m_warmedUp);
}

// The "Other - VNC" keyboard profile edited in the preferences window with
// the pointer (left Control sent as Alt) and saved; the program started
// afterwards applies it to its VNC session.
class EditedProfileKeysTest : public SessionKeysTest {
 protected:
  void editSettings() override {
    setenv("DISPLAY", m_server.display().c_str(), 1);
    // The test's own log file stays in the throw-away home.
    setenv("XDG_STATE_HOME", (m_home.path() + "/test-state").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // The preferences window holds no GL view: cairo draws its controls
    // without GTK's GL renderer building its shaders under the sanitizers,
    // which took half of this test's time.
    setenv("GSK_RENDERER", "cairo", 1);
    wztest::keepGLDriverLoaded();
    ASSERT_TRUE(gtk_init_check()) << "GTK cannot open " << m_server.display();
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults,
                                      (m_home.path() + "/config/wendrow-client").c_str());
    ZSmartPtr<ZAppSettingsApple> settings(new ZAppSettingsApple(defaults));
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(settings));
    ZSmartPtr<HVAppSettingsWindowController> window(
        new HVAppSettingsWindowController(settings, mapper, nullptr, nullptr));
    window->showWithKeyMapperProfile(nullptr);
    ASSERT_TRUE(gtkwindowtest::shown(window->window()));
    ASSERT_TRUE(gtkwindowtest::clickWidget(window->control("PaneKeyboard")));
    ASSERT_TRUE(gtkwindowtest::spinUntil(
        [&] { return window->currentPane() == HVAppSettingsWindowController::kKeyboard; }));
    HVAppSettingsKeyboardPaneController* pane = window->keyboardPane();
    // The profile pop-up, opened with a click; its last item with the keys.
    GtkWidget* profiles = gtkwindowtest::find(pane->view(), "profile-selector");
    ASSERT_TRUE(gtkwindowtest::openDropDown(profiles));
    ASSERT_TRUE(input().run({"key", "--delay", "60", "Down", "Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(gtkwindowtest::spinUntil(
        [&] { return pane->keyboardProfile() && pane->keyboardProfile()->stdString() == "other"; }));
    ASSERT_TRUE(gtkwindowtest::clickWidget(gtkwindowtest::find(pane->view(), "modifier-mappings")));
    ASSERT_TRUE(gtkwindowtest::spinUntil([&] {
      return pane->modMapEditor() && gtkwindowtest::shown(pane->modMapEditor()->window());
    }));
    HVModMapEditor* editor = pane->modMapEditor();
    // Left Control's pop-up: Cmd, Alt, Ctrl ...; Alt is the second item.
    ASSERT_TRUE(gtkwindowtest::openDropDown(editor->selector(HVModMapEditor::kLeftCtrl)));
    ASSERT_TRUE(input().run({"key", "--delay", "60", "Home", "Down", "Return"}));
    ASSERT_TRUE(gtkwindowtest::spinUntil(
        [&] { return editor->selectedName(HVModMapEditor::kLeftCtrl) == "modifier_alt"; }));
    ASSERT_TRUE(gtkwindowtest::clickWidget(gtkwindowtest::find(GTK_WIDGET(editor->window()), "ok-button")));
    ASSERT_TRUE(gtkwindowtest::spinUntil([&] { return !pane->modMapEditor(); }));
    window->cleanup();
    gtk_window_destroy(window->window());
    gtkwindowtest::spin();
  }
};

TEST_F(EditedProfileKeysTest, ASavedProfileChangesTheKeysTheServerGets) {
  ASSERT_TRUE(input().key("ctrl+c"));
  const std::vector<std::string> expected = {"Alt+c"};
  EXPECT_EQ(typed(expected.size()), expected) << events().substr(m_warmedUp);
}

// Shift+Tab (its Tab reaches the server with Shift held, which the
// server's keyboard makes ISO_Left_Tab), and letters the server's keyboard
// lacks, which it maps to a spare key code of its own.
TEST_F(SessionKeysTest, ShiftTabAndTextOutsideTheKeymapArriveOnTheServer) {
  ASSERT_TRUE(input().key("shift+Tab"));
  ASSERT_TRUE(input().run({"type", "--delay", "50", "\xC3\xA9\xD0\xB6"}));
  const std::vector<std::string> expected = {"ISO_Left_Tab", "eacute", "Cyrillic_zhe"};
  EXPECT_EQ(typed(expected.size()), expected) << events().substr(m_warmedUp);
}

// A layout and what keys typed on it (xdotool's names, each pressed on
// its own) arrive as on the server, by xev's key symbol names.
struct LayoutCase {
  const char* name;
  const char* layout;
  std::vector<std::string> keys;
  std::vector<std::string> expected;
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

// The smart mode types what the person types, whatever the local layout:
// Shift and AltGr of that layout, its dead keys, its own letters.
class SmartLayoutKeysTest : public SessionKeysTest,
                            public ::testing::WithParamInterface<LayoutCase> {
 protected:
  std::string layout() const override { return GetParam().layout; }

  // Types the case's keys and checks what the server got.
  void typeTheKeys() {
    std::vector<std::string> arguments = {"key", "--delay", "60"};
    for (const std::string& key : GetParam().keys) arguments.push_back(key);
    ASSERT_TRUE(input().run(arguments));
    const std::vector<std::string>& expected = GetParam().expected;
    EXPECT_EQ(typed(expected.size()), expected) << events().substr(m_warmedUp);
  }
};

TEST_P(SmartLayoutKeysTest, KeysTypeWhatTheLocalLayoutMakes) { typeTheKeys(); }

INSTANTIATE_TEST_SUITE_P(
    Layouts, SmartLayoutKeysTest,
    ::testing::Values(
        LayoutCase{"us",
                   "us",
                   {"shift+7", "slash", "shift+a", "ctrl+shift+t"},
                   {"ampersand", "slash", "A", "Ctrl+T"}},
        // Shift+7 is a slash, AltGr+E the euro sign, AltGr+Q an at sign.
        LayoutCase{"de",
                   "de",
                   {"shift+7", "ISO_Level3_Shift+e", "ISO_Level3_Shift+q", "shift+adiaeresis"},
                   {"slash", "EuroSign", "at", "Adiaeresis"}},
        // Digits are shifted, é has its own key, a dead circumflex then e
        // makes ê.
        LayoutCase{"fr",
                   "fr",
                   {"shift+ampersand", "eacute", "dead_circumflex", "e", "ISO_Level3_Shift+e"},
                   {"1", "eacute", "ecircumflex", "EuroSign"}},
        // Shift+7 is a question mark, Shift+3 the numero sign.
        LayoutCase{"ru",
                   "ru",
                   {"Cyrillic_zhe", "shift+Cyrillic_zhe", "shift+7", "shift+3"},
                   {"Cyrillic_zhe", "Cyrillic_ZHE", "question", "numerosign"}},
        // Russian with English as the second layout: Control and the key
        // of C is Control+C, as the desktop's shortcuts take it.
        LayoutCase{"ru_us", "ru,us", {"ctrl+Cyrillic_es"}, {"Ctrl+c"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The raw mode sends each key as the symbol it types, Shift and AltGr
// applied: the server's own modifiers are pressed or let go to reach it.
class RawLayoutKeysTest : public SmartLayoutKeysTest {
 protected:
  void editSettings() override {
    ZSmartPtr<ZUserDefaults> defaults;
    ZUserDefaults::defaultsWithFolder(defaults,
                                      (m_home.path() + "/config/wendrow-client").c_str());
    ZSmartPtr<ZAppSettingsApple> settings(new ZAppSettingsApple(defaults));
    ZSmartPtr<HVKeyMapper> mapper(new HVKeyMapper(settings));
    ZSmartPtr<ZString> profile;
    ZString::stringWithUTF8String(profile, "other");
    mapper->setMode(profile, 1, true);
  }
};

TEST_P(RawLayoutKeysTest, KeysTypeWhatTheLocalLayoutMakes) { typeTheKeys(); }

INSTANTIATE_TEST_SUITE_P(
    Layouts, RawLayoutKeysTest,
    ::testing::Values(
        LayoutCase{"us", "us", {"shift+a", "shift+7"}, {"A", "ampersand"}},
        LayoutCase{"de",
                   "de",
                   {"shift+a", "shift+7", "ISO_Level3_Shift+e"},
                   {"A", "slash", "EuroSign"}},
        LayoutCase{"fr", "fr", {"shift+ampersand", "eacute"}, {"1", "eacute"}},
        LayoutCase{"ru",
                   "ru",
                   {"shift+Cyrillic_zhe", "shift+7"},
                   {"Cyrillic_ZHE", "question"}},
        LayoutCase{"ru_us", "ru,us", {"ctrl+Cyrillic_es", "ctrl+shift+Cyrillic_es"},
                   {"Ctrl+c", "Ctrl+C"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A character no key of the local layout has, on a spare key code lent
// for it (as a tool that types text does), reaches the server as itself.
TEST_F(SessionKeysTest, ACharacterWithoutALegacyKeySymbolArrivesOnTheServer) {
  constexpr KeySym kKeysymHan = 0x1004E2D;
  ASSERT_TRUE(bindSpareKeys({kKeysymHan}));
  // Xvnc lends the symbol a spare key code of its own on first use; xev
  // may read that key before the new mapping, so it is typed until it
  // arrives as itself.
  ASSERT_TRUE(wztest::waitUntil(
      [&] {
        if (!input().key("U4E2D")) return false;
        return wztest::waitUntil(
            [&] {
              const std::vector<std::string> keys = xevKeys(events().substr(m_warmedUp));
              return std::find(keys.begin(), keys.end(), "U4E2D") != keys.end();
            },
            2, 0.05);
      },
      20, 0.01))
      << events().substr(m_warmedUp) << log();
}

}  // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// fontconfig's caches, which GTK fills in the preferences test, live until
// exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif
#endif
