// The host view in a real GTK window on a private Xvfb: what the window
// shows, read back from the X server; input sent with xdotool.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/MGLRootRenderer.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLLayouterQueue.h"
#include "gl/widgets/ZGLNotifierRenderer.h"
#include "gl/widgets/ZGLProgressBar.h"
#include "gl/widgets/ZGLSegmentedControl.h"
#include "gl/widgets/ZGLSlider.h"
#include "gl/widgets/ZGLToolbar.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/opengl/ZGLHostView.h"
#include "support/GtkWindowTesting.h"
#include "support/IdleCheck.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class ZGLHostViewTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    // The host view is a GL area, drawn by GTK's GL renderer as in the
    // program.
    ASSERT_TRUE(gtkwindowtest::startDisplay({.input = false, .cairo = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
  }

  // A bitmap of four colours: top-left red, top-right green, bottom-left
  // white, bottom-right black (rows from the top).
  static ZSmartPtr<ZBitmap> quadrants() {
    ZSmartPtr<ZBitmapGeneric> b;
    ZBitmapGeneric::create(b, kZBitmapFormatRGBA32);
    EXPECT_EQ(b->setSize(2, 2), kZResultOK);
    const uint8_t rows[2][8] = {{255, 0, 0, 255, 0, 255, 0, 255},
                                {255, 255, 255, 255, 0, 0, 0, 255}};
    for (int y = 0; y < 2; ++y)
      for (int i = 0; i < 8; ++i) b->rowPointer(y)[i] = rows[y][i];
    return ZSmartPtr<ZBitmap>(b.get());
  }
};

// A blue scene with the quadrant bitmap at (20, 50) in scene points, y
// counting from the bottom: rows 30..70 from the window's top.
void buildScene(ZGLRenderManager* manager, ZSmartPtr<ZGLRenderTree>& tree,
                ZSmartPtr<ZGLSprite>* spriteOut = nullptr) {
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
  if (spriteOut) *spriteOut = sprite;
}

struct Expected {
  int x, y;  // in the area, from its top-left corner
  uint8_t r, g, b;
};

// What the quadrant scene shows.
const Expected kQuadrantPixels[] = {
    {25, 35, 255, 0, 0},
    {55, 35, 0, 255, 0},
    {25, 65, 255, 255, 255},
    {55, 65, 0, 0, 0},
    {5, 5, 0, 0, 255},
    {100, 100, 0, 0, 255},
    {kWidth - 1, kHeight - 1, 0, 0, 255},
};

// A shown window: its X id and where the area's top-left corner falls in
// its X surface (client-side decorations may put a title bar and shadow
// around it).
struct Placement {
  std::string xid;
  int left = 0;
  int top = 0;
};

Placement placementOf(ZGLHostView* view, GtkWidget* window) {
  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  Placement out;
  if (!gtk_widget_compute_point(view->widget(), window, &corner, &origin)) return out;
  double sx = 0, sy = 0;
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  out.left = static_cast<int>(origin.x + sx);
  out.top = static_cast<int>(origin.y + sy);
  out.xid = gtkwindowtest::xid(GTK_WINDOW(window));
  return out;
}

// Shows the view's window and waits for its first frame.
::testing::AssertionResult showAndDraw(ZGLHostView* view, GtkWidget** window = nullptr) {
  GtkWidget* shown = view->showInWindow("Host view", kWidth, kHeight);
  if (window) *window = shown;
  if (!ZMainThreadLoop::runUntil([&] { return view->framesRendered() > 0 || view->glError(); }, 10))
    return ::testing::AssertionFailure() << "no frame drawn";
  if (view->glError()) return ::testing::AssertionFailure() << view->glError();
  return ::testing::AssertionSuccess();
}

// A scene event in words: "down 30,80", "wheel 1 30,80", "enter 0,0".
std::string describe(ZGLEvent* event) {
  char text[96];
  if (auto* mouse = zCast<ZGLMouseEvent>(event)) {
    switch (mouse->m_kind) {
      case ZGLMouseEvent::kMoved:
        snprintf(text, sizeof text, "move %g,%g", mouse->m_x, mouse->m_y);
        break;
      case ZGLMouseEvent::kButton:
        snprintf(text, sizeof text, "%s%d %g,%g", mouse->m_pressed ? "down" : "up", mouse->m_button,
                 mouse->m_x, mouse->m_y);
        break;
      case ZGLMouseEvent::kWheel:
        snprintf(text, sizeof text, "wheel %g %g,%g", mouse->m_amount, mouse->m_x, mouse->m_y);
        break;
      default:
        snprintf(text, sizeof text, "mouse kind %d", mouse->m_kind);
    }
  } else if (auto* tap = zCast<ZGLTapEvent>(event)) {
    snprintf(text, sizeof text, "tap%llu %g,%g", static_cast<unsigned long long>(tap->m_tapCount),
             tap->m_x, tap->m_y);
  } else if (auto* over = zCast<ZGLMouseOverWindowEvent>(event)) {
    snprintf(text, sizeof text, "%s %g,%g", over->m_state == kZGLEventBegan ? "enter" : "exit",
             over->m_x, over->m_y);
  } else {
    snprintf(text, sizeof text, "%s", event->className());
  }
  return text;
}

bool isMove(const std::string& text) { return text.rfind("move ", 0) == 0; }

// A view that writes down the events it sends.
class RecordingView : public ZGLHostView {
 public:
  static void create(ZSmartPtr<RecordingView>& out) {
    out = new RecordingView();
    ZGLContextParams params;
    out->initialize(params);
  }

  std::vector<std::string> m_sent;

 protected:
  void sendEvent(ZGLEvent* event) override {
    m_sent.push_back(describe(event));
    ZGLHostView::sendEvent(event);
  }

 private:
  RecordingView() = default;
};

// A scene node that writes down the mouse events it is offered, and
// declines them when told to.
template <class Base>
class Recorder : public Base {
 public:
  void handleMouse(ZGLMouseEvent* event) override {
    m_got.push_back(describe(event));
    if (m_declines) event->m_unhandled = true;
  }
  // The button and wheel events only.
  std::vector<std::string> presses() const {
    std::vector<std::string> out;
    for (const std::string& e : m_got)
      if (!isMove(e)) out.push_back(e);
    return out;
  }

  std::vector<std::string> m_got;
  bool m_declines = false;
};

using RecordingSprite = Recorder<ZGLSprite>;
using RecordingTree = Recorder<ZGLRenderTree>;

ZSmartPtr<ZBitmap> solid(uint8_t r, uint8_t g, uint8_t b) {
  ZSmartPtr<ZBitmapGeneric> bitmap;
  ZBitmapGeneric::create(bitmap, kZBitmapFormatRGBA32);
  EXPECT_EQ(bitmap->setSize(1, 1), kZResultOK);
  const uint8_t pixel[4] = {r, g, b, 255};
  std::copy(pixel, pixel + 4, bitmap->rowPointer(0));
  return ZSmartPtr<ZBitmap>(bitmap.get());
}

// A blue tree over the whole view with a red sprite A and a green sprite
// B side by side, and a white sprite C inside A, as A's child. In scene
// points: A spans x 10..70, B x 90..150, both y 20..100; C spans x 40..60,
// y 40..60.
struct PointerScene {
  ZSmartPtr<RecordingTree> tree;
  ZSmartPtr<RecordingSprite> a, b, c;

  void build(ZGLRenderManager* manager) {
    tree = new RecordingTree();
    tree->attach(manager);
    tree->setFrame(ZRect{{0, 0}, {kWidth, kHeight}});
    ZSmartPtr<ZColor> blue;
    ZColor::colorWithRGBA(blue, 0, 0, 255, 255);
    tree->setBackgroundColor(blue.get());
    manager->addRenderTree(tree.get());
    a = sprite(manager, ZRect{{10, 20}, {60, 80}}, 255, 0, 0);
    b = sprite(manager, ZRect{{90, 20}, {60, 80}}, 0, 255, 0);
    c = sprite(manager, ZRect{{30, 20}, {20, 20}}, 255, 255, 255);
    tree->addChild(a.get());
    tree->addChild(b.get());
    a->addChild(c.get());
  }
  static ZSmartPtr<RecordingSprite> sprite(ZGLRenderManager* manager, const ZRect& frame, uint8_t r,
                                           uint8_t g, uint8_t b) {
    ZSmartPtr<RecordingSprite> out(new RecordingSprite());
    out->attach(manager);
    out->setTextureFilter(0);
    out->setBitmap(solid(r, g, b).get());
    out->setFrame(frame);
    return out;
  }
  void clear() {
    for (RecordingSprite* r : {a.get(), b.get(), c.get()}) r->m_got.clear();
    tree->m_got.clear();
  }
};

// A view showing the pointer scene, with xdotool aimed at its window.
class ZGLHostViewInputTest : public ZGLHostViewTest {
 public:
  void SetUp() override {
    ZGLHostViewTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    RecordingView::create(m_view);
    m_scene.build(m_view->renderManager());
    GtkWidget* window = nullptr;
    ASSERT_TRUE(showAndDraw(m_view.get(), &window));
    m_place = placementOf(m_view.get(), window);
    m_input = std::make_unique<wztest::XdotoolInput>(gtkwindowtest::display());
  }

  // The pointer to (x, y) of the area (from its top-left corner).
  bool moveTo(int x, int y) {
    return m_input->moveTo(m_place.xid, m_place.left + x, m_place.top + y);
  }
  // Runs the main loop until the condition holds (5 s at most).
  static bool waitFor(const std::function<bool()>& done) {
    return ZMainThreadLoop::runUntil(done, 5);
  }
  static bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  }

  ZSmartPtr<RecordingView> m_view;
  PointerScene m_scene;
  Placement m_place;
  std::unique_ptr<wztest::XdotoolInput> m_input;
};

