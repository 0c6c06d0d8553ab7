/*
 * Keeps a copy of the caller's path for the next start(); null clears the stored one.
 */
#include "foundation/ZFSChangeNotificator.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZFSChangeNotificator);

ZFSChangeNotificator::~ZFSChangeNotificator() = default;

void ZFSChangeNotificator::setPath(const ZString* path) {
  ZSmartPtr<ZObject> copy;
  if (path) path->copy(copy);
  m_path = copy.cast<ZString>();
}
