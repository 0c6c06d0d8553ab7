#include "gl/scene/gpu/ZGLContext.h"

Z_CLASS_NAME_DEF(ZGLContext);

void ZGLContextParams::initDefaults() { *this = ZGLContextParams(); }

void ZGLContextParams::init(int32_t backend_, int32_t value1_, int32_t value2_, int32_t value3_,
                            int32_t renderTargetMode_, bool hasDepthBuffer_, bool flag1_,
                            bool flag2_, bool flag3_, float contentScale_, float secondScale_,
                            float thirdScale_) {
  backend = backend_;
  value1 = value1_;
  value2 = value2_;
  value3 = value3_;
  renderTargetMode = renderTargetMode_;
  hasDepthBuffer = hasDepthBuffer_;
  flag1 = flag1_;
  flag2 = flag2_;
  flag3 = flag3_;
  contentScale = contentScale_;
  secondScale = secondScale_;
  thirdScale = thirdScale_;
}

ZGLContext::ZGLContext() { m_params.initDefaults(); }

void ZGLContext::create(ZSmartPtr<ZGLContext>& out, const ZGLContextParams& params) {
  out = new ZGLContext;
  out->setParams(params);
}

void ZGLContext::setParams(const ZGLContextParams& params) { m_params = params; }

void ZGLContext::lock() {}

void ZGLContext::unlock() {}
