/*
 * Adds an alpha mask, read from the record's framebuffer, to the video layer's update. needsUpdate
 * notes that work is pending and update clears the note after running the video part and, if the
 * sprite uses its mask and the framebuffer is validated, uploadMask. m_damage tracks what the mask
 * has yet to take, and uploadMask clears it once the pixels are handed over or refused.
 */
#include "session_renderer/gl/HVGLVideoAlphaSceneLayer.h"

#include <algorithm>

#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLVideoSprite.h"
#include "session_renderer/layers/HVGLVideoAlphaLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVGLVideoAlphaSceneLayer);

namespace {

constexpr const char* kTag = "GLRenderer";

}  // namespace

HVGLVideoAlphaSceneLayer::HVGLVideoAlphaSceneLayer(HVGLVideoAlphaLayer* record)
    : HVGLVideoSceneLayer(record) {}

HVGLVideoAlphaSceneLayer::~HVGLVideoAlphaSceneLayer() = default;

void HVGLVideoAlphaSceneLayer::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  static_cast<HVGLVideoAlphaLayer*>(record())->framebuffer(out);
}

bool HVGLVideoAlphaSceneLayer::needsUpdate() {
  ZLockGuard guard(record()->mutex());
  // Once set, the pending flag keeps the answer true until update runs, without asking for the
  // damage again.
  if (m_alphaUploadPending || record()->sourceRectChanged() || record()->frameRectChanged()) {
    m_alphaUploadPending = true;
    return true;
  }
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  m_alphaUploadPending = fb && m_damage.damage(fb.get()).intersects(record()->sourceRect());
  return m_alphaUploadPending;
}

void HVGLVideoAlphaSceneLayer::update(uint32_t* mask) {
  ZGLRenderManager* manager = renderManager();
  ZGLVideoSprite* sprite = videoSprite();
  if (!manager || !sprite) return;
  // The manager's lock comes before the record's, as in presentSample on the decoder's thread; the
  // opposite order here could deadlock the two.
  ZLockGuard managerGuard(manager->mutex());
  ZLockGuard guard(record()->mutex());
  updateVideo(mask);
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  // When no mask is taken, m_damage is left uncleared, so the change is still there for a later
  // update.
  if (sprite->useAlphaMaskNow() && fb && fb->isValidated()) uploadMask(fb.get());
  m_alphaUploadPending = false;
}

void HVGLVideoAlphaSceneLayer::uploadMask(RFBFramebuffer* fb) {
  ZGLVideoSprite* sprite = videoSprite();
  ZBitmap* b = fb->bitmap();
  if (b == nullptr) return;
  const ZIntRect source = record()->sourceRect();
  const ZIntSize size = source.size;
  b->beginAccess();
  const ZIntSize bitmapSize = b->size();
  const uint8_t* pixels = b->pixels();
  const int64_t rowBytes = b->rowBytes();
  const int32_t format = b->format();
  const bool bottomUp = b->isFlipped();
  // The mask is read from the bitmap's origin at the source rectangle's
  // size: a bitmap smaller than that would be read past its end.
  if (pixels == nullptr || size.width <= 0 || size.height <= 0 ||
      size.width > bitmapSize.width || size.height > bitmapSize.height) {
    zLog(kTag, this, 1, "alpha plane of %lld x %lld cannot cover the source of %lld x %lld",
         static_cast<long long>(bitmapSize.width), static_cast<long long>(bitmapSize.height),
         static_cast<long long>(size.width), static_cast<long long>(size.height));
    b->endAccess();
    // Cleared on refusal too, or the same damage would ask for an update that fails again every
    // frame.
    m_damage.clear(fb);
    return;
  }
  const ZIntSize maskSize = sprite->alphaMaskSize();
  if (maskSize.width == size.width && maskSize.height == size.height) {
    const ZIntRect region = m_damage.damage(fb).intersection(ZIntRect{{0, 0}, maskSize});
    if (region.size.width > 0 && region.size.height > 0) {
      const int32_t bytesPerPixel = b->bytesPerPixel();
      // For a region at (16, 4) with 4 bytes a pixel and 128 bytes a row, this is 4 * 128 + 16 * 4
      // = 576 bytes in.
      const uint8_t* first = pixels + region.origin.y * rowBytes + region.origin.x * bytesPerPixel;
      // Bottom-up rows put bitmap row y at texture row height - 1 - y.
      ZIntRect target = region;
      // With a mask 16 high, a region at y 2 of height 4 lands at 16 - 2 - 4 = 10.
      if (bottomUp) target.origin.y = maskSize.height - region.origin.y - region.size.height;
      sprite->updateAlphaMask(first, target, format, static_cast<uint64_t>(rowBytes), bottomUp);
    }
  } else {
    // A mask of another size cannot be patched, so it is replaced whole and the damage is not
    // consulted.
    sprite->setAlphaMask(pixels, size, format, static_cast<uint64_t>(rowBytes), bottomUp);
  }
  b->endAccess();
  m_damage.clear(fb);
}
