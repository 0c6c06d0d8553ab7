// The OpenGL vertex buffer: a model's vertex values and indices in GL
// buffer objects (streamed when the layout says they change often), and
// the attribute set-up that points an OpenGL program's attributes into
// them. Made by the OpenGL state manager through the class registry
// ("ZGLOpenGLVertexBuffer", interface "ZGLVertexBuffer").
//
// Core profiles draw only through a vertex array object: each buffer owns
// one, which its binds make current and which keeps the index buffer and
// the attribute set-up.
//
// Threading: rendering thread, with the OpenGL context current.
#pragma once

#include <cstdint>

#include "gl/backends/opengl/ZGLOpenGLObjects.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"

class ZGLOpenGLVertexBuffer : public ZGLVertexBuffer {
  Z_DECLARE_CLASS(ZGLOpenGLVertexBuffer, ZGLVertexBuffer)

 public:
  ZGLOpenGLVertexBuffer();
  ~ZGLOpenGLVertexBuffer() override;
  static ZObject* createInstance();

  void releaseGPUResources() override;
  // Replaces the buffers (deleting the old ones unless the context was
  // reported lost); kZResultInvalidArguments without a layout. Both
  // buffers stay bound.
  int32_t init(const ZGLVertexLayout* layout, const float* values, uint32_t valueCount,
               const uint32_t* indices, uint32_t indexCount) override;
  // Each makes the buffer's vertex array current; a 0 name unbinds.
  int32_t bind() override;
  int32_t bindVertices() override;
  int32_t bindIndices() override;
  int32_t drawRange(int32_t kind, uint32_t count, uint32_t byteOffset) override;
  // kZResultFail when the effect has no OpenGL program.
  int32_t setupAttributes(ZGLEffect* effect, uint32_t firstValue) override;
  // kZResultFail without the buffer, kZResultInvalidArguments for a range
  // outside it.
  int32_t updateVertices(const float* source, uint32_t firstValue, uint32_t valueCount) override;
  int32_t updateIndices(const uint32_t* source, uint32_t first, uint32_t count) override;
  // init again with the kept layout when both counts are those of the
  // first upload; kZResultFail otherwise.
  int32_t reload(const float* values, uint32_t valueCount, const uint32_t* indices,
                 uint32_t indexCount) override;

  uint32_t vertexBufferName() const { return m_vertexBufferName; }
  uint32_t indexBufferName() const { return m_indexBufferName; }

 private:
  uint32_t m_vertexArrayName = 0;
  // What the vertex array's attribute pointers were last set up for: they
  // are state of this buffer's own vertex array, so the same program at the
  // same first value needs no new calls.
  const void* m_attributesProgram = nullptr;
  uint32_t m_attributesProgramName = 0;
  uint32_t m_attributesFirstValue = 0;
  uint32_t m_vertexBufferName = 0;
  uint32_t m_indexBufferName = 0;
  ZGLOpenGLContextStamp m_stamp;
};
