/*
 * Keeps a bitmap sized to the frame in pixels, repaints it when m_needsRedraw is set and uploads
 * it to the texture before the sprite's own prepare. setBoundingRect creates the texture and
 * bitmap and sizes the bitmap; a resize, a scale change and the redraw key just set the flag. The
 * next prepare that is not for picking and has a non-empty frame paints through drawContent and
 * clears the flag.
 */
#include "gl/scene/objects/ZGLLayer.h"

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTransformValue.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/objects/ZGLRenderInfo.h"

Z_CLASS_NAME_DEF(ZGLLayer);

void ZGLLayer::create(ZSmartPtr<ZGLLayer>& out, ZGLRenderManager* manager) {
  out = new ZGLLayer();
  out->attach(manager);
}

bool ZGLLayer::applyProperty(ZObject* value, uint32_t key) {
  if (key == kZGLKeyRedraw) {
    m_needsRedraw = true;
    return true;
  }
  return ZGLSprite::applyProperty(value, key);
}

void ZGLLayer::applyContentScale(float scale) {
  ZGLSprite::applyContentScale(scale);
  m_needsRedraw = true;
}

void ZGLLayer::applyBitmapScale(float scale) {
  ZGLSprite::applyBitmapScale(scale);
  m_needsRedraw = true;
}

void ZGLLayer::applyFontScale(float scale) {
  ZGLSprite::applyFontScale(scale);
  m_needsRedraw = true;
}

void ZGLLayer::setBoundingRect(const ZRect& rect) {
  ZGLSprite::setBoundingRect(rect);
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  if (!texture() && stateManager) {
    ZSmartPtr<ZGLTexture> made;
    stateManager->newTexture(made, textureFilter());
    setTextureMember(made.get());
  }
  if (!bitmapNow()) {
    ZSmartPtr<ZBitmap> made;
    ZBitmap::createPlatform(made, kZBitmapFormatBGRA32,
                            stateManager ? stateManager->context() : nullptr);
    setBitmapMember(made.get());
  }
  ZBitmap* pixels = bitmapNow();
  if (!pixels) return;
  const double width = rect.size.width * contentScaleNow();
  const double height = rect.size.height * contentScaleNow();
  const ZIntSize size = pixels->size();
  // An unchanged pixel size keeps the bitmap and its picture, so no repaint is asked for.
  if (static_cast<double>(size.width) == width && static_cast<double>(size.height) == height)
    return;
  // The casts drop fractions: 50.4 points at scale 2 make 100.8, so 100 pixels. An empty size or a
  // failed resize drops the bitmap, which sends prepare down its no-bitmap path until a later call
  // here makes a new one.
  if (width > 0 && height > 0) {
    if (pixels->setSize(static_cast<int64_t>(width), static_cast<int64_t>(height)) != kZResultOK)
      setBitmapMember(nullptr);
  } else {
    setBitmapMember(nullptr);
  }
  m_needsRedraw = true;
}

ZGLMatrix4 ZGLLayer::prepare(ZGLPrepareInfo* info) {
  ZBitmap* pixels = bitmapNow();
  if (!pixels) {
    // Nothing to paint: the layer's own transform is not applied.
    setWorldMatrixMember(info->accumulatedMatrix);
    setProjectionMatrixMember(info->projection);
    if (ZGLRenderManager* manager = renderManager()) {
      ZSmartPtr<ZGLTransformValue> transform;
      ZGLTransformValue::create(transform, info->accumulatedMatrix);
      manager->setPropertyLocked(this, transform.get(), kZGLKeyWorldTransform);
    }
    return info->accumulatedMatrix;
  }
  const ZRect f = frameNow();
  // A picking pass or an empty frame leaves the flag set, so the repaint waits for the next
  // prepare that can do it.
  if (!info->picking && m_needsRedraw && f.size.width > 0 && f.size.height > 0) {
    // Keeps the bitmap alive through the unlock even if drawContent replaces the layer's bitmap.
    ZSmartPtr<ZBitmap> hold(pixels);
    pixels->lock();
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, pixels);
    const float scale = contentScaleNow();
    // The subclass gets pixels, not points: a 100 × 50 frame at scale 2 is painted as 200 × 100.
    drawContent(ZRect{{0, 0}, {f.size.width * scale, f.size.height * scale}}, canvas.get());
    if (texture()) texture()->uploadBitmap(pixels);
    m_needsRedraw = false;
    // The canvas works on the locked pixels, so this reference goes before the unlock.
    canvas = nullptr;
    pixels->unlock();
  }
  return ZGLSprite::prepare(info);
}

void ZGLLayer::drawContent(const ZRect&, ZBitmapCanvas*) {}

void ZGLLayer::requestRedraw() { setProperty(nullptr, kZGLKeyRedraw); }
