/*
 * Holds one mesh in OpenGL: a vertex array object with up to two buffers, one of 4-byte vertex
 * values and one of 32-bit indices. init creates and fills them, reload runs init again for data
 * of equal size, and the update methods overwrite a range in place. To draw, a caller binds first,
 * then sets up the attributes, then calls drawRange, which binds nothing itself. A name of 0 means
 * the object does not exist: it makes the update methods fail and selects an unindexed draw.
 */
#include "gl/backends/opengl/ZGLOpenGLVertexBuffer.h"

#include <epoxy/gl.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZResult.h"
#include "gl/backends/opengl/ZGLOpenGLProgram.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLVertexLayout.h"

Z_CLASS_NAME_DEF(ZGLOpenGLVertexBuffer);

namespace {

// Constructed during static initialization, which lets the class factory make this class from its
// name without a call from here.
const ZClassRegistration gRegistration(ZGLOpenGLVertexBuffer::kClassName,
                                       ZGLVertexBuffer::kClassName,
                                       &ZGLOpenGLVertexBuffer::createInstance);

// A new buffer on target filled with count 4-byte values.
uint32_t makeBuffer(GLenum target, const void* data, uint32_t count, uint8_t stream) {
  uint32_t name = 0;
  glGenBuffers(1, &name);
  glBindBuffer(target, name);
  // The buffer stays bound on return, and init relies on that for the index buffer. The size is
  // widened before the multiplication so that it is not computed in 32 bits.
  glBufferData(target, static_cast<GLsizeiptr>(count) * 4, data,
               stream == 1 ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  return name;
}

// Whether [first, first + count) lies inside size.
bool inside(uint32_t first, uint32_t count, uint32_t size) {
  // Written as a subtraction because first + count could wrap: 3 + 0xFFFFFFFE is 1 in 32 bits and
  // would pass a plain comparison with 28. An empty range at first == size is accepted.
  return first <= size && count <= size - first;
}

}  // namespace

ZGLOpenGLVertexBuffer::ZGLOpenGLVertexBuffer() = default;

ZGLOpenGLVertexBuffer::~ZGLOpenGLVertexBuffer() { releaseGPUResources(); }

ZObject* ZGLOpenGLVertexBuffer::createInstance() { return new ZGLOpenGLVertexBuffer; }

void ZGLOpenGLVertexBuffer::releaseGPUResources() {
  // When the stamp says the objects are gone, the names are dropped without deletion, since the
  // same numbers may belong to other objects by then.
  if (m_stamp.objectsAlive(this)) {
    if (m_vertexBufferName != 0) glDeleteBuffers(1, &m_vertexBufferName);
    if (m_indexBufferName != 0) glDeleteBuffers(1, &m_indexBufferName);
    if (m_vertexArrayName != 0) glDeleteVertexArrays(1, &m_vertexArrayName);
  }
  m_vertexArrayName = 0;
  m_vertexBufferName = 0;
  m_indexBufferName = 0;
}

int32_t ZGLOpenGLVertexBuffer::init(const ZGLVertexLayout* layout, const float* values,
                                    uint32_t valueCount, const uint32_t* indices,
                                    uint32_t indexCount) {
  if (!layout) return kZResultInvalidArguments;
  releaseGPUResources();
  // A pointer without a count, or a count without a pointer, gives an unindexed buffer with an
  // index count of 0.
  bool indexed = indices && indexCount > 0;
  noteContents(layout, layout->stride, valueCount, indexed ? indexCount : 0);
  glGenVertexArrays(1, &m_vertexArrayName);
  // Must come before the index buffer is bound: GL records the element array binding in the
  // current vertex array.
  glBindVertexArray(m_vertexArrayName);
  if (values)
    m_vertexBufferName = makeBuffer(GL_ARRAY_BUFFER, values, valueCount, layout->vertexStream);
  if (indexed)
    m_indexBufferName =
        makeBuffer(GL_ELEMENT_ARRAY_BUFFER, indices, indexCount, layout->indexStream);
  m_stamp.stamp(this);
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::bind() {
  bindVertices();
  return bindIndices();
}

int32_t ZGLOpenGLVertexBuffer::bindVertices() {
  glBindVertexArray(m_vertexArrayName);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::bindIndices() {
  glBindVertexArray(m_vertexArrayName);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::drawRange(int32_t kind, uint32_t count, uint32_t byteOffset) {
  GLenum mode = zglPrimitiveMode(kind);
  // With indices the offset is in bytes into the index buffer, so a draw from the fourth index
  // passes 12.
  if (m_indexBufferName != 0)
    glDrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<uintptr_t>(byteOffset)));
  else
    glDrawArrays(mode, 0, static_cast<GLsizei>(count));
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::setupAttributes(ZGLEffect* effect, uint32_t firstValue) {
  const ZGLVertexLayout* layout = this->layout();
  // Borrowed: the caller's effect keeps its program, and nothing here calls
  // out. A count taken per draw is a locked write on a shared object.
  auto* program = effect ? zCast<ZGLOpenGLProgram>(effect->program()) : nullptr;
  if (!layout || !program) return kZResultFail;
  if (program == m_attributesProgram && program->programName() == m_attributesProgramName &&
      firstValue == m_attributesFirstValue && m_attributesProgramName != 0)
    return 0;
  if (m_attributesProgram) {
    // Another program may read other locations: start from none enabled.
    GLint attributes = 0;
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    // The locations the earlier program used are not recorded, so the loop covers the whole range
    // the driver offers.
    for (GLint index = 0; index < attributes; ++index)
      glDisableVertexAttribArray(static_cast<GLuint>(index));
  }
  // The order must match the attribute kind values, as the index into this table is passed on as
  // the kind.
  const int32_t counts[kZGLAttributeKindCount] = {
      layout->vertexCount,         layout->normalCount,        layout->texCoordCount,
      layout->globalCoordCount,    layout->globalTexCoordCount, layout->diffuseCount,
      layout->specularCount,       layout->ambientCount,       layout->borderDiffuseCount,
      layout->borderSpecularCount, layout->borderAmbientCount,
  };
  // Counted in floats, and turned into bytes only for bindAttribute. With 3 position and 4 diffuse
  // values from firstValue 0, the offsets are 0 and 12; from firstValue 7 they are 28 and 40.
  uint32_t position = firstValue;
  int32_t sets = layout->setCount < ZGLOpenGLProgram::kAttributeSets
                     ? layout->setCount
                     : ZGLOpenGLProgram::kAttributeSets;
  for (int32_t set = 0; set < sets; ++set) {
    for (int32_t kind = 0; kind < kZGLAttributeKindCount; ++kind) {
      if (counts[kind] <= 0) continue;
      program->bindAttribute(kind, set, counts[kind], layout->stride, position * 4);
      position += static_cast<uint32_t>(counts[kind]);
    }
    position += static_cast<uint32_t>(layout->setGap);
  }
  m_attributesProgram = program;
  m_attributesProgramName = program->programName();
  m_attributesFirstValue = firstValue;
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::updateVertices(const float* source, uint32_t firstValue,
                                              uint32_t valueCount) {
  if (m_vertexBufferName == 0) return kZResultFail;
  if (!source || !inside(firstValue, valueCount, this->valueCount()))
    return kZResultInvalidArguments;
  // No vertex array is needed here, as the GL_ARRAY_BUFFER binding is not part of its state.
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBufferName);
  glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(firstValue) * 4,
                  static_cast<GLsizeiptr>(valueCount) * 4, source);
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::updateIndices(const uint32_t* source, uint32_t first,
                                             uint32_t count) {
  if (m_indexBufferName == 0) return kZResultFail;
  if (!source || !inside(first, count, indexCount())) return kZResultInvalidArguments;
  // Binding the index buffer changes whichever vertex array is current, so this buffer's own goes
  // first to leave another's indices alone.
  glBindVertexArray(m_vertexArrayName);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBufferName);
  glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(first) * 4,
                  static_cast<GLsizeiptr>(count) * 4, source);
  return 0;
}

int32_t ZGLOpenGLVertexBuffer::reload(const float* values, uint32_t valueCount,
                                      const uint32_t* indices, uint32_t indexCount) {
  // Null indices count as 0 whatever indexCount says, matching what init noted for an unindexed
  // buffer.
  if (!layout() || valueCount != this->valueCount() ||
      (indices ? indexCount : 0) != this->indexCount())
    return kZResultFail;
  return init(layout(), values, valueCount, indices, indexCount);
}