TEST_F(ZGLHostViewTest, WindowShowsTheScene) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  GtkWidget* window = nullptr;
  ASSERT_TRUE(showAndDraw(view.get(), &window));
  const Placement place = placementOf(view.get(), window);
  ASSERT_EQ(gtk_widget_get_width(view->widget()), kWidth);
  ASSERT_EQ(gtk_widget_get_height(view->widget()), kHeight);

  wztest::XvncPicture shot;
  // The frame reaches the X server after GTK has swapped: look until it shows.
  auto matches = [&] {
    ZMainThreadLoop::runUntil([] { return false; }, 0.02);
    if (!gtkwindowtest::serverPicture(shot, place.xid)) return false;
    if (shot.width < place.left + kWidth || shot.height < place.top + kHeight) return false;
    for (const Expected& e : kQuadrantPixels) {
      const uint8_t* p = shot.pixel(place.left + e.x, place.top + e.y);
      if (p[0] != e.r || p[1] != e.g || p[2] != e.b) return false;
    }
    return true;
  };
  bool shown = false;
  for (int i = 0; i < 100 && !shown; ++i) shown = matches();
  const std::string picture = gtkwindowtest::savePicture(shot, "wz-hostview-window");
  ASSERT_TRUE(shown) << "see " << picture << ", area at " << place.left << ","
                     << place.top;
}

