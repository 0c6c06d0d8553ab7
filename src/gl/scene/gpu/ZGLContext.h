// The GPU context the render manager and its state manager are made for:
// which backend to drive and the drawing surface's parameters, above all
// its scale factors. The backends' own contexts derive from ZGLContext and
// reach the platform's context through it; the base carries parameters only.
//
// Threading: parameters are written on the main thread only (creation,
// scale changes) and are not locked. lock() and unlock() bracket a frame on
// the thread that renders; in the base they do nothing.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

// The surface's parameters, copied by value.
struct ZGLContextParams {
  // 0 OpenGL, 1 DirectX 9, 2 DirectX 11, 3 Metal.
  int32_t backend = 0;
  // Stored for the hosts; the toolkit does not read them.
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  // 1: a top-level render tree never draws through a target texture of
  // its own; other values allow it.
  int32_t renderTargetMode = 1;
  bool hasDepthBuffer = false;
  // Stored for the hosts; the toolkit does not read them.
  bool flag1 = false;
  bool flag2 = false;
  bool flag3 = false;
  // Points to pixels; scene property 6.
  float contentScale = 1.0f;
  // Scene properties 7 and 8.
  float secondScale = 1.0f;
  float thirdScale = 1.0f;

  void initDefaults();
  void init(int32_t backend, int32_t value1, int32_t value2, int32_t value3,
            int32_t renderTargetMode, bool hasDepthBuffer, bool flag1, bool flag2, bool flag3,
            float contentScale, float secondScale, float thirdScale);
};

class ZGLContext : public ZObject {
  Z_DECLARE_CLASS(ZGLContext, ZObject)

 public:
  ZGLContext();

  // A plain context carrying the parameters.
  static void create(ZSmartPtr<ZGLContext>& out, const ZGLContextParams& params);

  ZGLContextParams& params() { return m_params; }
  const ZGLContextParams& params() const { return m_params; }

  // Copies the whole record, the scales included.
  virtual void setParams(const ZGLContextParams& params);
  virtual void lock();
  virtual void unlock();

 protected:
  ZGLContextParams m_params;
};
