/*
 * Passes media samples on to a video layer, with one mutex keeping a layer change and a sample's
 * delivery apart.
 */
#include "hvp/channels/video/HVPVideoOut.h"

#include "foundation/ZGeometry.h"
#include "foundation/ZLockGuard.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLVideoLayer.h"

Z_CLASS_NAME_DEF(HVPVideoOut);

void HVPVideoOut::create(ZSmartPtr<HVPVideoOut>& out) { out = new HVPVideoOut; }

HVPVideoOut::~HVPVideoOut() = default;

void HVPVideoOut::setLayer(HVGLVideoLayer* layer) {
  ZLockGuard guard(&m_mutex);
  m_layer = layer;
}

ZResult HVPVideoOut::acceptsType(ZMediaType* type) {
  ZLockGuard guard(&m_mutex);
  if (!type) return kZResultFail;
  switch (type->format()) {
    case 300:
    case 301:
    case 303:
    case 304:
      return kZResultOK;
    default:
      return kZResultFail;
  }
}

ZResult HVPVideoOut::putSample(ZMediaSample* sample) {
  ZLockGuard guard(&m_mutex);
  // With no layer set, a sample is dropped and reported as a success, even a null one, because
  // this test precedes the argument check.
  if (!m_layer) return kZResultOK;
  if (!sample || !sample->mediaType()) return kZResultInvalidArguments;
  ZMediaType* type = sample->mediaType();
  ZIntRect rect;
  rect.size.width = type->int64Attribute(kZMediaTypeWidth);
  rect.size.height = type->int64Attribute(kZMediaTypeHeight);
  // Called with the mutex held, so setLayer() on another thread waits until present() returns.
  return m_layer->present(sample, rect);
}
