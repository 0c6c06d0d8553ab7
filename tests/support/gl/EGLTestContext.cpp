/*
 * Builds an OpenGL context with no window or surface and gives it an off-screen frame buffer to
 * draw into and read from. The constructor works in steps (display, API, context, buffers), and
 * the first that fails records its reason through fail() and returns, leaving the later members at
 * zero. The destructor relies on those zeros to release just what was made. readPixels() and
 * pixel() share read(), which works on the target whatever frame buffer is bound for reading.
 */
#include "support/gl/EGLTestContext.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace wztest {

EGLTestContext::EGLTestContext(int width, int height) : m_width(width), m_height(height) {
  // This is an extension function, so its address is asked for at run time and may be null.
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) {
    fail("eglGetPlatformDisplayEXT is missing");
    return;
  }
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY,
                                          nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
    fail("no surfaceless EGL display (libegl-mesa0)");
    return;
  }
  m_display = display;
  // EGL starts out with OpenGL ES as its current API; without this call the context request below
  // would be for ES.
  if (!eglBindAPI(EGL_OPENGL_API)) {
    fail("EGL cannot bind OpenGL");
    return;
  }
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  // Surfaceless contexts need no config; take one where the platform has it.
  eglChooseConfig(display, configAttributes, &config, 1, &configs);
  const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  // When no config matched, configs is 0 and the context is made without one, which needs driver
  // support for contexts without a config.
  EGLContext context = eglCreateContext(display, configs > 0 ? config : EGL_NO_CONFIG_KHR,
                                        EGL_NO_CONTEXT, contextAttributes);
  if (context == EGL_NO_CONTEXT) {
    fail("no OpenGL 3.2 core context");
    return;
  }
  // Stored before it is made current, so that the destructor destroys it even if the next step
  // fails.
  m_context = context;
  if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    fail("the context cannot be made current");
    return;
  }
  // With no surface there is no usable default frame buffer, so drawing needs this object from the
  // start.
  glGenFramebuffers(1, &m_frameBuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
  glGenRenderbuffers(1, &m_colour);
  glBindRenderbuffer(GL_RENDERBUFFER, m_colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_colour);
  glGenRenderbuffers(1, &m_depthStencil);
  glBindRenderbuffer(GL_RENDERBUFFER, m_depthStencil);
  // One buffer holds both depth and stencil, hence the combined attachment point.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            m_depthStencil);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    fail("the target frame buffer is incomplete");
    return;
  }
  glViewport(0, 0, width, height);
  m_ok = true;
}

EGLTestContext::~EGLTestContext() {
  auto display = static_cast<EGLDisplay>(m_display);
  if (m_context) {
    // A frame buffer name exists only if the context was made current. The deletions act on the
    // calling thread's current context, so this one must still be current here.
    if (m_frameBuffer) {
      glDeleteFramebuffers(1, &m_frameBuffer);
      glDeleteRenderbuffers(1, &m_colour);
      glDeleteRenderbuffers(1, &m_depthStencil);
    }
    // Released first, because EGL puts off destroying a context while it is current on a thread.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, static_cast<EGLContext>(m_context));
  }
  // The display stays initialised: EGL displays are per process and other
  // contexts of the same test program use it.
}

bool EGLTestContext::fail(const std::string& why) {
  m_error = why;
  m_ok = false;
  return false;
}

// For use after drawing into another frame buffer. The viewport is set again because it belongs to
// the context, not to the frame buffer, and keeps the size last given.
void EGLTestContext::bindTarget() {
  glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
  glViewport(0, 0, m_width, m_height);
}

void EGLTestContext::read(int x, int y, int width, int height, uint8_t* out) const {
  GLint previous = 0;
  // The caller's read binding is saved and put back, so a look at the pixels does not disturb a
  // test that reads from its own frame buffer. The pack alignment stays at 1. The out buffer must
  // hold width * height * 4 bytes.
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frameBuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
}

std::vector<uint8_t> EGLTestContext::readPixels() const {
  std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * m_height * 4);
  read(0, 0, m_width, m_height, pixels.data());
  return pixels;
}

uint32_t EGLTestContext::pixel(int x, int y) const {
  // Only that pixel: tests ask for thousands, one at a time.
  uint8_t p[4] = {};
  if (x >= 0 && y >= 0 && x < m_width && y < m_height) read(x, y, 1, 1, p);
  // The bytes 11 22 33 FF give 0xFF332211. Alpha is made unsigned before its shift, since 0xFF <<
  // 24 does not fit a signed int. Outside the target nothing was read, and the zeros give 0.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace wztest
