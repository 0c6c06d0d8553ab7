// The effects of one render manager by number, filled when the manager gets
// its context by the shader creators registered for its backend.
//
// Threading: filled and read on the main thread.
#pragma once

#include <cstdint>
#include <map>

#include "foundation/ZObject.h"

class ZGLEffect;

class ZGLShaderRepo : public ZObject {
  Z_DECLARE_CLASS(ZGLShaderRepo, ZObject)

 public:
  static void create(ZSmartPtr<ZGLShaderRepo>& out);
  // Null when no effect has the number.
  ZGLEffect* effectForId(uint32_t number) const;
  void registerEffect(uint32_t number, ZGLEffect* effect);
  size_t count() const { return m_effects.size(); }

 private:
  std::map<uint32_t, ZSmartPtr<ZGLEffect>> m_effects;
};