// Changes made after the first frame show without anything else asking
// for a frame, and an animation draws frames until it ends.
TEST_F(ZGLHostViewTest, LaterChangesAndAnimationsReachTheWindow) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  ZSmartPtr<ZGLSprite> sprite;
  buildScene(view->renderManager(), tree, &sprite);
  GtkWidget* window = nullptr;
  ASSERT_TRUE(showAndDraw(view.get(), &window));
  const Placement place = placementOf(view.get(), window);
  wztest::XvncPicture shot;
  auto shows = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    return ZMainThreadLoop::runUntil(
        [&] {
          if (!gtkwindowtest::serverPicture(shot, place.xid)) return false;
          if (shot.width < place.left + kWidth || shot.height < place.top + kHeight) return false;
          const uint8_t* p = shot.pixel(place.left + x, place.top + y);
          return p[0] == r && p[1] == g && p[2] == b;
        },
        5);
  };
  ASSERT_TRUE(shows(5, 5, 0, 0, 255));

  ZSmartPtr<ZColor> yellow;
  ZColor::colorWithRGBA(yellow, 255, 255, 0, 255);
  tree->setBackgroundColor(yellow.get());
  EXPECT_TRUE(shows(5, 5, 255, 255, 0)) << "the new background never showed";

  const uint64_t frames = view->framesRendered();
  sprite->animateAlpha(0, 0.4f, 0);
  // The sprite's black quadrant fades to the background.
  EXPECT_TRUE(shows(55, 65, 255, 255, 0)) << "the animation never ended";
  EXPECT_GE(view->framesRendered() - frames, 3u) << "an animation of 0.4 s in too few frames";
  gtkwindowtest::savePicture(shot, "wz-hostview-faded");
}

// Requests from another thread while the main thread is busy: one post
// wakes the display link, however many requests came, and a frame follows.
TEST_F(ZGLHostViewTest, ManyRequestsPostOneWake) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  ASSERT_TRUE(showAndDraw(view.get()));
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

// The screenshot is the frame the scene draws, rows bottom first.
TEST_F(ZGLHostViewTest, ScreenshotReadsBackTheScene) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZBitmap> none;
  EXPECT_EQ(view->captureScreenshot(none), kZResultNotReady) << "before the area has a context";
  EXPECT_EQ(none.get(), nullptr);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  ASSERT_TRUE(showAndDraw(view.get()));

  ZSmartPtr<ZBitmap> shot;
  ASSERT_EQ(view->captureScreenshot(shot), kZResultOK);
  ASSERT_NE(shot.get(), nullptr);
  EXPECT_EQ(shot->format(), kZBitmapFormatRGBA32);
  EXPECT_TRUE(shot->isFlipped());
  ASSERT_EQ(shot->size().width, kWidth);
  ASSERT_EQ(shot->size().height, kHeight);
  std::vector<uint8_t> topFirst;
  for (int y = kHeight - 1; y >= 0; --y)
    topFirst.insert(topFirst.end(), shot->rowPointer(y), shot->rowPointer(y) + kWidth * 4);
  const std::string picture =
      gtkwindowtest::savePicture(topFirst.data(), kWidth, kHeight, "wz-hostview-capture");
  for (const Expected& e : kQuadrantPixels) {
    const uint8_t* p = shot->rowPointer(kHeight - 1 - e.y) + e.x * 4;
    EXPECT_EQ(p[0], e.r) << e.x << "," << e.y << ", see " << picture;
    EXPECT_EQ(p[1], e.g) << e.x << "," << e.y;
    EXPECT_EQ(p[2], e.b) << e.x << "," << e.y;
  }
}

// The root follows the area: scale, viewport in pixels, frame and view
// rectangle in points, set once at the first frame and again only after a
// change of size.
TEST_F(ZGLHostViewTest, RootRendererFollowsTheAreaSize) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  GtkWidget* window = nullptr;
  ASSERT_TRUE(showAndDraw(view.get(), &window));
  ZGLRenderManager* manager = view->renderManager();
  ASSERT_NE(zCast<MGLRootRenderer>(manager->rootRenderer()), nullptr)
      << "the program's root is the widgets' notifier renderer";

  auto expectSized = [&](int width, int height) {
    EXPECT_EQ(view->screenAreaSize().width, width);
    EXPECT_EQ(view->screenAreaSize().height, height);
    EXPECT_EQ(manager->contentScale(), 1.0f);
    int32_t viewport[4] = {-1, -1, -1, -1};
    manager->stateManager()->getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], width);
    EXPECT_EQ(viewport[3], height);
    const ZRect points{{0, 0}, {static_cast<double>(width), static_cast<double>(height)}};
    EXPECT_TRUE(manager->rootRenderer()->frame().isEqual(points));
    EXPECT_TRUE(manager->rootViewRect().isEqual(points));
  };
  auto drawAgain = [&] {
    const uint64_t frames = view->framesRendered();
    manager->setNeedsDisplay();
    return ZMainThreadLoop::runUntil([&] { return view->framesRendered() > frames; }, 5);
  };
  EXPECT_EQ(view->rendererFrameUpdates(), 1u);
  expectSized(kWidth, kHeight);
  ASSERT_TRUE(drawAgain());
  EXPECT_EQ(view->rendererFrameUpdates(), 1u) << "sized again without a change";

  // The X window holds the area and GTK's decorations around it.
  const Placement place = placementOf(view.get(), window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  const int extraWidth = gdk_surface_get_width(surface) - kWidth;
  const int extraHeight = gdk_surface_get_height(surface) - kHeight;
  wztest::XdotoolInput input(gtkwindowtest::display());
  ASSERT_TRUE(input.run({"windowsize", place.xid, std::to_string(200 + extraWidth),
                         std::to_string(150 + extraHeight)}));
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return view->rendererFrameUpdates() > 1 && view->screenAreaSize().width == 200; }, 5))
      << "area " << view->screenAreaSize().width << "x" << view->screenAreaSize().height;
  EXPECT_EQ(view->rendererFrameUpdates(), 2u);
  expectSized(200, 150);
  ASSERT_TRUE(drawAgain());
  EXPECT_EQ(view->rendererFrameUpdates(), 2u);
}

