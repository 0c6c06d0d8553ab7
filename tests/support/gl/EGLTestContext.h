// An OpenGL 3.2+ core context without any display, for tests and
// benchmarks: EGL on Mesa's surfaceless platform, current on the thread
// that made it, drawing into a frame buffer object of a given size whose
// pixels read back exactly.
//
// Threading: belongs to the thread that made it (the context is current
// there).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wztest {

class EGLTestContext {
 public:
  // Makes the context current and binds a width × height RGBA8 target with
  // a 24-bit depth and 8-bit stencil buffer. ok() says whether it worked;
  // error() says why not.
  EGLTestContext(int width, int height);
  ~EGLTestContext();
  EGLTestContext(const EGLTestContext&) = delete;
  EGLTestContext& operator=(const EGLTestContext&) = delete;

  bool ok() const { return m_ok; }
  const std::string& error() const { return m_error; }
  int width() const { return m_width; }
  int height() const { return m_height; }
  // The frame buffer object the tests draw into (bound after construction).
  uint32_t frameBuffer() const { return m_frameBuffer; }
  void bindTarget();

  // RGBA bytes of the target, rows from the bottom as GL numbers them.
  std::vector<uint8_t> readPixels() const;
  // One pixel, as 0xAABBGGRR (red in the low byte), x and y from the
  // bottom-left corner; 0 outside the target.
  uint32_t pixel(int x, int y) const;

 private:
  bool fail(const std::string& why);
  // RGBA bytes of that rectangle of the target into out.
  void read(int x, int y, int width, int height, uint8_t* out) const;

  bool m_ok = false;
  std::string m_error;
  int m_width;
  int m_height;
  void* m_display = nullptr;
  void* m_context = nullptr;
  uint32_t m_frameBuffer = 0;
  uint32_t m_colour = 0;
  uint32_t m_depthStencil = 0;
};

}  // namespace wztest
