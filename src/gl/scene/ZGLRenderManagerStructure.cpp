// The render manager's scene structure requests: children lists edited
// through transactions, the parent an object will have once they apply, and
// layout requests from any thread.
#include "foundation/ZArray.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZThread.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLStateTransactionEntry.h"
#include "gl/scene/objects/ZGLSceneObject.h"

namespace {
enum { kAddChild, kAddChildren, kRemoveChild };
}

void ZGLRenderManager::editChildren(ZGLSceneObject* parent, int action, ZObject* item) {
  if (!parent) return;
  ZLockGuard guard(&m_lock);
  ZSmartPtr<ZArray> pending;
  pendingProperty(pending, parent, kZGLKeyChildren);
  // The queued list is never edited: a copy carries this change on top of it.
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::arrayWithArray(list, pending ? pending.get() : parent->childrenNow());
  if (action == kAddChild) list->addObject(item);
  if (action == kAddChildren) list->addObjectsFromArray(zCast<ZArray>(item));
  if (action == kRemoveChild) list->removeObject(item);
  setProperty(parent, list.get(), kZGLKeyChildren);
}

void ZGLRenderManager::addChildTransaction(ZGLSceneObject* parent, ZGLSceneObject* child) {
  if (child) editChildren(parent, kAddChild, child);
}

void ZGLRenderManager::addChildrenTransaction(ZGLSceneObject* parent, ZArray* children) {
  editChildren(parent, kAddChildren, children);
}

void ZGLRenderManager::removeChildTransaction(ZGLSceneObject* parent, ZGLSceneObject* child) {
  if (child) editChildren(parent, kRemoveChild, child);
}

void ZGLRenderManager::removeAllChildrenTransaction(ZGLSceneObject* parent) {
  if (!parent) return;
  ZSmartPtr<ZMutableArray> empty;
  ZMutableArray::create(empty);
  setProperty(parent, empty.get(), kZGLKeyChildren);
}

void ZGLRenderManager::pendingParent(ZSmartPtr<ZGLSceneObject>& out,
                                     const ZGLSceneObject* object) {
  out = nullptr;
  if (!object) return;
  ZLockGuard guard(&m_lock);
  if (!m_transactionsEnabled) {
    out = object->parent();
    return;
  }
  // The newest live children list that holds the object, whoever queued it.
  bool found = false;
  ZGLObject* holder = m_transactions.newestListHolder(object, kZGLKeyChildren, m_deferring, found);
  if (found) {
    out = zCast<ZGLSceneObject>(holder);
    return;
  }
  ZGLSceneObject* parent = object->parent();
  if (!parent) return;
  ZSmartPtr<ZArray> siblings;
  parent->children(siblings);
  if (siblings && siblings->containsObject(object)) out = parent;
}

void ZGLRenderManager::setNeedsLayout(ZGLSceneObject* object) {
  if (!object) return;
  ZLockGuard guard(&m_lock);
  if (!m_deferring || isMainThread()) {
    object->setNeedsLayoutFlag();
    m_layoutNeeded = true;
    requestFrame();
    return;
  }
  if (!m_deferredLayoutObjects) ZMutableArray::create(m_deferredLayoutObjects);
  m_deferredLayoutObjects->addObject(object);
}
