// The render-state manager: the GPU abstraction of the GL toolkit.
#pragma once

#include "foundation/ZObject.h"

class ZGLStateManager : public ZObject {
  Z_DECLARE_CLASS(ZGLStateManager, ZObject)
};
