/*
 * Keeps a tiled sprite in step with the framebuffer of a layer record, or of the record's owner
 * when it has one. createSprite builds the sprite once; after that needsUpdate collects marks and
 * damage and decides whether a frame is worth drawing, and update applies the rectangles and
 * uploads the pixels. m_uploadPending carries the decision from one to the other and survives a
 * failed upload. Where several locks are held, the order is render manager, record, owner.
 */
#include "session_renderer/gl/HVGLFrameBufferSceneLayer.h"

#include "foundation/ZLockGuard.h"
#include "gl/scene/ZGLRenderManager.h"
#include "session_renderer/gl/HVGLTiledSprite.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"

Z_CLASS_NAME_DEF(HVGLFrameBufferSceneLayer);

namespace {

constexpr int32_t kEffectNormal = 9;

bool hasArea(const ZIntRect& r) { return r.size.width > 0 && r.size.height > 0; }

}  // namespace

HVGLFrameBufferSceneLayer::HVGLFrameBufferSceneLayer(HVPLayer* record, HVGLFrameBufferLayer* owner)
    : HVGLLayer(record), m_owner(owner) {}

HVGLFrameBufferSceneLayer::~HVGLFrameBufferSceneLayer() {
  if (!m_sprite) return;
  // The scene may keep the sprite longer than the record lives: it must not
  // take the record's lock any more.
  ZGLRenderManager* manager = renderManager();
  if (manager) pthread_mutex_lock(manager->mutex());
  m_sprite->setPixelOwner(nullptr, nullptr);
  if (manager) pthread_mutex_unlock(manager->mutex());
}

// Record first, then owner, released in reverse. Taking them in another order elsewhere could
// deadlock two threads.
void HVGLFrameBufferSceneLayer::lockRecords() {
  record()->lock();
  if (m_owner) m_owner->lock();
}

void HVGLFrameBufferSceneLayer::unlockRecords() {
  if (m_owner) m_owner->unlock();
  record()->unlock();
}

void HVGLFrameBufferSceneLayer::framebuffer(ZSmartPtr<RFBFramebuffer>& out) {
  out = nullptr;
  // The cast gives null for a layer that has no framebuffer interface, and out then stays null, so
  // callers must check it.
  if (auto* iface = zCast<MHVPFrameBufferLayer>(m_owner ? static_cast<HVPLayer*>(m_owner)
                                                        : record()))
    iface->framebuffer(out);
}

void HVGLFrameBufferSceneLayer::createSprite(ZSmartPtr<ZGLSprite>& out,
                                             ZGLRenderManager* manager) {
  out = nullptr;
  if (manager == nullptr) return;
  ZLockGuard managerGuard(manager->mutex());
  ZLockGuard guard(record()->mutex());
  // Later calls return the same sprite, whichever manager they pass.
  if (!m_sprite) {
    setRenderManagerMember(manager);
    HVGLTiledSprite::create(m_sprite, manager);
    applyPendingNow(manager, m_sprite.get(), kZGLKeyEffect);
    ZSmartPtr<RFBFramebuffer> fb;
    framebuffer(fb);
    m_sprite->setFramebufferNow(fb.get());
    HVPLayer* pixelOwner = m_owner ? static_cast<HVPLayer*>(m_owner) : record();
    // Not retained: the record owns this side, which owns the sprite.
    m_sprite->setPixelOwner(nullptr, pixelOwner->mutex());
    // This has to follow the sprite's creation, since without a sprite the rectangle taken from
    // the record goes nowhere. Marking the rectangles as changed then makes the next update set
    // the frame and the source.
    takeInvalidRegion();
    record()->markRectsChanged();
  }
  out = m_sprite.get();
}

ZGLSprite* HVGLFrameBufferSceneLayer::sprite() { return m_sprite.get(); }

bool HVGLFrameBufferSceneLayer::hasContent() {
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  return fb && fb->isValidated();
}

void HVGLFrameBufferSceneLayer::takeInvalidRegion() {
  // Hands the record's invalid rectangle over to the sprite's forced region. The record's lock
  // must be held.
  const ZIntRect invalid = record()->takeInvalidRect();
  if (hasArea(invalid) && m_sprite) m_sprite->uniteForcedRegionNow(invalid);
}

