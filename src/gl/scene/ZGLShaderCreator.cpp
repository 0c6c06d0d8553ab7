/*
 * Turns a table of vertex and fragment source texts into effects and adds them to a repository,
 * one for each entry.
 */
#include "gl/scene/ZGLShaderCreator.h"

#include "foundation/ZString.h"
#include "gl/scene/ZGLEffect.h"
#include "gl/scene/ZGLEffectCode.h"
#include "gl/scene/ZGLShaderRepo.h"

Z_CLASS_NAME_DEF(ZGLShaderCreator);

void ZGLShaderCreator::addSourceEffects(ZGLShaderRepo* repo, const SourceTexts* texts,
                                        size_t count) {
  if (repo == nullptr) return;
  // Entries are added in table order and addEffect replaces by number, so of two entries with one
  // number the later stays.
  for (size_t i = 0; i < count; ++i) {
    ZSmartPtr<ZString> vertex, fragment;
    ZString::stringWithUTF8String(vertex, texts[i].vertex);
    ZString::stringWithUTF8String(fragment, texts[i].fragment);
    ZSmartPtr<ZGLEffectTypedSourceCode> code;
    ZGLEffectTypedSourceCode::create(code, vertex, fragment);
    ZSmartPtr<ZGLEffect> effect;
    ZGLEffect::create(effect, texts[i].number, code);
    repo->addEffect(effect);
  }
}
