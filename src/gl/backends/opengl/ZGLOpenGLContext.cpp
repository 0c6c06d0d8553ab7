/*
 * The frame mutex lives as long as the context: the constructor initialises it, lock() and
 * unlock() nest on it, and it must be free again before destruction.
 */
#include "gl/backends/opengl/ZGLOpenGLContext.h"

Z_CLASS_NAME_DEF(ZGLOpenGLContext);

ZGLOpenGLContext::ZGLOpenGLContext() { initRecursiveMutex(&m_frameLock); }

ZGLOpenGLContext::~ZGLOpenGLContext() { pthread_mutex_destroy(&m_frameLock); }

void ZGLOpenGLContext::create(ZSmartPtr<ZGLOpenGLContext>& out, const ZGLContextParams& params) {
  out = new ZGLOpenGLContext;
  out->setParams(params);
}

void ZGLOpenGLContext::lock() { pthread_mutex_lock(&m_frameLock); }

void ZGLOpenGLContext::unlock() { pthread_mutex_unlock(&m_frameLock); }
