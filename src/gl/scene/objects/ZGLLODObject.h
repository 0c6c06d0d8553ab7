// A poly object that carries several models of one shape (property 13, the
// levels, finest first) and shows the one suited to its size on screen: in
// every prepare it projects its bounding box and compares the larger
// diagonal, in window units, with the levels' detail thresholds. Elements
// that are no model are skipped. The bounding box is the first level's.
//
// Threading: setters and getters on any thread through the render manager;
// prepare and selectLevel on the main thread under the manager's lock. No
// callbacks.
#pragma once

#include "foundation/ZArray.h"
#include "gl/scene/objects/ZGLShadedObject.h"

enum ZGLLODObjectKey : uint32_t {
  kZGLKeyDetailLevels = 13,
};

class ZGLLODObject : public ZGLPolyObject {
  Z_DECLARE_CLASS(ZGLLODObject, ZGLPolyObject)

 public:
  ZGLLODObject();
  ~ZGLLODObject() override;

  static void create(ZSmartPtr<ZGLLODObject>& out, ZGLRenderManager* manager);

  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // The node's prepare, then the level for the size it now has.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;

  // Sets the levels and makes the first one the model.
  void setLevels(ZArray* levels);
  void levels(ZSmartPtr<ZArray>& out) const;

  // Makes the level for the projected size the model at once and prepares
  // it; answers its index, -1 when nothing was chosen (main thread).
  int64_t selectLevel(ZGLPrepareInfo* info);
  // The projected size selectLevel compares: the longer of the bounding
  // box's two diagonals in window units (main thread).
  double projectedSize(const ZGLPrepareInfo* info) const;
  // The level for a projected size: with n levels, going from n − 1 down
  // to 1, the first k whose threshold exceeds the size gives k + 1 (n − 1
  // for k = n − 1); none gives 0.
  static uint64_t levelForSize(const ZArray* levels, double size);

  ZArray* levelsNow() const { return m_levels.get(); }

 private:
  void releaseLevels();

  ZSmartPtr<ZArray> m_levels;
};