// A move to a screen of twice the scale: the content scale and the
// viewport double, the root keeps its rectangle in points, the picture is
// drawn at the new size and the pointer is still placed in points.
TEST_F(ZGLHostViewTest, DoubleScaleKeepsPointsAndDoublesPixels) {
  if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
  ZSmartPtr<RecordingView> view;
  RecordingView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  GtkWidget* window = nullptr;
  ASSERT_TRUE(showAndDraw(view.get(), &window));
  ZGLRenderManager* manager = view->renderManager();
  GdkDisplay* display = gtk_widget_get_display(window);
  gdk_x11_display_set_surface_scale(display, 2);
  struct ScaleBack {
    GdkDisplay* display;
    ~ScaleBack() { gdk_x11_display_set_surface_scale(display, 1); }
  } scaleBack{display};
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->rendererFrameUpdates() > 1; }, 5));
  EXPECT_EQ(view->rendererFrameUpdates(), 2u);
  EXPECT_EQ(manager->contentScale(), 2.0f);
  int32_t viewport[4] = {-1, -1, -1, -1};
  manager->stateManager()->getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  EXPECT_EQ(viewport[2], 2 * kWidth);
  EXPECT_EQ(viewport[3], 2 * kHeight);
  const ZRect points{{0, 0}, {kWidth, kHeight}};
  EXPECT_TRUE(manager->rootRenderer()->frame().isEqual(points));
  EXPECT_TRUE(manager->rootViewRect().isEqual(points));

  // The X window is in pixels now.
  const Placement place = placementOf(view.get(), window);
  wztest::XvncPicture shot;
  auto matches = [&] {
    if (!gtkwindowtest::serverPicture(shot, place.xid)) return false;
    const int left = 2 * place.left, top = 2 * place.top;
    if (shot.width < left + 2 * kWidth || shot.height < top + 2 * kHeight) return false;
    for (const Expected& e : kQuadrantPixels) {
      const uint8_t* p = shot.pixel(left + 2 * e.x, top + 2 * e.y);
      if (p[0] != e.r || p[1] != e.g || p[2] != e.b) return false;
    }
    return true;
  };
  EXPECT_TRUE(ZMainThreadLoop::runUntil(matches, 5))
      << "see " << gtkwindowtest::picturePath("wz-hostview-scale2");
  gtkwindowtest::savePicture(shot, "wz-hostview-scale2");

  view->m_sent.clear();
  wztest::XdotoolInput input(gtkwindowtest::display());
  ASSERT_TRUE(input.moveTo(place.xid, 2 * (place.left + 30), 2 * (place.top + 40)));
  EXPECT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return std::find(view->m_sent.begin(), view->m_sent.end(), "move 30,80") !=
                   view->m_sent.end(); },
      5))
      << (view->m_sent.empty() ? "nothing" : view->m_sent.back());
}

// With nothing changing the display link stops: no frames, and the
// process sleeps.
TEST_F(ZGLHostViewTest, IdleViewDrawsNothingAndSleeps) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  ASSERT_TRUE(showAndDraw(view.get()));
  // Let the start settle: the window's first frames and wakes.
  ZMainThreadLoop::runUntil([] { return false; }, 0.5);

  auto cpuSeconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const uint64_t frames = view->framesRendered();
  const double cpu = cpuSeconds();
  ZMainThreadLoop::runUntil([] { return false; }, 2);
  EXPECT_EQ(view->framesRendered(), frames);
  EXPECT_LT(cpuSeconds() - cpu, 0.1) << "more than 5 % of a core while idle";
}

// A view whose picture comes from another thread, as a connection's does:
// a colour set there and announced through the view's wake handler, drawn
// whole by every frame.
class PictureView : public ZGLHostView {
 public:
  static void create(ZSmartPtr<PictureView>& out) {
    out = new PictureView();
    ZGLContextParams params;
    out->initialize(params);
  }

  std::atomic<uint32_t> m_colour{0x0000ffu};

 protected:
  bool renderScene() override {
    // The manager's frame, which draws nothing here, takes its requests.
    ZGLHostView::renderScene();
    const uint32_t colour = m_colour.load();
    glClearColor(static_cast<float>(colour >> 16 & 255) / 255,
                 static_cast<float>(colour >> 8 & 255) / 255,
                 static_cast<float>(colour & 255) / 255, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const bool changed = colour != m_drawn;
    m_drawn = colour;
    return changed;
  }

 private:
  uint32_t m_drawn = 0;
};

// Idle, the view's frame clock is stopped and nothing on the main loop
// runs at a display's pace; a picture announced from another thread is
// drawn in one frame, and the view is idle again. A handler that outlives
// its view does nothing.
TEST_F(ZGLHostViewTest, IdleViewSleepsAndDrawsPicturesAnnouncedFromAnotherThread) {
  ZSmartPtr<PictureView> view;
  PictureView::create(view);
  GtkWidget* window = nullptr;
  ASSERT_TRUE(showAndDraw(view.get(), &window));
  const Placement place = placementOf(view.get(), window);
  const std::function<void()> announce = view->wakeHandler();
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return !view->isTicking(); }, 5));
  EXPECT_TRUE(wztest::waitUntilMainLoopSleeps(1000)) << "a source falls due while the view is idle";

  wztest::XvncPicture shot;
  auto shows = [&](uint32_t colour) {
    const uint8_t r = colour >> 16 & 255, g = colour >> 8 & 255, b = colour & 255;
    return ZMainThreadLoop::runUntil(
        [&] {
          if (!gtkwindowtest::serverPicture(shot, place.xid)) return false;
          if (shot.width < place.left + kWidth || shot.height < place.top + kHeight) return false;
          const uint8_t* p = shot.pixel(place.left + kWidth / 2, place.top + kHeight / 2);
          return p[0] == r && p[1] == g && p[2] == b;
        },
        5);
  };
  const uint32_t colours[] = {0xff8000u, 0x00c040u};
  for (uint32_t colour : colours) {
    const uint64_t frames = view->framesRendered();
    std::thread painter([&] {
      view->m_colour = colour;
      announce();
    });
    painter.join();
    EXPECT_TRUE(shows(colour)) << "see " << gtkwindowtest::picturePath("wz-hostview-announced");
    gtkwindowtest::savePicture(shot, "wz-hostview-announced");
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !view->isTicking(); }, 5));
    EXPECT_TRUE(wztest::waitUntilMainLoopSleeps(1000));
    EXPECT_EQ(view->framesRendered(), frames + 1) << "one picture, one frame";
  }

  view = nullptr;
  std::thread late(announce);
  late.join();
  announce();
  ZMainThreadLoop::runUntil([] { return false; }, 0.05);
}

