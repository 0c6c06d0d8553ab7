// The desktop's save panel on a real X display, answered with the keyboard
// as a user would, and looked at in a screenshot.
#include "platform/appkit/panels/ZSavePanelGtk.h"

#include <cairo.h>
#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "support/TestJanitor.h"
#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

namespace {

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithStdString(out, text);
  return out;
}

// Notes the panel's answer.
class Answer : public ZObject {
  Z_DECLARE_CLASS(Answer, ZObject)

 public:
  void chosen(ZString* path) {
    answered = true;
    this->path = path ? path->UTF8String() : "(cancelled)";
  }
  bool answered = false;
  std::string path;
};
inline const char Answer::kClassName[] = "Answer";

// The picture as a PNG file, for a person to look at.
void savePicture(const wztest::XvncPicture& picture, const char* path) {
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_RGB24, static_cast<int>(picture.width), static_cast<int>(picture.height));
  cairo_surface_flush(surface);
  for (int64_t y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface) +
                                            y * cairo_image_surface_get_stride(surface));
    for (int64_t x = 0; x < picture.width; ++x) {
      const uint8_t* px = picture.pixel(x, y);
      row[x] = (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, path);
  cairo_surface_destroy(surface);
}

// The shown top-level window with that title, or null.
GtkWindow* shownWindow(const char* title) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps it
    const char* t = gtk_window_get_title(window);
    if (t && std::string(t) == title && gtk_widget_get_mapped(GTK_WIDGET(window))) return window;
  }
  return nullptr;
}

std::string xid(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  return std::to_string(gdk_x11_surface_get_xid(surface));
}

class ZSavePanelGtkTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (s_x || !wztest::XvfbServer::available()) return;
    s_x = std::make_unique<wztest::XvfbServer>();
    if (!s_x->start()) return;
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GTK_A11Y", "none", 1);
    // Drawn with cairo: the GL renderer would compile its shaders on
    // llvmpipe first.
    setenv("GSK_RENDERER", "cairo", 1);
    // GTK's own chooser on local files, with no session bus to ask for a
    // portal or a virtual file system, and the chooser's list of recent
    // files kept out of the user's home.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GIO_USE_VFS", "local", 1);
    s_home = std::make_unique<wztest::TempFolder>("wz-save-panel-home-");
    setenv("XDG_DATA_HOME", s_home->path().c_str(), 1);
    s_gtk = gtk_init_check();
  }
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(s_x && s_gtk) << "no X server or GTK: " << (s_x ? s_x->log() : "");
  }

  // A panel set up as the controller sets up its screenshot panel.
  ZSmartPtr<ZSavePanelGtk> panel(const char* title, bool sheet) {
    ZSmartPtr<ZSavePanelGtk> out = new ZSavePanelGtk;
    out->setTitle(str(title));
    out->setDirectory(str(folder.path()));
    out->setFileName(str("Office 2024-03-05 09.07.03"), str("png"));
    ZSmartPtr<ZMutableArray> descriptions, extensions, one;
    ZMutableArray::create(descriptions);
    ZMutableArray::create(extensions);
    ZMutableArray::create(one);
    descriptions->addObject(str("PNG images"));
    one->addObject(str("png"));
    extensions->addObject(one);
    out->setFileTypes(descriptions, extensions);
    ZSmartPtr<ZNumber> yes;
    ZNumber::numberWithBool(yes, sheet);
    ZSmartPtr<ZDictionary> options;
    ZDictionary::dictionaryWithObjectForKey(options, yes, str("showAsSheet"));
    out->setOptions(options);
    return out;
  }

  // Gives the window the keyboard and types the keys into it, once it
  // has taken the focus.
  static void typeKeys(GtkWindow* window, const std::string& keys) {
    wztest::XdotoolInput input(s_x->display());
    EXPECT_TRUE(input.focus(xid(window)));
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return gtk_window_is_active(window); }, 20));
    EXPECT_TRUE(input.key(keys));
  }

  // Waits for the panel's window and types the keys into it.
  GtkWindow* typeInto(const char* title, const std::string& keys) {
    GtkWindow* window = nullptr;
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow(title)); }, 20));
    if (window) typeKeys(window, keys);
    return window;
  }

  // The window as the X server shows it, after GTK has drawn it once more.
  static bool drawnPicture(GtkWindow* window, wztest::XvncPicture& picture) {
    GdkFrameClock* clock = gdk_surface_get_frame_clock(gtk_native_get_surface(GTK_NATIVE(window)));
    int painted = 0;
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer count) {
          ++*static_cast<int*>(count);
        }),
        &painted);
    gtk_widget_queue_draw(GTK_WIDGET(window));
    const bool drawn = ZMainThreadLoop::runUntil([&] { return painted > 0; }, 20);
    g_signal_handler_disconnect(clock, handler);
    return drawn && s_x->screenshot(picture, xid(window));
  }

  static inline std::unique_ptr<wztest::XvfbServer> s_x;
  static inline bool s_gtk = false;
  static inline std::unique_ptr<wztest::TempFolder> s_home;
  wztest::TempFolder folder{"wz-save-panel-"};
};