bool HVGLFrameBufferSceneLayer::needsUpdate() {
  ZLockGuard guard(record()->mutex());
  takeInvalidRegion();
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  // The update applies nothing before the picture is valid: asking for a
  // frame would draw every frame for nothing. The marks stay, and once the
  // framebuffer is valid they ask for the frame that uploads them.
  if (!fb || !fb->isValidated()) return false;
  // An upload still pending, for instance after a failure, or a changed rectangle asks for a frame
  // without looking at the damage. Setting the flag makes update send pixels along with the new
  // rectangles.
  if (m_uploadPending || record()->sourceRectChanged() || record()->frameRectChanged()) {
    m_uploadPending = true;
    return true;
  }
  const ZIntRect source = record()->sourceRect();
  bool changed = false;
  if (m_sprite) {
    // Only the shown part counts: with a source 100 wide from 0, a mark at x = 200 asks for no
    // frame. A sprite that missed an upload while hidden asks once it is displayed again.
    changed = m_sprite->forcedRegionNow().intersects(source) ||
              (m_sprite->missedWhileHidden() && m_sprite->isDisplayedNow());
  }
  // With an owner, framebuffer damage alone does not ask for a frame here.
  if (!m_owner && !changed) changed = m_damage.damage(fb.get()).intersects(source);
  m_uploadPending = changed;
  return m_uploadPending;
}

void HVGLFrameBufferSceneLayer::update(uint32_t* mask) {
  ZGLRenderManager* manager = renderManager();
  if (!manager || !m_sprite) return;
  ZLockGuard managerGuard(manager->mutex());
  // Unlocked by hand at the end, so nothing in between may return early.
  lockRecords();
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  if (fb && fb->isValidated()) {
    HVGLLayer::update(mask);
    HVPLayer* r = record();
    if (r->frameRectChanged()) {
      applyFrame(m_sprite.get(), frameInHolder(holderRect()), r->rotation());
      // The first argument clears the source mark and the second the frame mark. Each is cleared
      // only after its rectangle is applied, so with an invalid framebuffer both wait for a later
      // update.
      r->clearRectChanges(false, true);
    }
    if (r->sourceRectChanged()) {
      m_sprite->setSourceRectNow(r->sourceRect());
      r->clearRectChanges(true, false);
    }
    if (m_uploadPending) {
      // The record was unlocked after needsUpdate, so newer marks may have come in; taking them
      // here puts them into this upload.
      takeInvalidRegion();
      m_sprite->setFramebufferNow(fb.get());
      const HVGLTiledSprite::Upload result =
          m_sprite->updateFromFramebuffer(mask, m_damage.damage(fb.get()));
      // A failed upload keeps the framebuffer's marks for the next frame; a
      // hidden sprite sends the whole picture when it shows again.
      if (result != HVGLTiledSprite::Upload::kFailed) {
        m_damage.clear(fb.get());
        m_uploadPending = false;
      }
    }
  }
  unlockRecords();
}

void HVGLFrameBufferSceneLayer::setTextureFilter(int32_t filter) {
  if (m_sprite && m_sprite->textureFilter() != filter) m_sprite->applyTextureFilter(filter);
}

void HVGLFrameBufferSceneLayer::setUsesAlpha(bool usesAlpha) {
  // Effect 9 draws without alpha and effect 10 with it.
  if (m_sprite) m_sprite->setEffect(kEffectNormal + (usesAlpha ? 1 : 0));
}

void HVGLFrameBufferSceneLayer::markAllDirty() {
  lockRecords();
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  // The rectangle starts at the origin and has the full physical size, so it covers any source
  // rectangle within the picture.
  if (fb) fb->addDirtyRect(ZIntRect{{0, 0}, fb->physicalSize()});
  unlockRecords();
}

void HVGLFrameBufferSceneLayer::setContentHandler(std::function<void()> handler) {
  // A layer showing its owner's framebuffer leaves that framebuffer's handler alone, and the one
  // passed in is dropped. It is also dropped when there is no framebuffer yet, so call this once
  // one exists.
  if (m_owner) return;
  ZSmartPtr<RFBFramebuffer> fb;
  framebuffer(fb);
  if (fb) fb->setChangeHandler(std::move(handler));
}
