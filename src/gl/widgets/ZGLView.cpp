/*
 * Carries a redraw from request to texture. setNeedsRedraw() sets one of two flags under the
 * manager's lock and asks for layout; layout() turns a deferred mark into a due one, has
 * drawContents() paint a new bitmap and sends it off as a property. applyProperty() receives that
 * value and applyContentBitmap() uploads it.
 */
#include "gl/widgets/ZGLView.h"

#include "foundation/ZLockGuard.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/imaging/ZColor.h"

Z_CLASS_NAME_DEF(ZGLView);

ZGLView::ZGLView() = default;
ZGLView::~ZGLView() = default;

void ZGLView::create(ZSmartPtr<ZGLView>& out, ZGLRenderManager* manager) {
  out = new ZGLView();
  out->attach(manager);
}

bool ZGLView::applyProperty(ZObject* value, uint32_t key) {
  if (key != kZGLViewKeyContentBitmap) return ZGLSprite::applyProperty(value, key);
  if (auto* bitmap = zCast<ZBitmap>(value)) applyContentBitmap(bitmap);
  return true;
}

void ZGLView::layout() {
  // A pass that runs without a layout request leaves the deferred mark where it is.
  if (m_redrawDeferred && needsLayout()) {
    m_redrawDeferred = false;
    m_needsRedraw = true;
  }
  ZGLSprite::layout();
  if (!m_needsRedraw) return;
  ZSmartPtr<ZBitmap> bitmap;
  createContentBitmap(bitmap);
  // The mark stays set, so a view with an empty frame draws in a later pass once it has a size.
  if (!bitmap) return;
  const ZIntSize size = bitmap->size();
  bitmap->lock();
  ZSmartPtr<ZBitmapCanvas> canvas;
  ZBitmapCanvas::create(canvas, bitmap.get());
  drawContents(ZRect{{0, 0}, {static_cast<double>(size.width), static_cast<double>(size.height)}},
               canvas.get());
  setContentBitmap(bitmap.get());
  m_needsRedraw = false;
  // The canvas paints into the locked bitmap, so it is released before the unlock.
  canvas = nullptr;
  bitmap->unlock();
}

void ZGLView::setFrame(const ZRect& rect) {
  // Read before the base stores the new frame; afterwards there would be no old size to compare.
  const ZRect current = frame();
  ZGLSprite::setFrame(rect);
  if (current.size.width != rect.size.width || current.size.height != rect.size.height)
    setNeedsRedraw();
}

void ZGLView::createContentBitmap(ZSmartPtr<ZBitmap>& out) {
  out = nullptr;
  const ZRect f = frame();
  // Written as a negation so that a NaN size is refused too.
  if (!(f.size.width > 0 && f.size.height > 0)) return;
  const double scale = contentScaleNow();
  // Truncates: a width of 0.4 at scale 2 gives 0, which the next check turns away.
  const auto width = static_cast<int64_t>(f.size.width * scale);
  const auto height = static_cast<int64_t>(f.size.height * scale);
  if (width <= 0 || height <= 0) return;
  ZGLRenderManager* manager = renderManager();
  ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
  ZSmartPtr<ZBitmap> made;
  ZBitmap::createPlatform(made, kZBitmapFormatBGRA32,
                          stateManager ? stateManager->context() : nullptr);
  if (!made || made->setSize(width, height) != kZResultOK) return;
  out = made;
}

void ZGLView::applyContentBitmap(ZBitmap* bitmap) {
  if (!bitmap) return;
  if (!texture()) {
    ZGLRenderManager* manager = renderManager();
    ZGLStateManager* stateManager = manager ? manager->stateManager() : nullptr;
    if (!stateManager) return;
    ZSmartPtr<ZGLTexture> made;
    stateManager->newTexture(made, textureFilter());
    setTextureMember(made.get());
  }
  if (texture()) texture()->uploadBitmap(bitmap);
}

void ZGLView::drawContents(const ZRect&, ZBitmapCanvas* canvas) {
  if (m_backgroundColor && canvas) canvas->fillWithColor(m_backgroundColor.get());
}

void ZGLView::setNeedsRedraw() {
  ZGLRenderManager* manager = renderManager();
  if (!manager) {
    m_needsRedraw = true;
    return;
  }
  // Held across the deferring test and the request, so both see the same state of the manager.
  ZLockGuard guard(manager->mutex());
  if (!manager->isDeferring() || isMainThread())
    m_needsRedraw = true;
  else
    m_redrawDeferred = true;
  // The manager's layout request carries the frame request and, while it
  // defers, the wait for the end of deferring.
  manager->setNeedsLayout(this);
}

void ZGLView::setContentBitmap(ZBitmap* bitmap) { setProperty(bitmap, kZGLViewKeyContentBitmap); }