// Stopped, the view draws nothing however much is asked; started, it
// draws. Paused, it still draws what the manager asks for.
TEST_F(ZGLHostViewTest, StoppedViewDrawsNoFramesPausedViewDrawsRequests) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZSmartPtr<ZGLRenderTree> tree;
  buildScene(view->renderManager(), tree);
  ASSERT_TRUE(showAndDraw(view.get()));
  view->stopRendering();
  EXPECT_FALSE(view->isUpdatingEnabled());
  EXPECT_TRUE(view->isRenderingPaused());
  const uint64_t frames = view->framesRendered();
  view->renderManager()->setNeedsDisplay();
  gtk_widget_queue_draw(view->widget());
  EXPECT_FALSE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > frames; }, 0.5));
  view->startRendering();
  EXPECT_TRUE(view->isUpdatingEnabled());
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > frames; }, 5));

  view->setIsRenderingPaused(true);
  EXPECT_FALSE(view->isUpdatingEnabled());
  const uint64_t paused = view->framesRendered();
  view->renderManager()->setNeedsDisplay();
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > paused; }, 5));
}

// What the view makes of pointer input, in scene points from the
// bottom-left corner: entry and exit at (0, 0), the primary button, moves
// and the wheel (positive upwards).
TEST_F(ZGLHostViewInputTest, PointerInputBecomesSceneEvents) {
  struct Case {
    const char* what;
    std::function<bool()> act;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"enter", [&] { return moveTo(30, 40); }, {"enter 0,0", "move 30,80"}},
      {"click", [&] { return m_input->click(1); }, {"down1 30,80", "tap1 30,80", "up1 30,80"}},
      {"press", [&] { return m_input->buttonDown(1); }, {"down1 30,80"}},
      {"drag", [&] { return moveTo(60, 40); }, {"move 60,80"}},
      {"release", [&] { return m_input->buttonUp(1); }, {"up1 60,80"}},
      {"move", [&] { return moveTo(100, 110); }, {"move 100,10"}},
      {"wheel up", [&] { return m_input->click(4); }, {"wheel 1 100,10"}},
      {"wheel down", [&] { return m_input->click(5); }, {"wheel -1 100,10"}},
      {"other buttons",
       [&] { return m_input->click(3) && m_input->click(2) && moveTo(101, 110); },
       {"move 101,10"}},
      {"exit", [&] { return m_input->moveTo("", 1500, 900); }, {"exit 0,0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_view->m_sent.clear();
    ASSERT_TRUE(c.act());
    waitFor([&] { return m_view->m_sent.size() >= c.expected.size(); });
    // Late duplicates would show here.
    ZMainThreadLoop::runUntil([] { return false; }, 0.1);
    EXPECT_EQ(m_view->m_sent, c.expected);
  }
}

// A click is offered to the topmost, deepest object drawn under the
// pointer; one that declines passes it to the object beneath.
TEST_F(ZGLHostViewInputTest, ClicksReachTheObjectDrawnUnderThePointer) {
  struct Case {
    const char* what;
    int x, y;         // in the area
    uint8_t r, g, b;  // drawn there
    bool cDeclines;
    std::vector<std::string> onA, onB, onC, onTree;  // the buttons each gets
  };
  const std::vector<std::string> none;
  const Case cases[] = {
      {"A", 20, 40, 255, 0, 0, false, {"down1 20,80", "up1 20,80"}, none, none, none},
      {"B", 120, 60, 0, 255, 0, false, none, {"down1 120,60", "up1 120,60"}, none, none},
      {"C over A", 50, 70, 255, 255, 255, false, none, none, {"down1 50,50", "up1 50,50"}, none},
      {"C declines to A",
       50,
       70,
       255,
       255,
       255,
       true,
       {"down1 50,50", "up1 50,50"},
       none,
       {"down1 50,50", "up1 50,50"},
       none},
      {"background", 80, 10, 0, 0, 255, false, none, none, none, {"down1 80,110", "up1 80,110"}},
  };
  wztest::XvncPicture shot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_scene.c->m_declines = c.cDeclines;
    m_scene.clear();
    m_view->m_sent.clear();
    ASSERT_TRUE(moveTo(c.x, c.y));
    ASSERT_TRUE(m_input->click(1));
    const std::string up = "up1 " + std::to_string(c.x) + "," + std::to_string(kHeight - c.y);
    waitFor([&] { return contains(m_view->m_sent, up); });
    // The handlers run within the dispatch of the event sent.
    EXPECT_EQ(m_scene.a->presses(), c.onA);
    EXPECT_EQ(m_scene.b->presses(), c.onB);
    EXPECT_EQ(m_scene.c->presses(), c.onC);
    EXPECT_EQ(m_scene.tree->presses(), c.onTree);
    ASSERT_TRUE(gtkwindowtest::serverPicture(shot, m_place.xid));
    const uint8_t* p = shot.pixel(m_place.left + c.x, m_place.top + c.y);
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
  }
  gtkwindowtest::savePicture(shot, "wz-hostview-pointer-scene");
}

