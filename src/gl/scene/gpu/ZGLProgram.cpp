#include "gl/scene/gpu/ZGLProgram.h"

#include "foundation/ZResult.h"

Z_CLASS_NAME_DEF(ZGLProgram);

ZGLProgram::ZGLProgram() = default;

int32_t ZGLProgram::createFromSources(ZObject*, ZObject*) { return kZResultNotImplemented; }

int32_t ZGLProgram::createFromByteCode(ZObject*, ZObject*, ZObject*) {
  return kZResultNotImplemented;
}

int32_t ZGLProgram::createFromSource(ZObject*) { return kZResultNotImplemented; }

int32_t ZGLProgram::createFromFunctionNames(ZObject*, ZObject*, ZObject*) {
  return kZResultNotImplemented;
}

int32_t ZGLProgram::createFromLibrary(ZObject*, ZObject*, ZObject*, ZObject*) {
  return kZResultNotImplemented;
}
