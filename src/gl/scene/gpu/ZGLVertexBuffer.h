// The abstract GPU copy of a model's vertex values and indices; backends
// implement it and the state manager's createVertexBuffer makes it. Not
// registered: its model releases and rebuilds it. The buffer points at its
// model's layout, so the model must outlive it (the model owns its buffer).
//
// Drawing order: bind, setupAttributes (the effect's program being in use),
// then drawAll, draw or drawRange with a primitive kind (kZGLPrimitive*).
// Without an index buffer the draws count vertices: drawAll draws the
// valueCount / stride vertices init was given.
//
// Results: kZResultOK, kZResultFail (no GPU buffer, or the GPU refused
// one), kZResultInvalidArguments, kZResultNotImplemented (suspend, restore
// and reload in the base).
//
// Threading: main thread only.
#pragma once

#include <cstdint>

#include "gl/scene/gpu/ZGLPlatformObject.h"

class ZGLEffect;
struct ZGLVertexLayout;

// Primitive kinds of the draw operations; any other value draws points.
enum : int32_t {
  kZGLPrimitivePoints = 0,
  kZGLPrimitiveLines = 1,
  kZGLPrimitiveLineStrip = 2,
  kZGLPrimitiveLineLoop = 3,
  kZGLPrimitiveTriangles = 4,
  kZGLPrimitiveTriangleFan = 5,
  kZGLPrimitiveTriangleStrip = 6,
};

class ZGLVertexBuffer : public ZGLPlatformObject {
  Z_DECLARE_CLASS(ZGLVertexBuffer, ZGLPlatformObject)

 public:
  // The backend's buffer from the manager's factory, given the manager and
  // init with the arguments; null when the manager is null or makes none.
  // The init result is logged when it is a failure; the buffer is answered
  // all the same.
  static void create(ZSmartPtr<ZGLVertexBuffer>& out, ZGLStateManager* stateManager,
                     const ZGLVertexLayout* layout, const float* values, uint32_t valueCount,
                     const uint32_t* indices, uint32_t indexCount);

  // kZResultNotImplemented: models drop and rebuild whole buffers instead.
  int32_t suspend() override;
  int32_t restore() override;

  // Keeps the layout and both counts (noteContents) and creates the vertex
  // buffer (valueCount floats) and, when indices are given with a count
  // above 0, the index buffer, both filled from the arrays.
  virtual int32_t init(const ZGLVertexLayout* layout, const float* values, uint32_t valueCount,
                       const uint32_t* indices, uint32_t indexCount) = 0;
  // bindVertices, then bindIndices; the first failure is answered.
  virtual int32_t bind();
  virtual int32_t bindVertices() = 0;
  virtual int32_t bindIndices() = 0;
  // Every index, or without indices every whole vertex of the values.
  virtual int32_t drawAll(int32_t kind);
  // drawRange(kind, count, 0).
  virtual int32_t draw(int32_t kind, uint32_t count);
  // With an index buffer: count indices (uint32) from byteOffset bytes into
  // it; without: the vertices 0 to count - 1.
  virtual int32_t drawRange(int32_t kind, uint32_t count, uint32_t byteOffset) = 0;
  // Connects the bound vertex buffer to the attribute inputs of the
  // effect's program, the first vertex at float firstValue.
  virtual int32_t setupAttributes(ZGLEffect* effect, uint32_t firstValue) = 0;
  // Copies count floats (indices) into the buffer from float (index) first;
  // kZResultFail when there is no such buffer.
  virtual int32_t updateVertices(const float* source, uint32_t firstValue,
                                 uint32_t valueCount) = 0;
  virtual int32_t updateIndices(const uint32_t* source, uint32_t first, uint32_t count) = 0;
  // Uploads the arrays again into new buffers after a loss of the GPU
  // objects; kZResultNotImplemented in the base.
  virtual int32_t reload(const float* values, uint32_t valueCount, const uint32_t* indices,
                         uint32_t indexCount);

  const ZGLVertexLayout* layout() const { return m_layout; }
  uint32_t valueCount() const { return m_valueCount; }
  uint32_t indexCount() const { return m_indexCount; }
  // valueCount / stride of the layout given to init (0 for a stride below 1).
  uint32_t vertexCount() const { return m_vertexCount; }

 protected:
  ZGLVertexBuffer();
  // For init: keeps what drawAll and reload need; stride is the layout's
  // floats per vertex. indexCount is 0 when no index buffer is made.
  void noteContents(const ZGLVertexLayout* layout, int32_t stride, uint32_t valueCount,
                    uint32_t indexCount);

 private:
  const ZGLVertexLayout* m_layout = nullptr;
  uint32_t m_valueCount = 0;
  uint32_t m_indexCount = 0;
  uint32_t m_vertexCount = 0;
};
