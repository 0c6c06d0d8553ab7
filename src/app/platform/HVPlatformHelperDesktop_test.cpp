// The platform helper's windows and desktop services, for real: under a
// private X server (alerts, the about panel, screen sizes, the clipboard)
// and with a stand-in file manager on a private session bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZLogger.h"
#include "foundation/ZString.h"
#include "foundation/ZSystemDirectoriesApple.h"
#include "foundation/ZURL.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "foundation/services/ZAppSettingsApple.h"
#include "foundation/services/ZUserDefaults.h"
#include "support/GtkWindowTesting.h"
#include "support/ScopedEnvironment.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

namespace {

// Wraps a C string for the helper's methods. The alert test keeps its null titles away from here,
// so that null reaches the helper as null.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

using gtkwindowtest::spinUntil;

// The visible toplevel of that type, or null.
GtkWindow* shownWindow(GType type) {
  // The list belongs to GTK and is not released here, unlike the items taken from it.
  GListModel* toplevels = gtk_window_get_toplevels();
  GtkWindow* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !found; ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    // Derived types match too, so GTK_TYPE_WINDOW finds any mapped window. A window that exists
    // but is not mapped yet is passed over, which lets callers poll until it appears.
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_mapped(GTK_WIDGET(window)))
      found = window;
    // g_list_model_get_item adds a reference. After it is dropped the result is only borrowed and
    // stays valid until the window is destroyed.
    g_object_unref(window);
  }
  return found;
}

// The window as the toolkit draws it, decorations included, saved as
// <name>.png; the count of pixels that are not fully transparent, or -1.
int64_t snapshotWindow(GtkWindow* window, const std::string& name) {
  GtkWidget* widget = GTK_WIDGET(window);
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  // A window that has not been laid out has no size, and there would be nothing to render.
  if (width <= 0 || height <= 0) return -1;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  // A widget that draws nothing yields no node at all.
  if (!node) return -1;
  // The renderer belongs to the window and exists only while that is realized, so it is borrowed
  // and not released.
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  gdk_texture_save_to_png(texture, gtkwindowtest::picturePath(name).c_str());
  // Four bytes a pixel; widening the first factor makes the whole product size_t rather than int.
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  gdk_texture_download(texture, pixels.data(), size_t(width) * 4);
  g_object_unref(texture);
  // Alpha is the fourth byte of a pixel in the downloaded layout on a little-endian machine, so a
  // picture of two pixels is tested at bytes 3 and 7.
  int64_t drawn = 0;
  for (size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i]) ++drawn;
  return drawn;
}

// The file manager's D-Bus interface, answered on a thread of its own:
// records each call, or refuses it.
class FakeFileManager {
 public:
  // The thread starts in the body, not in the initialiser list, because the fields declared after
  // m_thread must exist before run touches them. The wait is bounded, so callers check ready()
  // afterwards.
  explicit FakeFileManager(const std::string& address) : m_address(address) {
    m_thread = std::thread([this] { run(); });
    wztest::waitUntil([this] { return m_ready.load(); }, 10);
  }
  ~FakeFileManager() {
    // The flag is set before the wakeup, so the loop that blocks in g_main_context_iteration sees
    // it as soon as it returns. The join then keeps the fields alive until run has ended.
    m_stop = true;
    if (m_context) g_main_context_wakeup(m_context);
    m_thread.join();
  }

