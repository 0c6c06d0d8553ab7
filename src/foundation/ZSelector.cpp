/*
 * Gives bound callbacks their casts by class name and the counting of their target, skipping a
 * null target.
 */
#include "foundation/ZSelector.h"

const char kZSelectorBaseClassName[] = "ZSelectorBase";
Z_CLASS_NAME_DEF(ZSelector);
Z_CLASS_NAME_DEF(ZSelectorWithTarget);

void* ZSelector::castTo(const char* name) const {
  // Compares addresses, so an equal text stored elsewhere does not match.
  if (name == kClassName || name == kZSelectorBaseClassName) return const_cast<ZSelector*>(this);
  return ZObject::castTo(name);
}

ZObject* ZSelectorWithTarget::retainTarget() {
  if (m_target) m_target->retain();
  return m_target;
}

void ZSelectorWithTarget::releaseTarget() {
  if (m_target) m_target->release();
}