// A drag from A to B: A gets the press, B the release; each object gets
// the moves over it only.
TEST_F(ZGLHostViewInputTest, DragMovesReachTheObjectUnderThePointer) {
  ASSERT_TRUE(m_input->drag(m_place.xid, m_place.left + 20, m_place.top + 40, m_place.left + 120,
                            m_place.top + 40, 5));
  ASSERT_TRUE(waitFor([&] { return contains(m_view->m_sent, "up1 120,80"); }));
  EXPECT_EQ(m_scene.a->presses(), std::vector<std::string>{"down1 20,80"});
  EXPECT_EQ(m_scene.b->presses(), std::vector<std::string>{"up1 120,80"});
  auto movesWithin = [](const std::vector<std::string>& got, double left, double right) {
    int count = 0;
    for (const std::string& e : got) {
      double x = 0, y = 0;
      if (sscanf(e.c_str(), "move %lf,%lf", &x, &y) != 2) continue;
      EXPECT_TRUE(x >= left && x <= right) << e;
      ++count;
    }
    return count;
  };
  EXPECT_GT(movesWithin(m_scene.b->m_got, 90, 150), 0) << "no move reached B";
  movesWithin(m_scene.a->m_got, 10, 70);
}

TEST_F(ZGLHostViewInputTest, WheelReachesTheObjectUnderThePointer) {
  ASSERT_TRUE(moveTo(120, 60));
  ASSERT_TRUE(m_input->click(4, 2));
  ASSERT_TRUE(m_input->click(5));
  ASSERT_TRUE(waitFor([&] { return contains(m_view->m_sent, "wheel -1 120,60"); }));
  EXPECT_EQ(m_scene.b->presses(),
            (std::vector<std::string>{"wheel 1 120,60", "wheel 1 120,60", "wheel -1 120,60"}));
  EXPECT_TRUE(m_scene.a->presses().empty());
}

// Once removed from its parent an object is offered nothing; the one
// beneath gets the click.
TEST_F(ZGLHostViewInputTest, RemovedObjectReceivesNothingMore) {
  ASSERT_TRUE(moveTo(50, 70));
  ASSERT_TRUE(m_input->click(1));
  ASSERT_TRUE(waitFor([&] { return contains(m_view->m_sent, "up1 50,50"); }));
  EXPECT_EQ(m_scene.c->presses().size(), 2u);
  m_scene.c->removeFromParent();
  const uint64_t frames = m_view->framesRendered();
  ASSERT_TRUE(waitFor([&] { return m_view->framesRendered() > frames; }));
  m_scene.clear();
  m_view->m_sent.clear();
  ASSERT_TRUE(m_input->click(1));
  ASSERT_TRUE(waitFor([&] { return contains(m_view->m_sent, "up1 50,50"); }));
  EXPECT_TRUE(m_scene.c->m_got.empty());
  EXPECT_EQ(m_scene.a->presses(), (std::vector<std::string>{"down1 50,50", "up1 50,50"}));
}

// Controls in a real window: a toolbar of two buttons, a segmented control,
// a slider and a progress bar, driven by xdotool. Scene points count y from
// the bottom of the 240 x 160 area.
class ZGLControlsWindowTest : public ZGLHostViewTest {
 public:
  static constexpr int kAreaWidth = 240;
  static constexpr int kAreaHeight = 160;

