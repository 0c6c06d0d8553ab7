/*
 * Connects a video record to a video sprite. createSprite makes the sprite once, registers this
 * object as the record's sample sink and queues the samples that were waiting; from then on
 * presentSample queues each picture as it comes. Placement and cropping take a separate path: the
 * record flags a changed rectangle, needsUpdate reports it, and updateVideo applies it and clears
 * the flag. Both paths take the manager's lock, then the record's.
 */
#include "session_renderer/gl/HVGLVideoSceneLayer.h"

#include "foundation/ZLockGuard.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLZIntRectValue.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/objects/ZGLVideoSprite.h"
#include "media/core/ZMediaSample.h"
#include "session_renderer/layers/HVGLVideoLayer.h"

Z_CLASS_NAME_DEF(HVGLVideoSceneLayer);

HVGLVideoSceneLayer::HVGLVideoSceneLayer(HVGLVideoLayer* record) : HVGLLayer(record) {}

HVGLVideoSceneLayer::~HVGLVideoSceneLayer() = default;

void HVGLVideoSceneLayer::createSprite(ZSmartPtr<ZGLSprite>& out, ZGLRenderManager* manager) {
  out = nullptr;
  if (manager == nullptr) return;
  ZLockGuard managerGuard(manager->mutex());
  ZLockGuard guard(record()->mutex());
  // A repeated call returns the existing sprite. After a failed creation m_sprite stays null and
  // no sink is attached, so a later call can try again.
  if (!m_sprite) {
    setRenderManagerMember(manager);
    ZGLStateManager* stateManager = manager->stateManager();
    ZGLVideoSprite::create(m_sprite, manager, stateManager ? stateManager->context() : nullptr);
    if (m_sprite) {
      // Its model arrives as a transaction and would put the unit quad's
      // bounds back over a frame placed before it: it is taken now.
      applyPendingNow(manager, m_sprite.get(), kZGLKeyModel);
      m_sprite->setAcceptsEvents(false);
      setUsesAlpha(false);
      ZSmartPtr<ZArray> waiting;
      static_cast<HVGLVideoLayer*>(record())->attachSampleSink(this, waiting);
      // presentSample needs the locks held here, so a picture arriving through the sink meanwhile
      // cannot be queued ahead of these older ones.
      for (uint64_t i = 0; waiting && i < waiting->count(); ++i)
        if (auto* sample = zCast<ZMediaSample>(waiting->objectAtIndexUnretained(i)))
          m_sprite->queueSample(sample);
    }
  }
  out = m_sprite.get();
}

ZGLSprite* HVGLVideoSceneLayer::sprite() { return m_sprite.get(); }

bool HVGLVideoSceneLayer::hasContent() {
  return static_cast<HVGLVideoLayer*>(record())->hasSample();
}

bool HVGLVideoSceneLayer::needsUpdate() {
  ZLockGuard guard(record()->mutex());
  return record()->sourceRectChanged() || record()->frameRectChanged();
}

void HVGLVideoSceneLayer::update(uint32_t* mask) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || !m_sprite) return;
  ZLockGuard managerGuard(manager->mutex());
  ZLockGuard guard(record()->mutex());
  updateVideo(mask);
}

void HVGLVideoSceneLayer::updateVideo(uint32_t* mask) {
  HVGLLayer::update(mask);
  HVPLayer* r = record();
  if (r->frameRectChanged()) {
    applyFrame(m_sprite.get(), frameInHolder(holderRect()), r->rotation());
    // The arguments name the source flag, then the frame flag. Each branch clears only its own, so
    // neither hides a change the other has yet to apply.
    r->clearRectChanges(false, true);
  }
  if (r->sourceRectChanged()) {
    ZSmartPtr<ZGLZIntRectValue> crop;
    ZGLZIntRectValue::create(crop, r->sourceRect());
    // Set directly on the sprite, which the manager's lock held by the caller allows, so the crop
    // takes effect within this update.
    m_sprite->applyProperty(crop.get(), kZGLKeyVideoRect);
    r->clearRectChanges(true, false);
  }
}

void HVGLVideoSceneLayer::setTextureFilter(int32_t) {}

void HVGLVideoSceneLayer::setUsesAlpha(bool usesAlpha) {
  // A call before the sprite exists is not remembered: createSprite starts the new sprite with the
  // mask off.
  if (!m_sprite) return;
  ZSmartPtr<ZNumber> flag;
  ZNumber::numberWithBool(flag, usesAlpha);
  m_sprite->applyProperty(flag.get(), kZGLKeyVideoUseAlphaMask);
}

void HVGLVideoSceneLayer::presentSample(ZObject* picture, const ZIntRect& rect) {
  ZGLRenderManager* manager = renderManager();
  if (!manager) return;
  ZLockGuard managerGuard(manager->mutex());
  ZLockGuard guard(record()->mutex());
  static_cast<HVGLVideoLayer*>(record())->notePresented(picture, rect);
  // Only decoded samples can be drawn; anything else is noted and dropped.
  if (auto* sample = zCast<ZMediaSample>(picture)) m_sprite->queueSample(sample);
}
