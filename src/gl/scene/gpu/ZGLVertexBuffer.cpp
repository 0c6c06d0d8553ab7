/*
 * Makes a vertex buffer through the state manager and builds the common draw calls on the
 * backend's drawRange. create attaches the manager before it calls init; init is expected to call
 * noteContents, whose counts drawAll later reads to choose between indices and vertices.
 */
#include "gl/scene/gpu/ZGLVertexBuffer.h"

#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "gl/scene/gpu/ZGLStateManager.h"

Z_CLASS_NAME_DEF(ZGLVertexBuffer);

ZGLVertexBuffer::ZGLVertexBuffer() = default;

void ZGLVertexBuffer::create(ZSmartPtr<ZGLVertexBuffer>& out, ZGLStateManager* stateManager,
                             const ZGLVertexLayout* layout, const float* values,
                             uint32_t valueCount, const uint32_t* indices,
                             uint32_t indexCount) {
  out = nullptr;
  if (!stateManager) return;
  stateManager->createVertexBuffer(out);
  if (!out) return;
  out->setStateManager(stateManager);
  int32_t result = out->init(layout, values, valueCount, indices, indexCount);
  // A failure leaves out set, so a non-null buffer does not prove to the caller that init worked.
  if (result != 0)
    zLog("GLVertexBuffer", out, 1, "No vertex buffer of %u values and %u indices: %d (%s)",
         valueCount, indexCount, result, resultCodeText(result));
}

int32_t ZGLVertexBuffer::suspend() { return kZResultNotImplemented; }

int32_t ZGLVertexBuffer::restore() { return kZResultNotImplemented; }

int32_t ZGLVertexBuffer::bind() {
  int32_t result = bindVertices();
  return result != 0 ? result : bindIndices();
}

int32_t ZGLVertexBuffer::drawAll(int32_t kind) {
  // Without indices the count is of vertices: the index count (0) would
  // draw nothing.
  return drawRange(kind, m_indexCount > 0 ? m_indexCount : m_vertexCount, 0);
}

int32_t ZGLVertexBuffer::draw(int32_t kind, uint32_t count) { return drawRange(kind, count, 0); }

int32_t ZGLVertexBuffer::reload(const float*, uint32_t, const uint32_t*, uint32_t) {
  return kZResultNotImplemented;
}

void ZGLVertexBuffer::noteContents(const ZGLVertexLayout* layout, int32_t stride,
                                   uint32_t valueCount, uint32_t indexCount) {
  m_layout = layout;
  m_valueCount = valueCount;
  m_indexCount = indexCount;
  // The division keeps whole vertices only: 20 values at a stride of 8 give 2 vertices, and the
  // last 4 values are not drawn by drawAll. The test on stride also prevents a division by zero.
  m_vertexCount = stride > 0 ? valueCount / static_cast<uint32_t>(stride) : 0;
}