  // RGBA with red in the low byte, as the canvas takes it.
  static uint32_t rgba(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | (uint32_t{b} << 16) | (uint32_t{g} << 8) | r;
  }
  static ZSmartPtr<ZBitmap> face(int64_t width, int64_t height, uint32_t colour,
                                 int64_t split = 0, uint32_t right = 0) {
    ZSmartPtr<ZBitmapGeneric> bitmap;
    ZBitmapGeneric::create(bitmap, kZBitmapFormatBGRA32);
    EXPECT_EQ(bitmap->setSize(width, height), kZResultOK);
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, bitmap.get());
    canvas->fillRect(colour, ZIntRect{{0, 0}, {width, height}});
    if (split > 0) canvas->fillRect(right, ZIntRect{{split, 0}, {width - split, height}});
    return ZSmartPtr<ZBitmap>(bitmap.get());
  }

  // Counts what each control reports.
  class Listener : public ZObject {
   public:
    void action(ZGLControl* control) { ++actions[control]; }
    void segment(ZGLButton*, int64_t index) { segments.push_back(index); }
    void changed(ZGLControl* control) {
      auto* slider = zCast<ZGLSlider>(control);
      changedValues.push_back(slider ? slider->value() : -1.0f);
    }
    std::map<ZGLControl*, int> actions;
    std::vector<int64_t> segments;
    std::vector<float> changedValues;
  };

  void SetUp() override {
    ZGLHostViewTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ZGLHostView::create(m_view);
    ZGLRenderManager* manager = m_view->renderManager();
    // The slider reads the pointer from the notifier root.
    ASSERT_NE(zCast<ZGLNotifierRenderer>(manager->rootRenderer()), nullptr);
    m_listener = new Listener();
    ZGLRenderTree::create(m_tree, manager);
    m_tree->setFrame(ZRect{{0, 0}, {kAreaWidth, kAreaHeight}});
    ZSmartPtr<ZColor> grey;
    ZColor::colorWithRGBA(grey, 64, 64, 64, 255);
    m_tree->setBackgroundColor(grey.get());
    manager->addRenderTree(m_tree.get());

    // Toolbar along the top: buttons of 40 x 32 after an inset of 8.
    ZGLToolbar::create(m_toolbar, manager);
    m_toolbar->setBitmap(face(4, 4, rgba(32, 32, 96)).get());
    m_toolbar->setFrame(ZRect{{10, 112}, {220, 40}});
    ZSmartPtr<ZGLLayouterQueue> queue;
    ZGLLayouterQueue::create(queue);
    queue->m_insetLeft = queue->m_insetRight = 8;
    queue->m_spacing = 8;
    m_toolbar->setLayouter(queue.get());
    m_tree->addChild(m_toolbar.get());
    const uint32_t faces[2] = {rgba(255, 0, 0), rgba(0, 255, 0)};
    for (uint32_t colour : faces) {
      ZSmartPtr<ZGLButton> button;
      ZGLButton::create(button, manager);
      button->setFrame(ZRect{});
      button->setNormalImage(face(40, 32, colour).get(), false);
      button->setPushedImage(face(40, 32, rgba(255, 255, 255)).get(), false);
      button->m_actionEvents.add(newSelector(m_listener.get(), &Listener::action));
      m_toolbar->addChild(button.get());
      m_buttons.push_back(button);
    }

    // Three segments of 50 x 24 from (10, 76); the middle one selected.
    ZGLSegmentedControl::create(m_segments, manager);
    m_segments->setExclusive(true);
    m_segments->setSegmentCount(3);
    for (int64_t i = 0; i < 3; ++i) {
      ZSmartPtr<ZGLButton> segment;
      m_segments->segmentAt(segment, i);
      segment->setNormalImage(face(50, 24, rgba(200, 200, 200)).get(), false);
      segment->setNormalImage(face(50, 24, rgba(255, 128, 0)).get(), true);
    }
    m_segments->setFrame(ZRect{{10, 76}, {0, 0}});
    m_segments->m_segmentSelectedEvents.add(newSelector(m_listener.get(), &Listener::segment));
    m_tree->addChild(m_segments.get());

    // A slider at (10, 36), 200 x 30, knob 20 x 20: the knob spans x
    // 10 + 180 v to 30 + 180 v, and a pointer at x means (x - 20) / 180.
    ZGLSlider::create(m_slider, manager);
    m_slider->setBitmap(face(40, 10, rgba(0, 0, 255), 20, rgba(224, 224, 224)).get());
    m_slider->knob()->setNormalImage(face(20, 20, rgba(255, 255, 0)).get(), false);
    m_slider->knob()->setPushedImage(face(20, 20, rgba(255, 0, 255)).get(), false);
    m_slider->setFrame(ZRect{{10, 36}, {200, 30}});
    m_slider->m_valueChangedEvents.add(newSelector(m_listener.get(), &Listener::changed));
    m_tree->addChild(m_slider.get());

    // A progress bar at (10, 10), 200 x 10, 40 % full.
    ZGLProgressBar::create(m_progress, manager);
    m_progress->setBitmap(face(40, 10, rgba(0, 160, 0), 20, rgba(224, 224, 224)).get());
    m_progress->setFrame(ZRect{{10, 10}, {200, 10}});
    m_progress->setProgress(0.4f);
    m_tree->addChild(m_progress.get());

    GtkWidget* window = m_view->showInWindow("Controls", kAreaWidth, kAreaHeight);
    ASSERT_TRUE(ZMainThreadLoop::runUntil(
        [&] { return m_view->framesRendered() > 0 || m_view->glError(); }, 10));
    ASSERT_EQ(m_view->glError(), nullptr);
    m_segments->selectSegment(1);
    m_slider->setValue(0.3f);
    m_toolbar->requestLayout();
    m_place = placementOf(m_view.get(), window);
    m_input = std::make_unique<wztest::XdotoolInput>(gtkwindowtest::display());
  }
  void TearDown() override {
    m_input.reset();
    m_buttons.clear();
    m_view = nullptr;
  }

  // The window's pixel at scene point (x, y).
  bool pixelIs(const wztest::XvncPicture& shot, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t* p = shot.pixel(m_place.left + x, m_place.top + kAreaHeight - y);
    return p[0] == r && p[1] == g && p[2] == b;
  }
  // Waits until the window shows the colour at scene point (x, y).
  bool waitForPixel(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    return ZMainThreadLoop::runUntil(
        [&] { return gtkwindowtest::serverPicture(m_shot, m_place.xid) && pixelIs(m_shot, x, y, r, g, b); },
        5);
  }
  bool moveTo(int x, int y) {
    return m_input->moveTo(m_place.xid, m_place.left + x, m_place.top + kAreaHeight - y);
  }
  bool clickAt(int x, int y) { return moveTo(x, y) && m_input->click(1); }
  static bool waitFor(const std::function<bool()>& done) {
    return ZMainThreadLoop::runUntil(done, 5);
  }

  ZSmartPtr<ZGLHostView> m_view;
  ZSmartPtr<Listener> m_listener;
  ZSmartPtr<ZGLRenderTree> m_tree;
  ZSmartPtr<ZGLToolbar> m_toolbar;
  std::vector<ZSmartPtr<ZGLButton>> m_buttons;
  ZSmartPtr<ZGLSegmentedControl> m_segments;
  ZSmartPtr<ZGLSlider> m_slider;
  ZSmartPtr<ZGLProgressBar> m_progress;
  Placement m_place;
  std::unique_ptr<wztest::XdotoolInput> m_input;
  wztest::XvncPicture m_shot;
};

