/*
 * Lays sprite children out in a column from one list of records, which spriteChildren gathers for
 * both measure and layoutChildren. The layout first adds up the fixed heights to find the share of
 * a flexible child, then walks down from the top edge turning a running cursor into frames with y
 * upwards.
 */
#include "gl/widgets/ZGLLayouterStack.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLSprite.h"

Z_CLASS_NAME_DEF(ZGLLayouterStack);

namespace {

struct Item {
  ZGLSprite* sprite;
  ZGLLayoutBounds bounds;
};

// Every sprite child, in order, with its layout record.
std::vector<Item> spriteChildren(ZGLSceneObject* container, ZSmartPtr<ZArray>& hold) {
  std::vector<Item> items;
  container->children(hold);
  if (!hold) return items;
  for (uint64_t i = 0; i < hold->count(); ++i)
    if (auto* child = zCast<ZGLSprite>(hold->objectAtIndexUnretained(i)))
      items.push_back({child, child->layoutBounds()});
  return items;
}

}  // namespace

void ZGLLayouterStack::create(ZSmartPtr<ZGLLayouterStack>& out) { out = new ZGLLayouterStack(); }

ZGLLayoutBounds ZGLLayouterStack::measure(ZGLSceneObject* container) {
  ZGLLayoutBounds result;
  std::copy(std::begin(container->m_layoutFlags), std::end(container->m_layoutFlags), result.flags);
  ZSmartPtr<ZArray> hold;
  for (const Item& item : spriteChildren(container, hold)) {
    const ZGLLayoutBounds& r = item.bounds;
    // One flexible child makes the whole column flexible, so the flag reaches an enclosing
    // layouter.
    for (size_t f = 0; f < 3; ++f) result.flags[f] |= r.flags[f];
    result.width = std::max(result.width, r.width);
    // Flexible children count with their natural height here, although layoutChildren replaces it
    // with the share.
    result.height += r.height;
  }
  const ZGLSize3 clamped = container->clampSize({result.width, result.height, result.depth});
  result.width = clamped.width;
  result.height = clamped.height;
  result.depth = clamped.depth;
  return result;
}

void ZGLLayouterStack::layoutChildren(ZGLSceneObject* container) {
  auto* sprite = zCast<ZGLSprite>(container);
  if (!sprite) return;
  const ZSize size = sprite->frame().size;
  ZSmartPtr<ZArray> hold;
  const std::vector<Item> items = spriteChildren(container, hold);

  double sumH = 0;
  size_t flexCount = 0;
  for (const Item& item : items) {
    if (item.bounds.flags[1])
      ++flexCount;
    else
      sumH += item.bounds.height;
  }
  // With height 50 and fixed rows of 40 and 40, one flexible child gets -30.
  const double share = flexCount > 0 ? (size.height - sumH) / static_cast<double>(flexCount) : 0;

  double cursor = 0;
  for (const Item& item : items) {
    const ZGLLayoutBounds& r = item.bounds;
    const double w = r.flags[0] ? size.width : r.width;
    const double h = r.flags[1] ? share : r.height;
    // Alignments other than right and centre leave the child at the left edge.
    double x = 0;
    if (m_alignment == kAlignRight)
      x = size.width - w;
    else if (m_alignment == kAlignCentre)
      x = (size.width - w) * 0.5;
    // The cursor runs down from the top while y points up, so the child's own height is subtracted
    // too: height 100, cursor 30 and h 30 give 40.
    const double y = size.height - cursor - h;
    item.sprite->setFrame(ZRect{{std::trunc(x), std::trunc(y)}, {std::trunc(w), std::trunc(h)}});
    cursor += h;
  }
}
