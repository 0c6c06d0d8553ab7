// The client end of the HVP channel "VIDEO" for one remote display: it
// says hello and what it can decode, asks for the display's video, takes
// each new stream's media type, picks a tile decoder for it and draws the
// frames into the session's framebuffer (through a framebuffer layer it
// gives the renderer), acknowledges frames, and passes on the cursor
// (position, images and the 32-entry cache, visibility), the lock-screen
// state, the beep and the display information.
//
// Messages are decoded on the transport's reading thread and queued; the
// client's own thread "HVPVideoClient" (from the first display
// information on) handles them in order. After the display information, a
// new media type and a stream's first picture it waits for the session's
// resume() (or startVideo() / setTargets()); an answer given from inside
// the observer counts, because each wait is for a newer answer than the
// one seen when the observer was called.
//
// Hostile input: a message that does not decode is refused by the module;
// a cursor cache index outside 0...31 is ignored with a log line; a frame
// the decoder refuses (a rectangle off the grid) is logged and dropped
// and the channel goes on; display rectangles outside 1...16384 are
// refused with a log line.
//
// Threading: the operations from any thread. The module's mutex guards
// the state; the observers are called on the client thread with no lock
// held (added before start()). stop() joins the thread. Logs under the
// tag "HVPVideoClient".
#pragma once

#include <pthread.h>

#include <array>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include "foundation/ZGeometry.h"
#include "foundation/ZSelector.h"
#include "hvp/core/HVPClientModule.h"
#include "hvp/core/HVPVideoMessages.h"

class HVGLFrameBufferLayer;
class HVPDecoder;
class HVPTransportDest;
class HVPTransportSrc;
class MHVPRenderer;
class RFBFramebuffer;
class ZBitmap;
class ZMediaType;
class ZObject;
class ZString;

class HVPVideoClient : public HVPClientModule {
  Z_DECLARE_CLASS(HVPVideoClient, HVPClientModule)

 public:
  static constexpr int32_t kCursorCacheSize = 32;
  static constexpr int32_t kClientVersion = 3;
  // A display side or offset the client takes from the agent.
  static constexpr int64_t kMaxDisplayDimension = 16384;

  using ClientList = ZSelectorList<HVPVideoClient*>;
  using DisplayInfoList = ZSelectorList<HVPVideoClient*, HVPVideoMessageDisplayInfo*>;
  using StartVideoList = ZSelectorList<HVPVideoClient*, int32_t>;
  using FormatList = ZSelectorList<HVPVideoClient*, ZMediaType*>;
  using CursorLocationList = ZSelectorList<HVPVideoClient*, double, double>;
  using CursorImageList = ZSelectorList<HVPVideoClient*, ZBitmap*, int64_t, int64_t, double>;
  using FlagList = ZSelectorList<HVPVideoClient*, bool>;
  using LockList = ZSelectorList<HVPVideoClient*, bool, bool>;
  using FailureList = ZSelectorList<HVPVideoClient*, int32_t, ZString*>;

  // additionalDisplay: a client of a display other than the main one.
  explicit HVPVideoClient(bool additionalDisplay);
  ~HVPVideoClient() override;

  // Opens the channel; the hello follows the agent's confirmation.
  ZResult start(HVPTransportSrc* source, HVPTransportDest* dest);
  // Ends the thread, drops the layer and closes the channel; once.
  ZResult stop();
  // Asks for the display's video into the framebuffer; a renderer given
  // first is kept for the client's life.
  ZResult startVideo(RFBFramebuffer* framebuffer, int32_t displayId, int64_t displayIndex,
                     const ZIntSize& physical, const ZIntRect& logical, uint32_t quality,
                     MHVPRenderer* renderer);
  ZResult setTargets(RFBFramebuffer* framebuffer, MHVPRenderer* renderer);
  // The session's answer after an observer that waits for one.
  void resume();
  ZResult setScreenSize(int64_t width, int64_t height);
  ZResult lockScreen(bool lock, ZString* text);
  ZResult setDisplayMode(uint32_t displayId, uint32_t mode);
  double frameRate();
  // Frames drawn so far (for tests and the statistics).
  int64_t framesDrawn();
  // The layer the pictures go to, or null.
  void framebufferLayer(ZSmartPtr<HVGLFrameBufferLayer>& out);