  bool ready() const { return m_ready; }
  // Applies to calls that arrive from now on; a refused call is not recorded.
  void refuse(bool refuse) { m_refuse = refuse; }
  // Returns a copy made under the lock, as the service thread may append at any time.
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  void run() {
    m_context = g_main_context_new();
    // Objects registered on this thread get their calls through its default context. They are thus
    // answered here even while the main thread sits inside the helper, waiting for the reply.
    g_main_context_push_thread_default(m_context);
    // A connection of its own, separate from the shared session bus connection the helper's side
    // may use. The message bus flag is needed for the greeting that gives it a name on the bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        m_address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'>"
          "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
          "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
          "</interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char* method,
              GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            // The handler is a plain function pointer and cannot capture, so the object arrives as
            // the user data given at registration.
            auto* self = static_cast<FakeFileManager*>(data);
            if (self->m_refuse) {
              g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "no");
              return;
            }
            // Only the list of URIs is looked at; the second argument, a string, is ignored.
            GVariant* uris = g_variant_get_child_value(parameters, 0);
            std::string call = method;
            for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
              const char* uri = nullptr;
              // The "&s" format lends the string without copying, so it must be used before uris
              // is released.
              g_variant_get_child(uris, i, "&s", &uri);
              call += std::string(" ") + uri;
            }
            g_variant_unref(uris);
            {
              std::lock_guard<std::mutex> lock(self->m_mutex);
              // Recorded before the reply goes out, so a caller that has its answer is sure to
              // find the call in calls().
              self->m_calls.push_back(call);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      // The object is registered before the name is requested, so nobody can reach the name and
      // find no object behind it.
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      // No reply, through an error or after five seconds, leaves m_ready false, and the
      // constructor's wait then runs to its limit.
      if (reply) {
        g_variant_unref(reply);
        m_ready = true;
      }
      while (!m_stop) g_main_context_iteration(m_context, TRUE);
      g_dbus_node_info_unref(node);
      // Closing the connection makes the bus give up the name, which lets the next test's instance
      // claim it.
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    // Must happen on the thread that pushed the context, and before the last reference goes.
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }

  std::string m_address;
  std::thread m_thread;
  // Created and released by run; the destructor uses it only to wake the loop.
  GMainContext* m_context = nullptr;
  std::atomic<bool> m_ready{false};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_refuse{false};
  // Guards m_calls, the one field shared between the threads that is neither atomic nor set up by
  // run.
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// The display and the bus are shared by the tests, while the home folder, logger and helper are
// made afresh for each one.
class PlatformDesktopTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    // The process id stays -1 when no bus was started.
    if (s_bus > 0) wztest::stopWatched(s_bus);
    delete s_environment;
    s_environment = nullptr;
  }

  // A private session bus for the whole process, started before GTK: GIO
  // keeps the first session bus it connects to.
  static void startBus(const std::string&) {
    // Without the daemon the address stays empty: the file manager tests then skip, and the others
    // run as usual.
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) return;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the daemon; the copy that becomes its standard
    // output does not carry the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    char path[] = "/usr/bin/dbus-daemon";
    // Staying in the foreground keeps s_bus the id of the daemon itself. The address is printed to
    // descriptor 1, which is the pipe. These are arrays because argv takes pointers to non-const
    // char.
    char session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
    char* argv[] = {path, session, nofork, print, nullptr};
    int spawned = wztest::spawnWatched(&s_bus, path, &actions, argv);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must be closed before reading: with it open, a daemon that died early
    // would never produce an end of file and the read loop would hang.
    close(fds[1]);
    if (spawned == 0) {
      char c;
      while (read(fds[0], &c, 1) == 1 && c != '\n') s_busAddress += c;
    }
    close(fds[0]);
    if (!s_busAddress.empty())
      s_environment =
          new wztest::ScopedEnvironment("DBUS_SESSION_BUS_ADDRESS", s_busAddress.c_str());
  }

  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false, .beforeToolkit = startBus}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
    ZSmartPtr<ZUserDefaults> defaults;
    // Settings go below the temporary home, so the tests neither read nor change those of the
    // user.
    ZUserDefaults::defaultsWithFolder(defaults, m_home.at("config").c_str());
    HVPlatformHelperMacOSX::Setup setup;
    const std::string home = m_home.path();
    // The home path is captured by copy because the lookup outlives SetUp. Names other than these
    // three answer null, like a variable that is not set.
    setup.directories = new ZSystemDirectoriesApple([home](const char* name) -> const char* {
      // Static storage keeps the returned pointer valid after the return, until the next
      // successful lookup on the same thread; a local string would leave it dangling.
      static thread_local std::string value;
      const std::string key = name;
      if (key == "HOME") value = home;
      else if (key == "XDG_STATE_HOME") value = home + "/state";
      else if (key == "XDG_DATA_HOME") value = home + "/data";
      else return nullptr;
      return value.c_str();
    });
    setup.settings = new ZAppSettingsApple(defaults);
    ZLogger::create(m_logger);
    setup.logger = m_logger;
    setup.resourcesFolder = WZ_RESOURCES_DIR;
    m_helper = new HVPlatformHelperMacOSX(setup);
  }

  void TearDown() override {
    while (GtkWindow* window = shownWindow(GTK_TYPE_WINDOW)) gtk_window_destroy(window);
    spinUntil([] { return true; }, 1);
  }

  static inline wztest::ScopedEnvironment* s_environment = nullptr;
  static inline pid_t s_bus = -1;
  static inline std::string s_busAddress;

  // Declared before the logger and the helper and so destroyed after them: the folder is still
  // there while they shut down.
  wztest::TempFolder m_home{"wz-desktop-"};
  ZSmartPtr<ZLogger> m_logger;
  ZSmartPtr<HVPlatformHelperMacOSX> m_helper;
};

