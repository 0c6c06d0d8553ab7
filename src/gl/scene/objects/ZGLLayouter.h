// What a scene node needs of a layouter: the layout bounds it gives a node,
// and the placing of a node's children. The box, queue, stack and
// same-as-parent layouters of the widgets implement it.
//
// Threading: main thread, under the render manager's lock (the layout pass).
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLSceneObject;

// The size a node wants and the least it accepts; the flags ask a layouter
// to stretch the node (first: to the width, second: to the height).
struct ZGLLayoutBounds {
  double width = 0, height = 0, depth = 0;
  double minimumWidth = 0, minimumHeight = 0, minimumDepth = 0;
  uint8_t flags[4] = {0, 0, 0, 0};
};

class ZGLLayouter : public ZObject {
  Z_DECLARE_CLASS(ZGLLayouter, ZObject)

 public:
  virtual ZGLLayoutBounds measure(ZGLSceneObject* node) = 0;
  virtual void layoutChildren(ZGLSceneObject* node) = 0;
};
