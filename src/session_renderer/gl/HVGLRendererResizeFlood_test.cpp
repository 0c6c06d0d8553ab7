// A VNC session whose server changes its desktop size a thousand times
// while the main thread draws frames, resizes the view and answers the
// renderer's scale reports by asking the session for its state, as the
// session window does. The session thread hands each size to the scene
// while the main thread's frame lays it out: neither may wait for a lock
// the other holds while it waits, so the flood must come to its end.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/ZClassFactory.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "session_renderer/gl/HVGLRendererHolder.h"
#include "support/gl/EGLTestContext.h"
#include "vnc/RFBConnectionTesting_test.h"
#include "vnc/RFBLoopbackServer_test.h"

namespace {

std::string be16(int v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(static_cast<int>(v >> 16)) + be16(v & 0xFFFF); }

// A FramebufferUpdate holding one DesktopSize pseudo-rectangle.
std::string desktopSize(int w, int h) {
  return std::string{0, 0, 0, 1} + be16(0) + be16(0) + be16(w) + be16(h) +
         be32(static_cast<uint32_t>(-223));
}

// A server that logs the client in without security and shows a 64x48
// screen; once told to go, it sends `changes` desktop sizes, alternating
// between two, and last the final one. It keeps reading what the client
// sends.
class ResizeFloodServer {
 public:
  static constexpr int kFinalW = 400, kFinalH = 160;

  explicit ResizeFloodServer(int changes) : m_changes(changes) {
    m_server.start([this](int fd) { serve(fd); });
  }
  int64_t port() const { return m_server.port(); }
  void go() { m_go = true; }
  bool allSent() const { return m_allSent; }

 private:
  void serve(int fd) {
    const std::string serverInit = be16(64) + be16(48) +
                                   std::string{32, 24, 0, 1, 0, static_cast<char>(255), 0,
                                               static_cast<char>(255), 0, static_cast<char>(255),
                                               16, 8, 0, 0, 0, 0} +
                                   be32(1) + "f";
    if (!rfbtest::LoopbackServer::sendAll(fd, "RFB 003.008\n") || !m_server.readCount(fd, 12) ||
        !rfbtest::LoopbackServer::sendAll(fd, std::string{1, 1}) || !m_server.readCount(fd, 1) ||
        !rfbtest::LoopbackServer::sendAll(fd, be32(0)) || !m_server.readCount(fd, 1) ||
        !rfbtest::LoopbackServer::sendAll(fd, serverInit))
      return;
    std::string flood;
    for (int i = 0; i < m_changes; ++i)
      flood += i % 2 == 0 ? desktopSize(200, 150) : desktopSize(180, 135);
    flood += desktopSize(kFinalW, kFinalH);
    // Sends while reading: a client that stops reading stops the sending
    // too, without blocking this thread past stop().
    size_t sent = 0;
    char sink[4096];
    while (!m_server.stopping()) {
      const bool sending = m_go && sent < flood.size();
      pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
      if (poll(&p, 1, 20) <= 0) continue;
      if (p.revents & POLLIN) {
        const ssize_t got = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (got == 0) return;
      }
      if ((p.revents & POLLOUT) && sending) {
        const ssize_t put =
            ::send(fd, flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put > 0) sent += static_cast<size_t>(put);
        if (sent == flood.size()) m_allSent = true;
      }
      if (p.revents & (POLLERR | POLLHUP)) return;
    }
  }

