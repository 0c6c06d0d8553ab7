#include "gl/scene/gpu/ZGLProgram.h"

#include "foundation/ZResult.h"

Z_CLASS_NAME_DEF(ZGLProgram);

ZGLProgram::ZGLProgram() = default;

int32_t ZGLProgram::suspend() { return 0; }

int32_t ZGLProgram::restore() { return 0; }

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

int32_t ZGLProgram::reloadFromSources(ZObject*, ZObject*) { return kZResultNotImplemented; }

int32_t ZGLProgram::reloadFromByteCode(ZObject*, ZObject*, ZObject*) {
  return kZResultNotImplemented;
}

int32_t ZGLProgram::reloadFromSource(ZObject*) { return kZResultNotImplemented; }

int32_t ZGLProgram::reloadFromFunctionNames(ZObject*, ZObject*, ZObject*) {
  return kZResultNotImplemented;
}

int32_t ZGLProgram::beginDraw() { return 0; }

int32_t ZGLProgram::endDraw() { return 0; }

int32_t ZGLProgram::reserved() { return 0; }