TEST_F(PlatformDesktopTest, TheAboutPanelShowsTheProductItsVersionAndCopyright) {
  m_helper->showAboutPanel();
  ASSERT_TRUE(spinUntil([] { return shownWindow(GTK_TYPE_ABOUT_DIALOG) != nullptr; }));
  auto* about = GTK_ABOUT_DIALOG(shownWindow(GTK_TYPE_ABOUT_DIALOG));
  ZSmartPtr<ZString> version;
  // The expected version comes from the helper itself, so a new release needs no change here.
  m_helper->fullVersion(version);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Wendrow Client");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), version->UTF8String());
  EXPECT_NE(std::string(gtk_about_dialog_get_copyright(about)).find("Tessory"), std::string::npos);
  EXPECT_TRUE(gtk_about_dialog_get_logo(about)) << "the program's icon";

  // Drawn, not only made: most of the panel is covered.
  GtkWidget* panel = GTK_WIDGET(about);
  // A window can be mapped before it has a size, and snapshotWindow would then answer -1.
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_width(panel) > 0; }));
  const int64_t drawn = snapshotWindow(GTK_WINDOW(about), "wz-about-panel");
  EXPECT_GT(drawn, int64_t(gtk_widget_get_width(panel)) * gtk_widget_get_height(panel) / 2)
      << "see " << gtkwindowtest::picturePath("wz-about-panel");
}

