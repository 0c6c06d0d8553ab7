// A model: the geometry a scene object draws. An array of float vertex
// values (layout.stride floats a vertex), an optional array of 32-bit
// indices, the vertex layout and the box of the positions. Models live on
// the CPU side; the first prepare makes a backend vertex buffer from the
// arrays and registers the model with the state manager, which from then on
// releases, recreates and re-uploads it with the GPU context.
//
// Owns: both arrays (allocated with zAlloc; the taking forms adopt arrays
// allocated that way) and its vertex buffer, which points at the model's
// layout and so must not outlive it.
//
// Threading: created on any thread; prepared, drawn, released on the
// rendering (main) thread. The last reference may be dropped elsewhere:
// unregistering takes the state manager's lock.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "gl/scene/ZGLVertexLayout.h"
#include "gl/scene/math/ZGLBBox.h"

class ZGLStateManager;
class ZGLVertexBuffer;

class ZGLModel : public ZObject {
  Z_DECLARE_CLASS(ZGLModel, ZObject)

 public:
  ~ZGLModel() override;

  // Copies of the arrays (only those with a count above 0); the bounds are
  // computed when computeBounds is set.
  static void createWithVertices(ZSmartPtr<ZGLModel>& out, const float* values,
                                 int32_t valueCount, const uint32_t* indices, int32_t indexCount,
                                 bool computeBounds, const ZGLVertexLayout& layout);
  // The same, adopting the arrays.
  static void createTakingArrays(ZSmartPtr<ZGLModel>& out, float* values, int32_t valueCount,
                                 uint32_t* indices, int32_t indexCount, bool computeBounds,
                                 const ZGLVertexLayout& layout);
  // No arrays yet.
  static void create(ZSmartPtr<ZGLModel>& out, const ZGLVertexLayout& layout);

  // Wide line segments for effect 6 from point pairs (0, 1), (2, 3) …, an
  // odd last point ignored: five vertices and six indices a pair, the
  // fourth float of each point overwritten by the side marker, two
  // attribute sets a vertex (its own end and the other). With indices, they
  // select the points. Null for a stride below 4 or an index past the
  // points.
  static void createLines(ZSmartPtr<ZGLModel>& out, const float* points, int32_t valueCount,
                          const uint32_t* indices, int32_t indexCount,
                          const ZGLVertexLayout& layout);
  // Wide joined strips for effect 7: 2n + 4 vertices (2n + 6 closed), each
  // seeing the previous, current and next point in its three sets. Null
  // for fewer than 2 points, a stride below 4 or an index past the points.
  static void createLineStrip(ZSmartPtr<ZGLModel>& out, const float* points, int32_t valueCount,
                              const uint32_t* indices, int32_t indexCount, bool closed,
                              const ZGLVertexLayout& layout);

  // Adopts the array (the previous one is freed).
  void setVertices(float* values, int32_t count, bool computeBounds);
  // Copies it; nothing for a count of 0.
  void setVerticesCopy(const float* values, int32_t count, bool computeBounds);
  void setIndices(uint32_t* indices, int32_t count);
  void setIndicesCopy(const uint32_t* indices, int32_t count);

  // A new model with copies of the arrays and the layout; the bounds are
  // computed again unless this model's are all zero.
  virtual void copyModel(ZSmartPtr<ZGLModel>& out) const;
  // A model derived from a parameter (the vertex repository's keyed
  // variants); a plain model answers a copy of itself.
  virtual void createWithParameter(ZSmartPtr<ZGLModel>& out, ZObject* parameter) const;

  // True at once when a buffer exists; false without a state manager or
  // when the backend makes none. Otherwise makes the buffer from the
  // arrays, registers with the manager and answers true.
  bool prepare(ZGLStateManager* stateManager);

  // Called by the state manager on every registered model. Each answers -1
  // without a buffer or without the buffer's state manager.
  // The arrays again into the existing buffer (its reload's result).
  virtual int32_t reupload();
  // Context going away: DirectX buffers suspend (their result); OpenGL and
  // Metal buffers drop their GPU objects (0); other backends -1.
  virtual int32_t releaseGPUResources();
  // Context back: DirectX buffers restore; OpenGL and Metal get a new
  // buffer from the arrays in place of the old one (0, or -1 when none
  // could be made); other backends -1.
  virtual int32_t recreateGPUResources();
  // Render-manager shutdown: the buffer drops its GPU objects.
  virtual void releaseBuffers();

  ZGLVertexBuffer* vertexBuffer() const { return m_vertexBuffer.get(); }
  int32_t valueCount() const { return m_valueCount; }
  int32_t indexCount() const { return m_indexCount; }
  const float* values() const { return m_values; }
  const uint32_t* indices() const { return m_indices; }
  const ZGLBBox& bounds() const { return m_bounds; }
  const ZGLVertexLayout& layout() const { return m_layout; }
  // The layout's kind.
  int32_t modelNumber() const { return m_layout.kind; }
  // valueCount / stride; 0 for a stride of 0.
  int32_t vertexCount() const;
  // The projected size (window units) below which a level-of-detail object
  // passes to its next, coarser level; 0 by default.
  float detailThreshold() const { return m_detailThreshold; }
  void setDetailThreshold(float threshold) { m_detailThreshold = threshold; }

 protected:
  explicit ZGLModel(const ZGLVertexLayout& layout);

 private:
  void computeBounds();
  // Makes, attaches and fills a buffer from the arrays; null when the
  // backend makes none or refuses the arrays.
  void makeBuffer(ZSmartPtr<ZGLVertexBuffer>& out, ZGLStateManager* stateManager);

  ZSmartPtr<ZGLVertexBuffer> m_vertexBuffer;
  int32_t m_valueCount = 0;
  int32_t m_indexCount = 0;
  float* m_values = nullptr;
  uint32_t* m_indices = nullptr;
  ZGLBBox m_bounds;
  ZGLVertexLayout m_layout;
  float m_detailThreshold = 0;
};

// Tells variants of a numbered model apart: a model number and the object
// the variant was derived from (or null).
class ZGLModelKey : public ZObject {
  Z_DECLARE_CLASS(ZGLModelKey, ZObject)

 public:
  static void create(ZSmartPtr<ZGLModelKey>& out, int32_t number, ZObject* object);

  int32_t number() const { return m_number; }
  ZObject* parameter() const { return m_object.get(); }

  // Equal numbers and equal objects (or both null).
  bool isEqual(const ZObject* other) const override;
  // The number without an object, else number × 31 + hash(object) + 22103.
  uint64_t hash() const override;

 private:
  ZGLModelKey(int32_t number, ZObject* object) : m_number(number), m_object(object) {}

  const int32_t m_number;
  const ZSmartPtr<ZObject> m_object;
};
