/*
 * Ties GL object names to the context generation they were made in, and maps the scene's primitive
 * kinds to GL modes.
 */
#include "gl/backends/opengl/ZGLOpenGLObjects.h"

#include <epoxy/gl.h>

#include "gl/backends/opengl/ZGLOpenGLContext.h"
#include "gl/scene/gpu/ZGLPlatformObject.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "gl/scene/gpu/ZGLVertexBuffer.h"

namespace {

// Gives 0 if the owner, its manager or an OpenGL context is absent, the same as a context that has
// lost nothing.
uint64_t generationOf(const ZGLPlatformObject* owner) {
  ZGLStateManager* manager = owner ? owner->stateManager() : nullptr;
  auto* context = manager ? zCast<ZGLOpenGLContext>(manager->context()) : nullptr;
  return context ? context->generation() : 0;
}

}  // namespace

void ZGLOpenGLContextStamp::stamp(const ZGLPlatformObject* owner) {
  m_generation = generationOf(owner);
}

bool ZGLOpenGLContextStamp::objectsAlive(const ZGLPlatformObject* owner) const {
  // Objects stamped at generation 0 stop counting as alive once a noted loss raises it to 1.
  return generationOf(owner) == m_generation;
}

uint32_t zglPrimitiveMode(int32_t kind) {
  switch (kind) {
    case kZGLPrimitiveLines: return GL_LINES;
    case kZGLPrimitiveLineStrip: return GL_LINE_STRIP;
    case kZGLPrimitiveLineLoop: return GL_LINE_LOOP;
    case kZGLPrimitiveTriangles: return GL_TRIANGLES;
    case kZGLPrimitiveTriangleFan: return GL_TRIANGLE_FAN;
    case kZGLPrimitiveTriangleStrip: return GL_TRIANGLE_STRIP;
    // Unknown kinds are drawn as points.
    default: return GL_POINTS;
  }
}
