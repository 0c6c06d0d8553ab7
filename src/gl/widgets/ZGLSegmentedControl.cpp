/*
 * Keeps an array of buttons in step with the child list and with one selector per button.
 * setSegmentCount creates the array and alone adds or removes segments, so it is where a button
 * gains or loses its link to segmentActivated. That handler turns an activated button into its
 * index and passes both to m_segmentSelectedEvents. The two layout methods read the buttons' image
 * sizes through the same array. Until setSegmentCount first runs the array is null, and the
 * methods that read it check for that.
 */
#include "gl/widgets/ZGLSegmentedControl.h"
#include "foundation/ZThread.h"

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/widgets/ZGLButton.h"

Z_CLASS_NAME_DEF(ZGLSegmentedControl);

ZGLSegmentedControl::ZGLSegmentedControl() = default;

ZGLSegmentedControl::~ZGLSegmentedControl() {
  // A segment someone else still holds must not call back into a dead
  // container.
  for (uint64_t i = 0; m_segments && i < m_segments->count(); ++i)
    if (auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i)))
      segment->m_actionEvents.removeFromSelectorList(this);
}

void ZGLSegmentedControl::create(ZSmartPtr<ZGLSegmentedControl>& out,
                                 ZGLRenderManager* manager) {
  ZAssertMainThread();
  out = new ZGLSegmentedControl();
  out->attach(manager);
}

void ZGLSegmentedControl::attach(ZGLRenderManager* manager) {
  ZAssertMainThread();
  setRenderManager(manager);
}

ZGLLayoutBounds ZGLSegmentedControl::computeLayoutBounds() {
  ZAssertMainThread();
  ZGLLayoutBounds bounds = ZGLSceneObject::computeLayoutBounds();
  if (!m_segments) return bounds;
  int64_t width = 0, height = 0;
  for (uint64_t i = 0; i < m_segments->count(); ++i) {
    auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i));
    if (!segment) continue;
    int32_t w = 0, h = 0;
    segment->bitmapSizeInPoints(w, h);
    width += w;
    height += h;
  }
  // Each dimension is filled in on its own. With segments of 30x20, 40x24 and 20x16 points, a
  // control sized 200 by 0 reports 200 by 60, and one sized 0 by 0 reports 90 by 60.
  if (bounds.width == 0 && width != 0) bounds.width = static_cast<double>(width);
  if (bounds.height == 0 && height != 0) bounds.height = static_cast<double>(height);
  return bounds;
}

void ZGLSegmentedControl::setBoundingRect(const ZRect& rect) {
  ZAssertMainThread();
  ZGLSprite::setBoundingRect(rect);
  if (!m_segments) return;
  // Starts at 0 rather than at rect's origin, because segment rectangles are relative to the
  // container. Scaled widths of 30, 40 and 20 give x 0, 30 and 70.
  double x = 0;
  for (uint64_t i = 0; i < m_segments->count(); ++i) {
    auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i));
    if (!segment) continue;
    int32_t w = 0, h = 0;
    segment->scaledBitmapSize(w, h);
    segment->setBoundingRect(ZRect{{x, 0}, {static_cast<double>(w), static_cast<double>(h)}});
    x += w;
  }
}

void ZGLSegmentedControl::setSegmentCount(int64_t count) {
  ZAssertMainThread();
  if (!m_segments) ZMutableArray::create(m_segments);
  // Has to come before the unsigned cast, which would turn -1 into a huge count.
  if (count < 0) count = 0;
  const auto wanted = static_cast<uint64_t>(count);
  const uint64_t current = m_segments->count();
  if (wanted < current) {
    // Walks down from the last segment; going from 3 to 1 visits indices 2 and 1. Testing before
    // the decrement also lets the unsigned index stop correctly when wanted is 0.
    for (uint64_t i = current; i-- > wanted;) {
      auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i));
      if (!segment) continue;
      removeChild(segment);
      segment->m_actionEvents.removeFromSelectorList(this);
    }
    // The array is cut only after the loop, so each index still names its button while that button
    // is being detached.
    m_segments->removeObjectsInRange(wanted, current - wanted);
    return;
  }
  for (uint64_t i = current; i < wanted; ++i) {
    ZSmartPtr<ZGLButton> segment;
    ZGLButton::create(segment, renderManager());
    // Directly: the button is new, nothing else can have queued a value.
    ZSmartPtr<ZNumber> toggles;
    ZNumber::numberWithBool(toggles, m_exclusive);
    segment->applyProperty(toggles.get(), kZGLButtonKeyToggles);
    segment->m_actionEvents.add(newSelector(this, &ZGLSegmentedControl::segmentActivated));
    m_segments->addObject(segment.get());
    addChild(segment.get());
  }
}

int64_t ZGLSegmentedControl::segmentCount() const {
  ZAssertMainThread();
  return m_segments ? static_cast<int64_t>(m_segments->count()) : 0;
}

void ZGLSegmentedControl::segmentAt(ZSmartPtr<ZGLButton>& out, int64_t index) const {
  ZAssertMainThread();
  out = nullptr;
  // The negative test runs before the cast, and out is already null by now, so a rejected index
  // never leaves the caller's earlier button in place.
  if (index < 0 || !m_segments || static_cast<uint64_t>(index) >= m_segments->count()) return;
  out = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(static_cast<uint64_t>(index)));
}

void ZGLSegmentedControl::setExclusive(bool exclusive) {
  ZAssertMainThread();
  // Stored as well as passed on, because setSegmentCount reads it for segments created later.
  m_exclusive = exclusive;
  for (uint64_t i = 0; m_segments && i < m_segments->count(); ++i)
    if (auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i)))
      segment->setToggles(exclusive);
}

void ZGLSegmentedControl::selectSegment(int64_t index) {
  ZAssertMainThread();
  if (!m_exclusive || !m_segments || index < 0 ||
      static_cast<uint64_t>(index) >= m_segments->count())
    return;
  for (uint64_t i = 0; i < m_segments->count(); ++i)
    if (auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i)))
      segment->setOn(i == static_cast<uint64_t>(index));
}

void ZGLSegmentedControl::segmentActivated(ZGLControl* control) {
  if (!m_segments) return;
  uint64_t index = 0;
  // The index is looked up on each activation by comparing pointers, so it stays right after the
  // count has changed.
  while (index < m_segments->count() && m_segments->objectAtIndexUnretained(index) != control)
    ++index;
  if (index == m_segments->count()) return;
  // Only the other segments are switched off. The activated one keeps the state its own toggle
  // gave it, which is why activating a lit segment can leave none on.
  if (m_exclusive)
    for (uint64_t i = 0; i < m_segments->count(); ++i)
      if (i != index)
        if (auto* segment = zCast<ZGLButton>(m_segments->objectAtIndexUnretained(i)))
          segment->setOn(false);
  // This reference keeps the button alive if a callback shrinks the control while the list is
  // still running.
  ZSmartPtr<ZGLButton> segment(zCast<ZGLButton>(control));
  m_segmentSelectedEvents.invoke(segment.get(), static_cast<int64_t>(index));
}
