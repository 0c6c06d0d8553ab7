/*
 * Lays out a row from one list of records. shownChildren collects each shown sprite with its
 * layout bounds, and both measure and layoutChildren work from that list. The layout sums minimum
 * and preferred widths, settles on preferred, shrunk or overflowing widths, then walks left to
 * right giving each child a frame and, through setPlaced, its placed flag. m_overflowed is
 * rewritten by each pass over a sprite container.
 */
#include "gl/widgets/ZGLLayouterQueue.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "gl/scene/objects/ZGLSprite.h"

Z_CLASS_NAME_DEF(ZGLLayouterQueue);

namespace {

struct Item {
  ZGLSprite* sprite;
  ZGLLayoutBounds bounds;
  bool flexibleX() const { return bounds.flags[0] != 0; }
  bool flexibleY() const { return bounds.flags[1] != 0; }
};

// The shown sprite children, in order, with their layout records.
std::vector<Item> shownChildren(ZGLSceneObject* container, ZSmartPtr<ZArray>& hold) {
  // The items carry unretained pointers, so the caller passes in hold and keeps the array for as
  // long as it uses them.
  std::vector<Item> items;
  container->children(hold);
  if (!hold) return items;
  for (uint64_t i = 0; i < hold->count(); ++i) {
    auto* child = zCast<ZGLSprite>(hold->objectAtIndexUnretained(i));
    // isVisible decides, not the displayed state: a child hidden by setPlaced stays listed, takes
    // part in the next pass and can come back.
    if (child && child->isVisible()) items.push_back({child, child->layoutBounds()});
  }
  return items;
}

void setPlaced(ZGLSprite* child, bool placed) {
  ZSmartPtr<ZNumber> flag;
  ZNumber::numberWithBool(flag, placed);
  child->setProperty(flag.get(), kZGLKeyLayoutVisible);
  child->invalidateLayoutBounds();
}

}  // namespace

void ZGLLayouterQueue::create(ZSmartPtr<ZGLLayouterQueue>& out) { out = new ZGLLayouterQueue(); }

ZGLLayoutBounds ZGLLayouterQueue::measure(ZGLSceneObject* container) {
  ZGLLayoutBounds result;
  // The container's own flags are the start value and flexible children add theirs, so flexibility
  // passes up through nested rows.
  std::copy(std::begin(container->m_layoutFlags), std::end(container->m_layoutFlags), result.flags);
  ZSmartPtr<ZArray> hold;
  const std::vector<Item> items = shownChildren(container, hold);
  for (size_t i = 0; i < items.size(); ++i) {
    const ZGLLayoutBounds& r = items[i].bounds;
    const double gap = i == 0 ? 0 : m_spacing;
    result.flags[0] |= r.flags[0];
    result.flags[1] |= r.flags[1];
    // A child without a minimum counts with its full width: widths 20 (minimum 15) and 30 (none)
    // with spacing 4 give 15 + 30 + 4 = 49.
    result.minimumWidth += (r.minimumWidth > 0 ? r.minimumWidth : r.width) + gap;
    result.minimumHeight = std::max(result.minimumHeight, r.minimumHeight);
    result.width += r.width + gap;
    result.height = std::max(result.height, r.height);
  }
  // Only the content is clamped. The insets come on top, and the minimum sums stay unclamped, so
  // minimumWidth can exceed width.
  const ZGLSize3 clamped = container->clampSize({result.width, result.height, result.depth});
  result.width = clamped.width + m_insetLeft + m_insetRight;
  result.height = clamped.height + m_insetTop + m_insetBottom;
  result.depth = clamped.depth;
  result.minimumWidth += m_insetLeft + m_insetRight;
  result.minimumHeight += m_insetTop + m_insetBottom;
  return result;
}

void ZGLLayouterQueue::layoutChildren(ZGLSceneObject* container) {
  auto* sprite = zCast<ZGLSprite>(container);
  if (!sprite) return;
  const ZSize size = sprite->frame().size;
  ZSmartPtr<ZArray> hold;
  const std::vector<Item> items = shownChildren(container, hold);

  // What a child adds to the sums, its leading spacing included.
  auto minimumPart = [&](size_t i) {
    const ZGLLayoutBounds& r = items[i].bounds;
    const double gap = i == 0 ? 0 : m_spacing;
    // A flexible child adds only its spacing to the sums; its width comes from share below.
    if (items[i].flexibleX()) return gap;
    return (r.minimumWidth > 0 ? r.minimumWidth : std::max(r.width, r.minimumWidth)) + gap;
  };
  auto preferredPart = [&](size_t i) {
    const ZGLLayoutBounds& r = items[i].bounds;
    const double gap = i == 0 ? 0 : m_spacing;
    if (items[i].flexibleX()) return gap;
    return std::max(r.width, r.minimumWidth) + gap;
  };

  m_overflowed = 0;
  double sumMin = 0, sumPref = 0;
  size_t flexCount = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    sumMin += minimumPart(i);
    sumPref += preferredPart(i);
    if (items[i].flexibleX()) ++flexCount;
  }

  double innerW = size.width - m_insetLeft - m_insetRight;
  const double innerH = size.height - m_insetTop - m_insetBottom;
  bool shrink = false;
  if (sumPref <= innerW) {
    shrink = false;
  } else if (innerW >= sumMin) {
    shrink = true;
  } else {
    innerW -= container->overflowAccessoryBounds().width;
    m_overflowed = 1;
    // Takes children off the end of the sums until the rest fit. With 100 inside, accessory 15,
    // spacing 5 and four children of 30, sumMin goes 135, 100, 65 against 85.
    for (size_t i = items.size(); i-- > 0 && sumMin > innerW;) {
      sumMin -= minimumPart(i);
      sumPref -= preferredPart(i);
      if (items[i].flexibleX()) --flexCount;
    }
    shrink = sumPref > innerW;
  }

  double share = flexCount > 0 ? (innerW - sumPref) / static_cast<double>(flexCount) : 0;
  // sumPref can exceed innerW; without the floor a flexible child would get a negative width.
  share = std::max(0.0, share);

  double x = m_insetLeft;
  for (size_t i = 0; i < items.size(); ++i) {
    const ZGLLayoutBounds& r = items[i].bounds;
    const double left = x + (i == 0 ? 0 : m_spacing);
    double w;
    if (shrink && r.minimumWidth > 0) {
      // sumMin holds widths already given plus the minimums still owed. With 100 inside and three
      // children of 50, minimum 20, it goes 60, 90, 100 and the widths come out 50, 30, 20.
      w = innerW > sumMin - r.minimumWidth + r.width ? r.width : innerW - sumMin + r.minimumWidth;
      sumMin += w - r.minimumWidth;
    } else {
      w = items[i].flexibleX() ? share : r.width;
    }
    const double h = items[i].flexibleY() ? innerH : r.height;
    double y = m_insetBottom;
    if (m_alignment == kAlignCentre)
      y += (innerH - h) * 0.5;
    else if (m_alignment == kAlignTop)
      y += innerH - h;
    // x keeps its fractions and only the frame is truncated, so rounding does not add up along the
    // row.
    x = left + w;
    // A child ending exactly on the inner edge is placed. An unplaced one keeps its old frame.
    const bool placed = !(left + w > innerW + m_insetLeft && m_hidesOverflow);
    if (placed)
      items[i].sprite->setFrame(
          ZRect{{std::trunc(left), std::trunc(y)}, {std::trunc(w), std::trunc(h)}});
    setPlaced(items[i].sprite, placed);
  }
}
