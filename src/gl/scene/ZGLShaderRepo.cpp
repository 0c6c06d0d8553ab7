/*
 * Keeps effects in one dictionary under two kinds of key: a ZNumber for base effects and a
 * ZGLEffectKey for variants. effectForKey looks up the full key first and falls back to building a
 * variant from the base effect, which must have been added before. The pointers returned are
 * borrowed from the dictionary.
 */
#include "gl/scene/ZGLShaderRepo.h"

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "gl/scene/ZGLEffect.h"

Z_CLASS_NAME_DEF(ZGLShaderRepo);

ZGLShaderRepo::ZGLShaderRepo() { ZMutableDictionary::dictionary(m_effects); }

void ZGLShaderRepo::create(ZSmartPtr<ZGLShaderRepo>& out) { out = new ZGLShaderRepo(); }

void ZGLShaderRepo::addEffect(ZGLEffect* effect) {
  if (effect == nullptr) return;
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, effect->number());
  m_effects->setObjectForKey(effect, key);
}

ZGLEffect* ZGLShaderRepo::lookup(const ZObject* key) const {
  if (key == nullptr) return nullptr;
  ZSmartPtr<ZGLEffect> effect;
  m_effects->objectForKeyAs(effect, key);
  // The dictionary keeps its reference.
  return effect.get();
}

ZGLEffect* ZGLShaderRepo::effectForId(int32_t number) const {
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, number);
  return lookup(key);
}

ZGLEffect* ZGLShaderRepo::effectForKey(const ZGLEffectKey* key) {
  if (key == nullptr) return nullptr;
  if (ZGLEffect* stored = lookup(key)) return stored;
  if (key->defines() == nullptr) return nullptr;
  ZGLEffect* base = effectForId(key->number());
  if (base == nullptr) return nullptr;
  ZSmartPtr<ZGLEffect> variant;
  base->variantWithDefines(variant, key->defines());
  // Storing the variant is what keeps it alive once the local pointer goes, so the result lasts
  // until its entry is removed or replaced.
  m_effects->setObjectForKey(variant, const_cast<ZGLEffectKey*>(key));
  return variant.get();
}

void ZGLShaderRepo::removeAllEffects() { m_effects->removeAllObjects(); }

uint64_t ZGLShaderRepo::count() const { return m_effects->count(); }
