/*
 * Blinks a notifier's icon by adding up frame times in prepare and flipping the icon's visibility
 * when the sum passes two seconds. There is no timer behind it, so each prepare asks for a further
 * frame; without that the blink would stall in a still scene. Hovering changes the icon's alpha,
 * not its visibility, so the two effects don't disturb each other.
 */
#include "session_renderer/gl/HVGLBlinkNotifier.h"

#include "gl/scene/ZGLEvent.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "gl/widgets/ZGLLinkLabel.h"

Z_CLASS_NAME_DEF(HVGLBlinkNotifier);

namespace {

constexpr double kBlinkPeriod = 2.0;
constexpr float kHoveredIconAlpha = 0.2f;

}  // namespace

void HVGLBlinkNotifier::create(ZSmartPtr<HVGLBlinkNotifier>& out, ZGLRenderManager* manager) {
  out = new HVGLBlinkNotifier();
  out->attach(manager);
}

HVGLBlinkNotifier::~HVGLBlinkNotifier() = default;

void HVGLBlinkNotifier::attach(ZGLRenderManager* manager) {
  HVGLNotifier::attach(manager);
  imageSprite()->setAcceptsEvents(false);
  label()->setAcceptsEvents(false);
}

ZGLMatrix4 HVGLBlinkNotifier::prepare(ZGLPrepareInfo* info) {
  m_blinkElapsed += info->frameTime;
  if (m_blinkElapsed > kBlinkPeriod) {
    // The overshoot is dropped, not carried over, so one long frame flips the icon once.
    m_blinkElapsed = 0.0;
    ZGLSprite* icon = imageSprite();
    icon->applyVisible(!icon->visibleNow());
  }
  info->needsFrame = true;
  return HVGLNotifier::prepare(info);
}

void HVGLBlinkNotifier::render(ZGLRenderInfo* info) { ZGLSprite::render(info); }

void HVGLBlinkNotifier::handleHiLevel(ZGLHiLevelEvent* event) {
  auto* hover = zCast<ZGLHoverEvent>(event);
  if (!hover) return;
  if (hover->m_state == kZGLEventBegan)
    imageSprite()->setAlpha(kHoveredIconAlpha);
  else if (hover->m_state == kZGLEventEnded)
    imageSprite()->setAlpha(1.0f);
}
