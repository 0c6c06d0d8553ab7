// The host view in a real GTK window on a private Xvfb: what the window
// shows, read back from the X server.
#include <gtest/gtest.h>

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/opengl/ZGLHostView.h"
#include "support/XvfbServer.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class ZGLHostViewTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!wztest::XvfbServer::available()) return;
    s_x = std::make_unique<wztest::XvfbServer>();
    if (!s_x->start()) return;
    // GTK opens its display once per process: this server's.
    setenv("DISPLAY", s_x->display().c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    s_gtk = gtk_init_check();
  }
  static void TearDownTestSuite() { s_x.reset(); }

  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    ASSERT_TRUE(s_x && s_gtk) << "no X server or GTK: " << (s_x ? s_x->log() : "");
  }

  // A bitmap of four colours: top-left red, top-right green, bottom-left
  // white, bottom-right black (rows from the top).
  static ZSmartPtr<ZBitmap> quadrants() {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    b->setSize(2, 2);
    const uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255},
                                {255, 255, 255, 255, 0, 0, 0, 255}};
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 8; ++i) b->rowPointer(y)[i] = rows[y][i];
    return ZSmartPtr<ZBitmap>(b.get());
  }

  static std::unique_ptr<wztest::XvfbServer> s_x;
  static bool s_gtk;
};

std::unique_ptr<wztest::XvfbServer> ZGLHostViewTest::s_x;
bool ZGLHostViewTest::s_gtk = false;

// Writes the picture as a PNG for a person to look at.
void savePng(const wztest::XvncPicture& picture, const std::string& path) {
  GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
  GdkTexture* texture =
      gdk_memory_texture_new(static_cast<int>(picture.width), static_cast<int>(picture.height),
                             GDK_MEMORY_R8G8B8A8, bytes, static_cast<gsize>(picture.width * 4));
  gdk_texture_save_to_png(texture, path.c_str());
  g_object_unref(texture);
  g_bytes_unref(bytes);
}

// A blue scene with the quadrant bitmap at (20, 50) in scene points, y
// counting from the bottom: rows 30..70 from the window's top.
void buildScene(ZGLRenderManager* manager, ZSmartPtr<ZGLRenderTree>& tree) {
  ZGLRenderTree::create(tree, manager);
  tree->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
  ZSmartPtr<ZColor> blue;
  ZColor::colorWithRGBA(blue, 0, 0, 255, 255);
  tree->setBackgroundColor(blue.get());
  manager->addRenderTree(tree.get());
  ZSmartPtr<ZGLSprite> sprite;
  ZGLSprite::create(sprite, manager);
  sprite->setTextureFilter(0);
  sprite->setBitmap(ZGLHostViewTest::quadrants().get());
  sprite->setFrame(ZRect{{20, 50}, {40, 40}});
  tree->addChild(sprite.get());
}

TEST_F(ZGLHostViewTest, WindowShowsTheScene) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);

  GtkWidget* window = view->showInWindow("Host view", kWidth, kHeight);
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return view->framesRendered() > 0 || view->glError(); }, 10))
      << "no frame drawn";
  ASSERT_EQ(view->glError(), nullptr) << view->glError();
  // Where the area's top-left corner falls in the window's X surface
  // (client-side decorations may put a title bar and shadow around it).
  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin;
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int left = static_cast<int>(origin.x + sx), top = static_cast<int>(origin.y + sy);
  const std::string xid =
      std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window))));
  ASSERT_EQ(gtk_widget_get_width(view->widget()), kWidth);
  ASSERT_EQ(gtk_widget_get_height(view->widget()), kHeight);

  struct Expected {
    int x, y;  // in the area, from its top-left corner
    uint8_t r, g, b;
  };
  const Expected table[] = {
      {25, 35, 255, 0, 0},     {55, 35, 0, 255, 0},  {25, 65, 255, 255, 255},
      {55, 65, 0, 0, 0},       {5, 5, 0, 0, 255},    {100, 100, 0, 0, 255},
      {kWidth - 1, kHeight - 1, 0, 0, 255},
  };
  wztest::XvncPicture shot;
  // The frame reaches the X server after GTK has swapped: look until it shows.
  auto matches = [&] {
    ZMainThreadLoop::runUntil([] { return false; }, 0.02);
    if (!s_x->screenshot(shot, xid)) return false;
    if (shot.width < left + kWidth || shot.height < top + kHeight) return false;
    for (const Expected& e : table) {
      const uint8_t* p = shot.pixel(left + e.x, top + e.y);
      if (p[0] != e.r || p[1] != e.g || p[2] != e.b) return false;
    }
    return true;
  };
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) shown = matches();
  savePng(shot, "/tmp/wz-hostview-window.png");
  ASSERT_TRUE(shown) << "see /tmp/wz-hostview-window.png, area at " << left << "," << top;
}

// Requests from another thread while the main thread is busy: one post
// wakes the display link, however many requests came, and a frame follows.
TEST_F(ZGLHostViewTest, ManyRequestsPostOneWake) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  view->showInWindow("Host view", kWidth, kHeight);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > 0; }, 10));
  const uint64_t posts = view->wakePosts();
  const uint64_t frames = view->framesRendered();
  std::thread requester([&] {
    for (int i = 0; i < 1000; ++i) view->renderManager()->setNeedsDisplay();
  });
  requester.join();
  EXPECT_LE(view->wakePosts() - posts, 1u);
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > frames; }, 10))
      << "the wake drew no frame";
}

}  // namespace

// fontconfig's caches live until exit, and so does a block llvmpipe's
// threads allocate from code without frame pointers: its stack ends at
// realloc.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:realloc\n";
}
