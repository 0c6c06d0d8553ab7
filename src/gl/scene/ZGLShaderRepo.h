// The effects of one render manager. Base effects are stored under a
// ZNumber of their kind number, filled when the manager gets its context by
// the shader creators registered for its backend; variants that differ
// only in preprocessor defines are made on demand from their base effect
// and kept under their ZGLEffectKey.
//
// Owns: its effects.
//
// Threading: no lock of its own. Filled on the main thread when the manager
// attaches its context and read there afterwards; effectForKey adds
// variants, so its callers stay on that thread.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"

class ZGLEffect;
class ZGLEffectKey;
class ZMutableDictionary;

class ZGLShaderRepo : public ZObject {
  Z_DECLARE_CLASS(ZGLShaderRepo, ZObject)

 public:
  static void create(ZSmartPtr<ZGLShaderRepo>& out);

  // Stores the effect under its kind number, replacing an earlier one.
  void addEffect(ZGLEffect* effect);
  // The base effect of the number, or null.
  ZGLEffect* effectForId(int32_t number) const;
  // What is stored under the key; on a miss, a key with defines (even
  // empty ones) makes the variant of its number's base effect, stores it
  // under the key and answers it. Null for a null key, a miss without
  // defines or without a base effect.
  virtual ZGLEffect* effectForKey(const ZGLEffectKey* key);
  // The effect stored under any key object, or null.
  ZGLEffect* lookup(const ZObject* key) const;
  void removeAllEffects();
  uint64_t count() const;

 private:
  ZGLShaderRepo();

  ZSmartPtr<ZMutableDictionary> m_effects;
};
