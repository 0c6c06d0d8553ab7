/*
 * Copies the container's frame size onto each direct sprite child without asking for the child's
 * own layout bounds.
 */
#include "gl/widgets/ZGLLayouterSameAsParent.h"

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLSprite.h"

Z_CLASS_NAME_DEF(ZGLLayouterSameAsParent);

void ZGLLayouterSameAsParent::create(ZSmartPtr<ZGLLayouterSameAsParent>& out) {
  out = new ZGLLayouterSameAsParent();
}

ZGLLayoutBounds ZGLLayouterSameAsParent::measure(ZGLSceneObject*) { return {}; }

void ZGLLayouterSameAsParent::layoutChildren(ZGLSceneObject* container) {
  auto* sprite = zCast<ZGLSprite>(container);
  if (!sprite) return;
  // Only the size is taken: child frames are in the container's coordinates, so the container's
  // own origin must stay out.
  const ZSize size = sprite->frame().size;
  ZSmartPtr<ZArray> children;
  container->children(children);
  if (!children) return;
  for (uint64_t i = 0; i < children->count(); ++i)
    if (auto* child = zCast<ZGLSprite>(children->objectAtIndexUnretained(i)))
      child->setFrame(ZRect{{0, 0}, size});
}
