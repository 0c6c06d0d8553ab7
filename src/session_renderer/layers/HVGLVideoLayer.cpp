/*
 * Sends decoded pictures to a bounded waiting list or, once a sink is attached, straight to that
 * sink. In the first case present records the picture itself; in the second the sink has to call
 * notePresented, or the source rectangle, last picture and count stay as they were.
 */
#include "session_renderer/layers/HVGLVideoLayer.h"

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(HVGLVideoLayer);
Z_CLASS_NAME_DEF(MHVPVideoSampleSink);

void HVGLVideoLayer::create(ZSmartPtr<HVGLVideoLayer>& out) { out = new HVGLVideoLayer(); }

HVGLVideoLayer::~HVGLVideoLayer() = default;

ZResult HVGLVideoLayer::present(ZObject* picture, const ZIntRect& rect) {
  if (picture == nullptr || rect.size.width <= 0 || rect.size.height <= 0)
    return kZResultInvalidArguments;
  ZSmartPtr<ZObject> sinkHold;
  MHVPVideoSampleSink* sink = nullptr;
  {
    ZLockGuard guard(&m_mutex);
    if (m_sink == nullptr) {
      if (!m_pendingSamples) ZMutableArray::create(m_pendingSamples);
      while (m_pendingSamples->count() >= kMaxPendingSamples) m_pendingSamples->removeFirstObject();
      // Room was made first, so the list never exceeds 20: after 25 pictures, 6 to 25 remain.
      m_pendingSamples->addObject(picture);
      // Takes the lock a second time, which works because it is recursive.
      notePresented(picture, rect);
      return kZResultOK;
    }
    // This reference keeps the sink's object alive through the call made without the lock.
    sinkHold = m_sinkObject;
    sink = m_sink;
  }
  // The sink is set once and kept: it stays valid after the lock is gone.
  sink->presentSample(picture, rect);
  return kZResultOK;
}

void HVGLVideoLayer::notePresented(ZObject* picture, const ZIntRect& rect) {
  ZLockGuard guard(&m_mutex);
  setSourceRect(rect);
  m_lastPicture = picture;
  ++m_presentedCount;
  m_hasSample = true;
}

void HVGLVideoLayer::attachSampleSink(MHVPVideoSampleSink* sink, ZSmartPtr<ZArray>& waiting) {
  ZLockGuard guard(&m_mutex);
  waiting = nullptr;
  if (sink == nullptr) return;
  // List and sink change hands under one lock, so a concurrent present either lands in this list
  // or reaches the sink.
  waiting = m_pendingSamples.get();
  m_pendingSamples = nullptr;
  m_sinkObject = sink->object();
  m_sink = sink;
}

bool HVGLVideoLayer::hasContent() { return hasSample(); }

bool HVGLVideoLayer::hasSample() {
  ZLockGuard guard(&m_mutex);
  return m_hasSample;
}

void HVGLVideoLayer::lastPicture(ZSmartPtr<ZObject>& out) {
  ZLockGuard guard(&m_mutex);
  out = m_lastPicture;
}

int64_t HVGLVideoLayer::presentedCount() {
  ZLockGuard guard(&m_mutex);
  return m_presentedCount;
}
