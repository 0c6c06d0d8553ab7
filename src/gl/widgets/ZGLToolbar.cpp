/*
 * Lays out the bar's children and shows an overflow indicator when a ZGLLayouterBox reports that
 * they did not fit. The indicator is itself a child, so measuring and layout both hide it first
 * and settle its visibility afterwards. Double taps go to a callback list.
 */
#include "gl/widgets/ZGLToolbar.h"
#include "foundation/ZThread.h"

#include <cmath>

#include "gl/scene/ZGLGestureEvents.h"
#include "gl/widgets/ZGLLayouterBox.h"

Z_CLASS_NAME_DEF(ZGLToolbar);

ZGLToolbar::ZGLToolbar() = default;
ZGLToolbar::~ZGLToolbar() = default;

void ZGLToolbar::create(ZSmartPtr<ZGLToolbar>& out, ZGLRenderManager* manager) {
  ZAssertMainThread();
  out = new ZGLToolbar();
  out->attach(manager);
}

ZGLLayoutBounds ZGLToolbar::computeLayoutBounds() {
  ZAssertMainThread();
  if (!m_overflowIndicator) return ZGLSprite::computeLayoutBounds();
  const bool wasVisible = m_overflowIndicator->isVisible();
  m_overflowIndicator->setVisible(false);
  const ZGLLayoutBounds bounds = ZGLSprite::computeLayoutBounds();
  // Restored because layoutContent compares against this state to detect a change.
  m_overflowIndicator->setVisible(wasVisible);
  return bounds;
}

void ZGLToolbar::handleMouse(ZGLMouseEvent*) {
  ZAssertMainThread();
}

void ZGLToolbar::handleTablet(ZGLTabletEvent*) {
  ZAssertMainThread();
}

void ZGLToolbar::handleHiLevel(ZGLHiLevelEvent* event) {
  ZAssertMainThread();
  auto* tap = zCast<ZGLTapEvent>(event);
  if (tap && tap->m_tapCount == 2) m_doubleTapEvents.invoke(this);
}

void ZGLToolbar::layoutContent() {
  ZAssertMainThread();
  // Held: a callback may replace the indicator.
  ZSmartPtr<ZGLSceneObject> indicator = m_overflowIndicator;
  const bool wasVisible = indicator && indicator->isVisible();
  if (indicator) indicator->setVisible(false);
  ZGLLayouter* own = layouter();
  if (own) own->layoutChildren(this);
  if (!indicator) return;
  auto* box = zCast<ZGLLayouterBox>(own);
  // The flag is read after layoutChildren has run; with another kind of layouter the indicator
  // stays hidden.
  if (box && box->m_overflowed) {
    // In a 300 by 40 bar, a 24 by 15 indicator goes to x 276 and y 12, cut from 12.5.
    const ZGLLayoutBounds b = indicator->layoutBounds();
    const ZSize size = frame().size;
    if (auto* sprite = zCast<ZGLSprite>(indicator.get()))
      sprite->setFrame(
          ZRect{{std::trunc(size.width - b.width), std::trunc((size.height - b.height) * 0.5)},
                {std::trunc(b.width), std::trunc(b.height)}});
    indicator->setVisible(true);
    if (!wasVisible) m_overflowChangedEvents.invoke(this, true);
  } else if (wasVisible) {
    m_overflowChangedEvents.invoke(this, false);
  }
}

ZGLLayoutBounds ZGLToolbar::overflowAccessoryBounds() {
  ZAssertMainThread();
  return m_overflowIndicator ? m_overflowIndicator->layoutBounds() : ZGLLayoutBounds{};
}

void ZGLToolbar::setOverflowIndicator(ZGLSceneObject* indicator) {
  ZAssertMainThread();
  if (m_overflowIndicator) removeChild(m_overflowIndicator.get());
  m_overflowIndicator = indicator;
  if (!indicator) return;
  // Hidden before it joins the children, so the first layout that shows it reports a change.
  indicator->applyVisible(false);
  addChild(indicator);
}