TEST_F(ZSavePanelGtkTest, SheetOffersTheNameInTheFolderAndAnswersThePath) {
  ZSmartPtr<ZSavePanelGtk> p = panel("Save screenshot", true);
  EXPECT_TRUE(p->runsAsSheet());
  ZSmartPtr<Answer> answer(new Answer);
  p->completionList().add(newSelector(answer.get(), &Answer::chosen));
  p->beginSheet();
  GtkWindow* window = nullptr;
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return (window = shownWindow("Save screenshot")); },
                                        20));
  wztest::XvncPicture picture;
  ASSERT_TRUE(drawnPicture(window, picture));
  savePicture(picture, "/tmp/wz-save-panel.png");
  EXPECT_GT(picture.width, 300);

  typeKeys(window, "Return");
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return answer->answered; }, 20));
  EXPECT_EQ(answer->path, folder.path() + "/Office 2024-03-05 09.07.03.png");
  EXPECT_EQ(p->chooser(), nullptr);
}

TEST_F(ZSavePanelGtkTest, CancelledModalPanelAnswersNothing) {
  ZSmartPtr<ZSavePanelGtk> p = panel("Save recording", false);
  EXPECT_FALSE(p->runsAsSheet());
  // The keys go in from a post, as the modal loop runs.
  ZMainThreadLoop::perform([this] { typeInto("Save recording", "Escape"); }, false,
                           ZMainThreadLoop::kCommonModes);
  ZSmartPtr<ZString> path;
  p->runModal(path);
  EXPECT_EQ(path.get(), nullptr);
}

TEST_F(ZSavePanelGtkTest, ExistingFileIsAnsweredOnlyAfterTheUserConfirms) {
  std::ofstream(folder.at("Office 2024-03-05 09.07.03.png")) << "older";
  ZSmartPtr<ZSavePanelGtk> p = panel("Save screenshot", true);
  ZSmartPtr<Answer> answer(new Answer);
  p->completionList().add(newSelector(answer.get(), &Answer::chosen));
  p->beginSheet();
  ASSERT_TRUE(typeInto("Save screenshot", "Return"));
  // GTK asks whether to replace the file, in a window of its own.
  GtkWindow* question = nullptr;
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* window = GTK_WINDOW(g_list_model_get_item(windows, i));
          g_object_unref(window);
          if (GTK_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window)))
            question = window;
        }
        return question != nullptr;
      },
      20));
  EXPECT_FALSE(answer->answered);
  wztest::XvncPicture picture;
  EXPECT_TRUE(drawnPicture(question, picture));
  savePicture(picture, "/tmp/wz-save-panel-replace.png");
  // The user picks Replace by its mnemonic.
  typeKeys(question, "alt+r");
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return answer->answered; }, 20));
  EXPECT_EQ(answer->path, folder.path() + "/Office 2024-03-05 09.07.03.png");
}

}  // namespace

// fontconfig's caches, which GTK fills, live until exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