  // The codec list offered to the agent (the tile codec while no video
  // decoder is registered).
  static std::vector<int64_t> codecList();

  DisplayInfoList& displayInfoList() { return m_displayInfoList; }
  StartVideoList& serverStartVideoList() { return m_startVideoList; }
  FormatList& formatChangeList() { return m_formatList; }
  ClientList& streamStartedList() { return m_streamStartedList; }
  CursorLocationList& cursorLocationList() { return m_cursorLocationList; }
  CursorImageList& cursorImageList() { return m_cursorImageList; }
  FlagList& cursorVisibilityList() { return m_cursorVisibilityList; }
  LockList& lockScreenStatusList() { return m_lockList; }
  ClientList& beepList() { return m_beepList; }
  FlagList& stateChangeList() { return m_stateChangeList; }
  FailureList& failureList() { return m_failureList; }

  // HVPClientModule.
  void channelOpenResult(HVPTransportDest* dest, int64_t channel, int64_t result) override;
  void channelClosed(int64_t channel) override;

 protected:
  ZResult handleMessage(const uint8_t* bytes, uint64_t length, uint64_t endOffset) override;

 private:
  struct Queued {
    ZSmartPtr<HVPChannelMessage> message;
    uint8_t type = 0;
    uint64_t receivedAt = 0;  // monotonic microseconds
  };

  ZResult send(HVPChannelMessage* message);
  void sendClientInfo();
  void threadMain();
  // One queued message, mutex held (let go around observers and decoding):
  // a negative result ends the thread.
  ZResult handle(const Queued& entry);
  ZResult handleFrame(const Queued& entry);
  ZResult handleMediaType(HVPVideoMessageMediaType* message);
  void handleCursorImage(HVPVideoMessageNewCursorImage* message);
  void handleCachedCursor(HVPVideoMessageUseCachedCursor* message);
  // Lets go of the mutex, calls, takes it again.
  template <class... A, class... V>
  void raise(ZSelectorList<A...>& list, V... values);
  // Waits for an answer newer than seen: false when stopped meanwhile.
  bool waitForResume(uint64_t seen);
  // A decoder for the stream's type; -10120 when none accepts it.
  ZResult chooseDecoder(ZMediaType* type);
  void useFramebufferLayer();
  // Keeps the first renderer given; handOver: a layer to add to it.
  void takeRenderer(MHVPRenderer* renderer, ZSmartPtr<HVGLFrameBufferLayer>& handOver);
  static bool isUsableDisplayInfo(const HVPVideoMessageDisplayInfo* info);

  bool m_additionalDisplay;
  bool m_stopped = false;
  pthread_cond_t m_queueCondition;
  pthread_cond_t m_resumeCondition;
  uint64_t m_resumes = 0;
  std::deque<Queued> m_queue;
  std::thread m_thread;
  bool m_threadStarted = false;
  HVPMessageBuffer m_sendBuffer;
  ZSmartPtr<HVPVideoMessageStartVideo> m_startVideo;
  ZSmartPtr<RFBFramebuffer> m_framebuffer;
  ZSmartPtr<MHVPRenderer> m_renderer;
  ZSmartPtr<HVGLFrameBufferLayer> m_layer;
  ZIntRect m_layerFrame;
  int32_t m_displayId = -1;
  int64_t m_displayIndex = 0;
  ZSmartPtr<ZMediaType> m_streamType;
  ZSmartPtr<HVPDecoder> m_decoder;
  bool m_newStream = false;
  std::array<ZSmartPtr<ZBitmap>, kCursorCacheSize> m_cursors;
  std::array<ZIntPoint, kCursorCacheSize> m_hotSpots;
  std::array<double, kCursorCacheSize> m_cursorScales;
  uint64_t m_fpsWindowStart = 0;
  int64_t m_fpsFrames = 0;
  double m_fps = 0;
  int64_t m_framesDrawn = 0;

  DisplayInfoList m_displayInfoList;
  StartVideoList m_startVideoList;
  FormatList m_formatList;
  ClientList m_streamStartedList;
  CursorLocationList m_cursorLocationList;
  CursorImageList m_cursorImageList;
  FlagList m_cursorVisibilityList;
  LockList m_lockList;
  ClientList m_beepList;
  FlagList m_stateChangeList;
  FailureList m_failureList;
};