TEST_F(ZGLControlsWindowTest, ControlsShowInTheWindow) {
  struct Expected {
    const char* what;
    int x, y;
    uint8_t r, g, b;
  };
  const Expected expected[] = {
      {"first button", 38, 132, 255, 0, 0},
      {"second button", 86, 132, 0, 255, 0},
      {"toolbar past its buttons", 180, 132, 32, 32, 96},
      {"first segment", 35, 88, 200, 200, 200},
      {"selected segment", 85, 88, 255, 128, 0},
      {"third segment", 135, 88, 200, 200, 200},
      {"slider knob at 0.3", 74, 46, 255, 255, 0},
      {"slider filled", 40, 51, 0, 0, 255},
      {"slider empty", 150, 51, 224, 224, 224},
      {"progress filled", 60, 15, 0, 160, 0},
      {"progress empty", 150, 15, 224, 224, 224},
      {"background", 230, 60, 64, 64, 64},
  };
  ASSERT_TRUE(waitForPixel(74, 46, 255, 255, 0)) << "the knob never reached 0.3";
  ASSERT_TRUE(waitForPixel(38, 132, 255, 0, 0)) << "the toolbar never laid out";
  for (const Expected& e : expected) {
    const uint8_t* p = m_shot.pixel(m_place.left + e.x, m_place.top + kAreaHeight - e.y);
    EXPECT_TRUE(pixelIs(m_shot, e.x, e.y, e.r, e.g, e.b))
        << e.what << ": " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
  }
  gtkwindowtest::savePicture(m_shot, "wz-controls-window");
}

TEST_F(ZGLControlsWindowTest, ClicksAndDragsFireEachControlOnce) {
  ASSERT_TRUE(waitForPixel(38, 132, 255, 0, 0));
  // Each toolbar button: one action, the other button none.
  ASSERT_TRUE(clickAt(38, 132));
  ASSERT_TRUE(waitFor([&] { return m_listener->actions[m_buttons[0].get()] > 0; }));
  ASSERT_TRUE(clickAt(86, 132));
  ASSERT_TRUE(waitFor([&] { return m_listener->actions[m_buttons[1].get()] > 0; }));
  // A click beside the buttons acts on neither.
  ASSERT_TRUE(clickAt(180, 132));
  // The third segment: selected once, and drawn selected.
  ASSERT_TRUE(clickAt(135, 88));
  ASSERT_TRUE(waitFor([&] { return !m_listener->segments.empty(); }));
  EXPECT_TRUE(waitForPixel(135, 88, 255, 128, 0));
  EXPECT_TRUE(pixelIs(m_shot, 85, 88, 200, 200, 200));
  // The knob dragged from 0.3 to 0.8: one change, at the end.
  ASSERT_TRUE(m_input->drag(m_place.xid, m_place.left + 74, m_place.top + kAreaHeight - 46,
                            m_place.left + 164, m_place.top + kAreaHeight - 46, 6));
  ASSERT_TRUE(waitFor([&] { return !m_listener->changedValues.empty(); }));
  EXPECT_TRUE(waitForPixel(164, 46, 255, 255, 0)) << "the knob did not follow";
  // Nothing more arrives after the release.
  ZMainThreadLoop::runUntil([] { return false; }, 0.3);
  EXPECT_EQ(m_listener->actions[m_buttons[0].get()], 1);
  EXPECT_EQ(m_listener->actions[m_buttons[1].get()], 1);
  EXPECT_EQ(m_listener->segments, std::vector<int64_t>{2});
  ASSERT_EQ(m_listener->changedValues.size(), 1u);
  EXPECT_NEAR(m_listener->changedValues[0], 0.8f, 0.01f);
  gtkwindowtest::savePicture(m_shot, "wz-controls-window-after");
}

// A double click reaches the scene as a double tap, after the first
// click's action and before the second's: what takes double taps (the
// playback panel's speed buttons) sees it. Clicks slower than the
// desktop's double-click time stay single.
TEST_F(ZGLControlsWindowTest, DoubleClickReachesTheSceneAsADoubleTap) {
  ASSERT_TRUE(waitForPixel(38, 132, 255, 0, 0));
  std::vector<std::string> got;
  class Taps : public ZObject {
   public:
    explicit Taps(std::vector<std::string>* out) : m_out(out) {}
    void doubleTap(ZGLControl*) { m_out->push_back("double tap"); }
    void action(ZGLControl*) { m_out->push_back("action"); }
    std::vector<std::string>* m_out;
  };
  ZSmartPtr<Taps> taps(new Taps(&got));
  m_buttons[0]->m_actionEvents.add(newSelector(taps.get(), &Taps::action));
  m_buttons[0]->m_doubleTapEvents.add(newSelector(taps.get(), &Taps::doubleTap));

  ASSERT_TRUE(moveTo(38, 132));
  ASSERT_TRUE(m_input->click(1, 2));
  ASSERT_TRUE(waitFor([&] { return got.size() >= 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"action", "double tap", "action"}));

  got.clear();
  int doubleClickMs = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &doubleClickMs, nullptr);
  ASSERT_TRUE(m_input->click(1));
  ASSERT_TRUE(waitFor([&] { return got.size() >= 1; }));
  // Longer than a double click may take.
  ZMainThreadLoop::runUntil([] { return false; }, doubleClickMs / 1000.0 + 0.2);
  ASSERT_TRUE(m_input->click(1));
  ASSERT_TRUE(waitFor([&] { return got.size() >= 2; }));
  ZMainThreadLoop::runUntil([] { return false; }, 0.2);
  EXPECT_EQ(got, (std::vector<std::string>{"action", "action"}));
}

}  // namespace

// fontconfig's caches live until exit, and so does a block llvmpipe's
// threads allocate from code without frame pointers: its stack ends at
// realloc.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:realloc\n";
}
