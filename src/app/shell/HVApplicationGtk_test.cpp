// The application object on a real GTK window under Xvfb, with keys typed
// through xdotool: its capture-phase controller sees every key before the
// focused text field and keeps from it what goes to the session; Caps Lock
// is read from the keyboard; the keyboard lock takes the system shortcuts
// away from the window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/dispatch/DispatchTesting_test.h"
#include "app/dispatch/HVConnection.h"
#include "app/shell/HVApplication.h"
#include "settings/HVSettingsKeys.h"
#include "support/GtkWindowTesting.h"

namespace {

using namespace dispatchtest;

using gtkwindowtest::spin;
using gtkwindowtest::spinUntil;

ZSmartPtr<RFBServerSettings> computer() {
  ZSmartPtr<RFBServerSettings> out;
  RFBServerSettings::createForConnectionType(out, hvKey("connectionTypeVNC"), str("pc"),
                                             str("10.0.0.1"), nullptr);
  out->setServerUid(str("u1"));
  return out;
}

class HVApplicationGtkTest : public ::testing::Test {
 public:
  // Without a window manager no window is ever focused for GTK, and GTK
  // takes no shortcuts away from an unfocused window. The server is told
  // here, before GTK looks, that a manager reports focus in the window
  // state; the tests then set that state themselves.
  static void announceFocusHints(const std::string& display) {
    s_hints = XOpenDisplay(display.c_str());
    if (!s_hints) return;
    const Window root = DefaultRootWindow(s_hints);
    const Window check = XCreateSimpleWindow(s_hints, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom(s_hints, "_NET_SUPPORTING_WM_CHECK", False);
    for (Window w : {root, check})
      XChangeProperty(s_hints, w, checkAtom, XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check), 1);
    const Atom supported[] = {XInternAtom(s_hints, "_NET_WM_STATE", False),
                              XInternAtom(s_hints, "_NET_WM_STATE_FOCUSED", False)};
    XChangeProperty(s_hints, root, XInternAtom(s_hints, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(supported), 2);
    XSync(s_hints, False);
  }
  // Marks the test window focused or not, as a window manager would.
  static void setFocusedState(unsigned long xid, bool focused) {
    const Atom state = XInternAtom(s_hints, "_NET_WM_STATE", False);
    const Atom focusedAtom = XInternAtom(s_hints, "_NET_WM_STATE_FOCUSED", False);
    XChangeProperty(s_hints, xid, state, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&focusedAtom), focused ? 1 : 0);
    XSync(s_hints, False);
  }

 protected:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.beforeToolkit = announceFocusHints}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    m_input = std::make_unique<wztest::XdotoolInput>(gtkwindowtest::display());

    f.dispatcher->connectToServer(computer(), false, false, false);
    f.dispatcher->connectionFinishedInit(session());
    f.dispatcher->connectionFocused(session());
    m_application = new HVApplication;
    m_application->setDispatcher(f.dispatcher);

    m_window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(m_window, 240, 80);
    m_entry = gtk_entry_new();
    gtk_window_set_child(m_window, m_entry);
    m_application->attachToWindow(m_window);
    gtk_window_present(m_window);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(m_entry); }));
    m_xid = gtkwindowtest::xid(m_window);
    ASSERT_TRUE(m_input->focus(m_xid));
    gtk_widget_grab_focus(m_entry);
    // The entry's text part takes the focus.
    ASSERT_TRUE(spinUntil([&] {
      GtkWidget* focus = gtk_window_get_focus(m_window);
      return focus && gtk_widget_is_ancestor(focus, m_entry);
    }));
    f.journal.clear();
  }
  void TearDown() override {
    if (m_window) gtk_window_destroy(m_window);
    spin();
  }

  FakeController* session() {
    auto* record = zCast<HVConnection>(f.dispatcher->connections()->objectAtIndexUnretained(0));
    return static_cast<FakeController*>(record->serverConnection());
  }
  std::string entryText() const { return gtk_editable_get_text(GTK_EDITABLE(m_entry)); }
  bool journalHas(const std::string& entry) {
    return std::find(f.journal.begin(), f.journal.end(), entry) != f.journal.end();
  }
  // Types a marker the filter leaves local and waits until the field
  // holds one more of it: everything typed before has been through the
  // filter then.
  ::testing::AssertionResult settle() {
    const auto markers = [&] {
      const std::string text = entryText();
      return std::count(text.begin(), text.end(), '.');
    };
    const auto before = markers();
    if (!m_input->key("period")) return ::testing::AssertionFailure() << "xdotool failed";
    if (!spinUntil([&] { return markers() == before + 1; }))
      return ::testing::AssertionFailure() << "the field shows \"" << entryText() << "\"";
    return ::testing::AssertionSuccess();
  }

  static Display* s_hints;
  std::unique_ptr<wztest::XdotoolInput> m_input;
  DispatcherFixture f;
  ZSmartPtr<HVApplication> m_application;
  GtkWindow* m_window = nullptr;
  GtkWidget* m_entry = nullptr;
  std::string m_xid;
};

Display* HVApplicationGtkTest::s_hints = nullptr;