// The answer is the index of the button that ended the alert; buttons
// follow one another, so a third without a second is not shown, and an
// empty title is no button.
TEST_F(PlatformDesktopTest, AlertsAnswerTheButtonIndex) {
  // The titles passed in, the response simulated, and what must follow. With no usable first or
  // second title one button remains, found under GTK_RESPONSE_OK and answering 0; closing the
  // dialog also answers 0.
  struct Case {
    const char* b1;
    const char* b2;
    const char* b3;
    int response;  // given to the dialog
    int shownButtons;
    int32_t answer;
  } cases[] = {
      {"Quit", "Cancel", "Later", 2, 3, 2},
      {"Quit", "Cancel", nullptr, 1, 2, 1},
      {"Quit", nullptr, "Later", 0, 1, 0},
      {nullptr, nullptr, "Later", GTK_RESPONSE_OK, 1, 0},
      {"Quit", "Cancel", nullptr, GTK_RESPONSE_DELETE_EVENT, 2, 0},
      {"Quit", "Cancel", "", 1, 2, 1},
      {"Close", "", "Later", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    struct Answer {
      const Case* c;
      // Stays -1 if the timer never reaches the dialog, which cannot equal an expected count.
      int buttons = -1;
      bool shot = false;
      int64_t drawn = -1;
    } answer{&c};
    // The alert runs its own loop: the answer is given from inside it.
    guint source = g_timeout_add(
        50,
        +[](gpointer data) -> gboolean {
          auto* a = static_cast<Answer*>(data);
          GtkWindow* dialog = shownWindow(GTK_TYPE_MESSAGE_DIALOG);
          // Mapped and laid out.
          if (!dialog || gtk_widget_get_width(GTK_WIDGET(dialog)) == 0) return G_SOURCE_CONTINUE;
          // Only the case with three buttons uses response 2, so a single picture is taken.
          if (!a->shot && a->c->response == 2) {
            // Taken before the response below, which may take the dialog off the screen.
            a->drawn = snapshotWindow(dialog, "wz-alert");
            a->shot = true;
          }
          GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
          (void)area;
          a->buttons = 0;
          // Counts buttons by response id: 0 to 2 for titled ones, and the OK response for the one
          // shown when no title is given.
          for (int id : {0, 1, 2, int(GTK_RESPONSE_OK)})
            if (gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), id)) ++a->buttons;
          gtk_dialog_response(GTK_DIALOG(dialog), a->c->response);
          return G_SOURCE_REMOVE;
        },
        &answer);
    // Null stays null, while an empty title becomes an empty string object, so both ways of
    // leaving out a button are tried.
    ZSmartPtr<ZString> b1 = c.b1 ? str(c.b1) : nullptr, b2 = c.b2 ? str(c.b2) : nullptr,
                       b3 = c.b3 ? str(c.b3) : nullptr;
    // Blocks in its own loop until the timer above responds to the dialog.
    int32_t result = m_helper->runAlert(str("You have several connections in progress."),
                                        str("Are you sure you want to quit Wendrow Client."), b1,
                                        b2, b3, HVPlatformHelper::kAlertWarning);
    // The timer points at a local variable, so it must not outlive this round. Removing it by its
    // data is quiet when it has already ended, whereas removing it by id would make GLib warn.
    g_source_remove_by_user_data(&answer);
    (void)source;
    EXPECT_EQ(result, c.answer);
    EXPECT_EQ(answer.buttons, c.shownButtons);
    if (answer.shot)
      EXPECT_GT(answer.drawn, 10000) << "see " << gtkwindowtest::picturePath("wz-alert");
  }
}

// Notes each answer it is given, so a test can check both how many came and what they carried.
class AlertTarget : public ZObject, public MHVAlertCompletion {
  Z_DECLARE_CLASS_WITH_INTERFACES(AlertTarget, ZObject, MHVAlertCompletion)

 public:
  void alertDidEnd(int32_t button, ZObject* context) override {
    buttons.push_back(button);
    contexts.push_back(context);
  }
  std::vector<int32_t> buttons;
  // Borrowed pointers, compared for identity only; the test holds the context itself.
  std::vector<ZObject*> contexts;
};
Z_CLASS_NAME_DEF(AlertTarget);