  const int m_changes;
  std::atomic<bool> m_go{false};
  std::atomic<bool> m_allSent{false};
  rfbtest::LoopbackServer m_server;
};

// Takes the first renderer the holder makes, as the session window does.
class Viewer : public ZObject {
 public:
  void added(MHVPWindowedRenderer* windowed) {
    if (!renderer) renderer = zCast<HVGLRenderer>(windowed->object());
  }
  // The window's answer to a new scale: it asks the session for its
  // settings and its control state.
  void scaleChanged(double) {
    ZSmartPtr<RFBServerSettings> settings;
    connection->settings(settings);
    (void)connection->isObserveOnly();
    ++answers;
  }
  ZSmartPtr<HVGLRenderer> renderer;
  RFBConnection* connection = nullptr;
  int answers = 0;
};

// Ends the program with a message when the test has not finished in time:
// a deadlocked main thread never comes back to fail the test itself.
class Watchdog {
 public:
  explicit Watchdog(double seconds)
      : m_thread([this, seconds] {
          std::unique_lock<std::mutex> lock(m_mutex);
          if (m_done.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
                return m_finished;
              }))
            return;
          std::fprintf(stderr, "The session and the main thread never finished: deadlock.\n");
          std::_Exit(1);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_finished = false;
  std::thread m_thread;
};

TEST(HVGLRendererResizeFloodTest, AThousandDesktopSizesWhileTheViewResizesComeToAnEnd) {
  wztest::EGLTestContext gl(160, 120);
  ASSERT_TRUE(gl.ok()) << gl.error();
  gl.bindTarget();
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  ZSmartPtr<ZObject> made;
  registry->createImplementation(made, ZClassFactory::kCompareCharacters, "MHVPRenderer", 0);
  ZSmartPtr<HVGLRendererHolder> holder(zCast<HVGLRendererHolder>(made.get()));
  ASSERT_TRUE(holder);
  ZSmartPtr<Viewer> viewer(new Viewer());
  holder->addRendererAddedObserver(newSelector(viewer.get(), &Viewer::added));

  Watchdog watchdog(60);
  ResizeFloodServer server(1000);
  rfbtest::Session session;
  ASSERT_TRUE(session.create(rfbtest::recordForPort(server.port())));
  session.connection->setDelegate(holder);
  viewer->connection = session.connection.get();
  ASSERT_EQ(session.connection->start(), kZResultOK);
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return viewer->renderer != nullptr; }, 20));
  ZSmartPtr<ZGLContext> context;
  ZGLContext::create(context, ZGLContextParams());
  HVGLRenderer* renderer = viewer->renderer.get();
  renderer->setupScene(context.get());
  renderer->scaleListeners.add(newSelector(viewer.get(), &Viewer::scaleChanged));
  renderer->setLiveResize(true, false);
  server.go();

  // Frames with the view changing size each time, until the last size
  // has reached the scene.
  const auto done = [&] {
    const HVDesktopRect screen = renderer->logicalRect();
    return server.allSent() && screen.width == ResizeFloodServer::kFinalW &&
           screen.height == ResizeFloodServer::kFinalH;
  };
  int frames = 0;
  while (!done() && session.observer->events().finished.empty()) {
    const double w = frames % 2 == 0 ? 160 : 120, h = frames % 2 == 0 ? 120 : 90;
    renderer->setViewportFrame(1, 1, 1, ZRect{{0, 0}, {w, h}});
    ZMainThreadLoop::runUntil([] { return false; }, 0.001);
    renderer->renderManager()->commitPendingChanges();
    renderer->renderFrame();
    ++frames;
  }
  EXPECT_TRUE(session.observer->events().finished.empty()) << "the session ended";
  EXPECT_TRUE(done());
  EXPECT_GT(viewer->answers, 0) << "the view never heard of a new scale";
  ZSmartPtr<RFBFramebuffer> framebuffer;
  session.connection->framebuffer(framebuffer);
  ASSERT_TRUE(framebuffer);
  EXPECT_EQ(framebuffer->size().width, ResizeFloodServer::kFinalW);
  EXPECT_EQ(framebuffer->size().height, ResizeFloodServer::kFinalH);
  EXPECT_TRUE(session.stop());
  renderer->scaleListeners.removeFromSelectorList(viewer.get());
  renderer->cleanup();
  holder->removeObservers(viewer.get());
}

}  // namespace
