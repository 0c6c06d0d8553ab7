#include "gl/scene/gpu/ZGLVertexBuffer.h"

Z_CLASS_NAME_DEF(ZGLVertexBuffer);

ZGLVertexBuffer::ZGLVertexBuffer() = default;
