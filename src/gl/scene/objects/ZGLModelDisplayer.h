// Draws an arbitrary model (property 12), such as one the model loader
// read, with its effect (10) and, when it has one holding an image, its
// texture on unit 0, opaque (an effect's alpha is set to 1). Unlike a sprite it scales nothing to a
// frame: the model's own coordinates go through the node's accumulated transform. It chooses the
// primitive kind (16), the line width of line primitives (17, times the content and draw scale
// factors) and whether polygon offset is on while it draws (18).
//
// Threading: setters and getters on any thread through the render manager;
// prepare and render on the main thread under the manager's lock. No
// callbacks.
#pragma once

#include "gl/scene/objects/ZGLShadedObject.h"

enum ZGLModelDisplayerKey : uint32_t {
  kZGLKeyPrimitiveKind = 16,
  kZGLKeyLineWidth = 17,
  kZGLKeyPolygonOffset = 18,
};

class ZGLModelDisplayer : public ZGLTexturedObject {
  Z_DECLARE_CLASS(ZGLModelDisplayer, ZGLTexturedObject)

 public:
  ZGLModelDisplayer();
  ~ZGLModelDisplayer() override;

  static void create(ZSmartPtr<ZGLModelDisplayer>& out, ZGLRenderManager* manager);

  // A value that is no number (null included) sets the default: triangles,
  // width 0, offset off.
  bool applyProperty(ZObject* value, uint32_t key) override;
  void propertyValue(ZSmartPtr<ZObject>& out, uint32_t key) const override;
  // Keeps the accumulated transform and the view matrix for the draw.
  ZGLMatrix4 prepare(ZGLPrepareInfo* info) override;
  // Nothing without a model, its vertex buffer, an effect or its program.
  void render(ZGLRenderInfo* info) override;

  // kZGLPrimitive* of the draw; triangles by default.
  int32_t primitiveKind() const;
  void setPrimitiveKind(int32_t kind);
  float lineWidth() const;
  void setLineWidth(float width);
  bool polygonOffset() const;
  void setPolygonOffset(bool enabled);

  int32_t primitiveKindNow() const { return m_primitiveKind; }
  float lineWidthNow() const { return m_lineWidth; }
  bool polygonOffsetNow() const { return m_polygonOffset; }

 private:
  int32_t m_primitiveKind;
  float m_lineWidth = 0;
  bool m_polygonOffset = false;
  ZGLMatrix4 m_viewMatrix;
};