TEST_F(PlatformDesktopTest, ASheetAlertTellsItsTargetOnceWithTheContext) {
  ZSmartPtr<AlertTarget> target = new AlertTarget;
  ZSmartPtr<ZString> context = str("context");
  // Returns without waiting for an answer, unlike runAlert, so the test can find the dialog and
  // respond from outside.
  m_helper->beginSheetAlert(target, str("Message"), str("Details"), str("One"), str("Two"),
                            nullptr, context, 0);
  ASSERT_TRUE(spinUntil([] { return shownWindow(GTK_TYPE_MESSAGE_DIALOG) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(shownWindow(GTK_TYPE_MESSAGE_DIALOG)), 1);
  ASSERT_TRUE(spinUntil([&] { return !target->buttons.empty(); }));
  // Comparing whole vectors also catches a second notice that arrived by now. Index 1 is the
  // second button.
  EXPECT_EQ(target->buttons, std::vector<int32_t>{1});
  EXPECT_EQ(target->contexts, std::vector<ZObject*>{context.get()});
}

// Every image the session's windows ask for is installed in both forms.
TEST_F(PlatformDesktopTest, TheProgramsImagesLoadInBothForms) {
  const char* names[] = {"tooltip_bg", "combining_tooltip_bg", "shortcut_tooltip_bg",
                         "notifier_background", "notifier_clipboard_send",
                         "notifier_clipboard_get", "notifier_lock", "notifier_unlock",
                         "notifier_observe", "notifier_display_sleep", "background", "scroller",
                         "shadow", "spinner", "panel_bg", "panel_copy_to_cb_normal",
                         "panel_copy_to_cb_hovered", "panel_copy_to_cb_pushed", "RecIndicator",
                         "1x1", "AppIcon"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(int32_t(m_helper->loadImage(str(name))), 0);
    ZSmartPtr<ZBitmap> normal, hiDPI;
    // Scale 0 selects the normal form and 1 the doubled one. The setting stays on the helper, so
    // it is set before each fetch.
    m_helper->setImageScale(0);
    m_helper->image(normal, str(name));
    m_helper->setImageScale(1);
    m_helper->image(hiDPI, str(name));
    ASSERT_TRUE(normal && hiDPI);
    // The doubled form must be exactly twice as large: 16 wide goes with 32, not 31.
    EXPECT_EQ(hiDPI->size().width, 2 * normal->size().width);
    EXPECT_EQ(hiDPI->size().height, 2 * normal->size().height);
  }
}

TEST_F(PlatformDesktopTest, TheMainScreenIsTheServersScreen) {
  ZIntSize size = m_helper->mainScreenSize();
  EXPECT_EQ(size.width, 1920);
  EXPECT_EQ(size.height, 1080);
  ZIntRect area = m_helper->mainScreenWorkArea();
  // Only bounds are checked, since the work area may be smaller than the screen.
  EXPECT_GT(area.size.width, 0);
  EXPECT_LE(area.size.width, 1920);
  EXPECT_EQ(m_helper->mainScreenScale(), 1);
  EXPECT_EQ(m_helper->screenScaleAtMouse(), 1);
  EXPECT_EQ(m_helper->screenScale(), 1);
}

TEST_F(PlatformDesktopTest, TextGoesOntoTheClipboard) {
  // A null text must be tolerated; nothing is checked beyond the call coming back.
  m_helper->copyTextToPasteboard(nullptr);
  m_helper->copyTextToPasteboard(str("copied text"));
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  struct Read {
    bool done = false;
    std::string text;
  } read;
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        // Gives a string the caller must free, or null on failure, which becomes empty text so the
        // comparison fails without a crash.
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        r->text = text ? text : "";
        g_free(text);
        r->done = true;
      },
      &read);
  // The read completes through the main loop, which therefore has to run here while the result is
  // still in scope.
  ASSERT_TRUE(spinUntil([&] { return read.done; }));
  EXPECT_EQ(read.text, "copied text");
}

TEST_F(PlatformDesktopTest, RevealingAFileAsksTheFileManager) {
  if (s_busAddress.empty()) GTEST_SKIP() << "no private session bus";
  FakeFileManager manager(s_busAddress);
  ASSERT_TRUE(manager.ready());
  const std::string file = m_home.at("some file.txt");
  // The temporary stream closes at the end of the statement, so the file exists with its content
  // before it is revealed.
  std::ofstream(file) << "x";
  EXPECT_EQ(int32_t(m_helper->revealFile(str(file.c_str()), str(m_home.path().c_str()))), 0);
  ASSERT_EQ(manager.calls().size(), 1u);
  // The path travels as a URI, so the space in the name becomes %20.
  EXPECT_EQ(manager.calls()[0], "ShowItems file://" + m_home.path() + "/some%20file.txt");

  // The same request is now answered with a D-Bus error, which must reach the caller as -1.
  manager.refuse(true);
  EXPECT_EQ(int32_t(m_helper->revealFile(str(file.c_str()), str(m_home.path().c_str()))), -1);
}

TEST_F(PlatformDesktopTest, ShowingTheLogsFolderSelectsTheLogFile) {
  if (s_busAddress.empty()) GTEST_SKIP() << "no private session bus";
  FakeFileManager manager(s_busAddress);
  ASSERT_TRUE(manager.ready());
  m_helper->showLogsFolder();
  ASSERT_EQ(manager.calls().size(), 1u);
  // The folder follows from the XDG_STATE_HOME value that SetUp's lookup supplies, the home path
  // with "/state" added.
  EXPECT_EQ(manager.calls()[0],
            "ShowItems file://" + m_home.path() + "/state/wendrow-client/Wendrow%20Client.log");
}

}  // namespace