TEST_F(HVApplicationGtkTest, KeysForTheSessionNeverReachTheFocusedField) {
  // Smart mode: plain letters are the field's, Control chords and direct
  // keys the session's.
  ASSERT_TRUE(m_input->key("a"));
  ASSERT_TRUE(spinUntil([&] { return entryText() == "a"; })) << entryText();
  ASSERT_TRUE(m_input->key("ctrl+x"));
  ASSERT_TRUE(m_input->key("F5"));
  ASSERT_TRUE(m_input->key("shift+b"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(entryText(), "aB.");
  // xdotool lets Control go before the key: the key's up follows its down
  // to the session all the same.
  const Journal smart = {
      "c1: modifier modifier_ctrl down",
      "c1: mapped? 0x0078",
      "c1: key 0x0078 down",
      "c1: modifier modifier_ctrl up",
      "c1: key 0x0078 up",
      "c1: key 0xffc2 down",
      "c1: key 0xffc2 up",
      "c1: modifier modifier_shift down",
      // The chord is looked up by the key's own symbol, not the shifted one.
      "c1: mapped? 0x0062",
      "c1: modifier modifier_shift up",
  };
  EXPECT_EQ(f.journal, smart);

  // Raw mode: every key is the session's.
  session()->mode = 1;
  f.journal.clear();
  ASSERT_TRUE(m_input->key("c"));
  ASSERT_TRUE(spinUntil([&] { return journalHas("c1: key 0x0063 up"); }));
  session()->mode = 0;
  ASSERT_TRUE(settle()) << ::testing::PrintToString(f.journal);
  EXPECT_EQ(entryText(), "aB..");
  EXPECT_EQ(f.journal, (Journal{"c1: key 0x0063 down", "c1: key 0x0063 up"}));
}

// The window's own shortcuts, whichever phase they run in, never see a key
// the session takes; they still work for keys left local.
TEST_F(HVApplicationGtkTest, WindowShortcutsNeverSeeKeysForTheSession) {
  struct Shortcut {
    GtkPropagationPhase phase;
    const char* trigger;
    int fired = 0;
  } shortcuts[] = {{GTK_PHASE_CAPTURE, "<Control>x"}, {GTK_PHASE_BUBBLE, "<Control>j"}};
  // A second window, its shortcuts in place before the filter comes.
  gtk_window_destroy(m_window);
  m_window = GTK_WINDOW(gtk_window_new());
  m_entry = gtk_entry_new();
  gtk_window_set_child(m_window, m_entry);
  for (Shortcut& s : shortcuts) {
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(controller, s.phase);
    GtkShortcutAction* action = gtk_callback_action_new(
        [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
          ++static_cast<Shortcut*>(data)->fired;
          return TRUE;
        },
        &s, nullptr);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(s.trigger), action));
    gtk_widget_add_controller(GTK_WIDGET(m_window), controller);
  }
  m_application->attachToWindow(m_window);
  gtk_window_present(m_window);
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(m_entry); }));
  m_xid = gtkwindowtest::xid(m_window);
  ASSERT_TRUE(m_input->focus(m_xid));
  gtk_widget_grab_focus(m_entry);

  session()->mode = 1;
  ASSERT_TRUE(m_input->key("ctrl+x"));
  ASSERT_TRUE(m_input->key("ctrl+j"));
  ASSERT_TRUE(spinUntil([&] { return journalHas("c1: key 0x006a up"); }));
  EXPECT_EQ(shortcuts[0].fired, 0);
  EXPECT_EQ(shortcuts[1].fired, 0);
  // Without a focused session the keys are the window's.
  f.dispatcher->connectionUnfocused(session());
  ASSERT_TRUE(m_input->key("ctrl+x"));
  ASSERT_TRUE(m_input->key("ctrl+j"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(shortcuts[0].fired, 1);
  EXPECT_EQ(shortcuts[1].fired, 1);
}

// Every window counts as one remote-application window that journals the
// mouse events it is asked about.
class JournalingWindows : public ZObject, public MHVMultiWindowLocator, public MHVMultiWindowMouse {
  Z_DECLARE_CLASS_WITH_INTERFACES(JournalingWindows, ZObject, MHVMultiWindowLocator,
                                  MHVMultiWindowMouse)

 public:
  void windowWithNumber(ZSmartPtr<MHVMultiWindowMouse>& out, int64_t) override { out = this; }
  void windowUnderPointer(ZSmartPtr<MHVMultiWindowMouse>& out) override { out = this; }
  bool clickedOverWindow() override { return true; }
  int64_t handleMouseEvent(int32_t type) override {
    types.push_back(type);
    return 1;
  }
  std::vector<int32_t> types;
};
inline const char JournalingWindows::kClassName[] = "JournalingWindows";

TEST_F(HVApplicationGtkTest, MouseButtonsAreRoutedByKind) {
  ZSmartPtr<JournalingWindows> windows(new JournalingWindows);
  m_application->setWindowLocator(windows);
  // A plain area: a text field would open its menu on the right button.
  gtk_window_set_child(m_window, gtk_drawing_area_new());
  m_entry = nullptr;
  const int width = gtk_widget_get_width(GTK_WIDGET(m_window));
  ASSERT_TRUE(m_input->moveTo(m_xid, width / 2, 10));
  ASSERT_TRUE(m_input->moveTo(m_xid, width / 2 + 5, 12));
  const auto shown = [&] { return ::testing::PrintToString(windows->types); };
  ASSERT_TRUE(m_input->click(1));
  ASSERT_TRUE(m_input->click(2));
  ASSERT_TRUE(spinUntil([&] { return windows->types.size() >= 4; })) << shown();
  // Moves without a button and the entering of the window route nothing.
  EXPECT_EQ(windows->types, (std::vector<int32_t>{kHVEventLeftMouseDown, kHVEventLeftMouseUp,
                                                  kHVEventOtherMouseDown, kHVEventOtherMouseUp}));
  windows->types.clear();
  ASSERT_TRUE(m_input->drag(m_xid, width / 2, 10, width / 2 + 30, 20));
  ASSERT_TRUE(spinUntil([&] {
    return !windows->types.empty() && windows->types.back() == kHVEventLeftMouseUp;
  })) << shown();
  EXPECT_EQ(windows->types.front(), kHVEventLeftMouseDown);
  EXPECT_NE(std::find(windows->types.begin(), windows->types.end(), kHVEventLeftMouseDragged),
            windows->types.end())
      << shown();
  windows->types.clear();
  ASSERT_TRUE(m_input->click(3));
  ASSERT_TRUE(spinUntil([&] { return windows->types.size() >= 2; })) << shown();
  EXPECT_EQ(windows->types, (std::vector<int32_t>{kHVEventRightMouseDown, kHVEventRightMouseUp}));
  m_application->setWindowLocator(nullptr);
}

TEST_F(HVApplicationGtkTest, CapsLockIsReadFromTheKeyboard) {
  ASSERT_TRUE(m_input->key("Caps_Lock"));
  ASSERT_TRUE(m_input->key("a"));
  ASSERT_TRUE(spinUntil([&] { return entryText() == "A"; })) << entryText();
  EXPECT_EQ(f.journal, (Journal{"c1: caps 010"}));
  ASSERT_TRUE(m_input->key("Caps_Lock"));
  ASSERT_TRUE(m_input->key("a"));
  ASSERT_TRUE(spinUntil([&] { return entryText() == "Aa"; })) << entryText();
  EXPECT_EQ(f.journal, (Journal{"c1: caps 010", "c1: caps 000"}));
}

TEST_F(HVApplicationGtkTest, KeyboardLockInhibitsTheWindowsSystemShortcuts) {
  ASSERT_TRUE(s_hints);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
  const unsigned long xid = gdk_x11_surface_get_xid(surface);
  const auto inhibited = [surface] {
    gboolean value = FALSE;
    g_object_get(surface, "shortcuts-inhibited", &value, nullptr);
    return value != FALSE;
  };
  const auto focused = [surface] {
    return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_FOCUSED) != 0;
  };
  setFocusedState(xid, true);
  ASSERT_TRUE(spinUntil(focused));
  EXPECT_FALSE(inhibited());
  m_application->setKeyboardLockActive(true);
  EXPECT_TRUE(spinUntil(inhibited));
  // Keys still come through while the keyboard is held.
  ASSERT_TRUE(m_input->key("a"));
  ASSERT_TRUE(spinUntil([&] { return entryText() == "a"; })) << entryText();
  m_application->setKeyboardLockActive(false);
  EXPECT_TRUE(spinUntil([&] { return !inhibited(); }));

  // Switched on while the window is in the background, the lock takes hold
  // when the window comes forward.
  setFocusedState(xid, false);
  ASSERT_TRUE(spinUntil([&] { return !focused(); }));
  m_application->setKeyboardLockActive(true);
  setFocusedState(xid, true);
  EXPECT_TRUE(spinUntil(inhibited));
  m_application->setKeyboardLockActive(false);
  EXPECT_TRUE(spinUntil([&] { return !inhibited(); }));
  setFocusedState(xid, false);
}

TEST_F(HVApplicationGtkTest, WindowsAndFilterMayGoInEitherOrder) {
  // A filter that goes before its window lets the window's keys through.
  ZSmartPtr<HVApplication> second(new HVApplication);
  second->setDispatcher(f.dispatcher);
  second->attachToWindow(m_window);
  second->attachToWindow(m_window);
  ASSERT_EQ(second->attachedWindows().size(), 1u);
  second = nullptr;
  session()->mode = 1;
  ASSERT_TRUE(m_input->key("d"));
  ASSERT_TRUE(spinUntil([&] { return journalHas("c1: key 0x0064 up"); }));
  EXPECT_EQ(f.journal, (Journal{"c1: key 0x0064 down", "c1: key 0x0064 up"}));
  // A window that goes leaves the filter's list.
  ASSERT_EQ(m_application->attachedWindows().size(), 1u);
  gtk_window_destroy(m_window);
  m_window = nullptr;
  spin();
  EXPECT_TRUE(m_application->attachedWindows().empty());
}

}  // namespace
