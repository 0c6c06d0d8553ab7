/*
 * Paints a filled rounded rectangle and runs its timed disappearance. show() makes the panel and
 * its children opaque and queues property 22 with a delay; applyProperty turns that property's
 * arrival into a recursive alpha animation. Setting the property directly takes the same path
 * without the wait.
 */
#include "session_renderer/gl/HVGLPanel.h"

#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/widgets/ZGLNotifierRenderer.h"

Z_CLASS_NAME_DEF(HVGLPanel);

void HVGLPanel::create(ZSmartPtr<HVGLPanel>& out, ZGLRenderManager* manager) {
  out = new HVGLPanel();
  out->attach(manager);
}

HVGLPanel::~HVGLPanel() = default;

bool HVGLPanel::applyProperty(ZObject* value, uint32_t key) {
  if (key != kHVGLPanelKeyFadeOut) return ZGLLayer::applyProperty(value, key);
  animateAlphaRecursive(0.0f, static_cast<float>(m_fadeOutDuration), 0.0f);
  return true;
}

void HVGLPanel::drawContent(const ZRect&, ZBitmapCanvas* canvas) {
  ZBitmap* pixels = canvas ? canvas->bitmap() : nullptr;
  if (!m_fillColor || !pixels) return;
  const ZIntSize size = pixels->size();
  // Clears the whole bitmap first, so the corners outside the rounding stay transparent.
  canvas->fillRect(0, ZIntRect{{0, 0}, {size.width, size.height}});
  canvas->setFillColor(m_fillColor.get());
  // The radius is in points, the bitmap in pixels: 10 points at scale 2 become 20 pixels.
  canvas->fillRoundedRect(ZRect{{0, 0}, {static_cast<double>(size.width),
                                         static_cast<double>(size.height)}},
                          m_cornerRadius * contentScaleNow());
}

bool HVGLPanel::holdsPointer() {
  ZGLRenderManager* manager = renderManager();
  auto* root = zCast<ZGLNotifierRenderer>(manager->rootRenderer());
  if (root && hitTestPoint(root->pointerLocation())) return true;
  // Climbs from the tracked object, so a control nested deeper in the panel counts too.
  for (ZGLSceneObject* node = manager->trackingObject(); node; node = node->parent())
    if (node == this) return true;
  return false;
}

void HVGLPanel::show() {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  // A pending fade-out trigger is called off, not fired.
  stopPropertyAnimationNow(kHVGLPanelKeyFadeOut);
  // Ends a running fade first, which could otherwise overwrite the 1.0 set next.
  completePropertyAnimationNowRecursive(kZGLKeyAlpha);
  setAlphaRecursive(1.0f);
  if (holdsPointer()) return;
  manager->animateProperty(this, nullptr, nullptr, kHVGLPanelKeyFadeOut, false, 0.0f,
                           static_cast<float>(m_autoHideDelay), true);
}
