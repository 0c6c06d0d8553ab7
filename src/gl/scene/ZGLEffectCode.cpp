/*
 * Keeps the shader code of an effect as shared references and turns its defines into preprocessor
 * lines on request. Both concrete kinds pass their typed names down to the common base, and their
 * copy() runs the same constructor on the same pointers, so a copy is a new object over shared
 * strings and dictionaries. Replacing the defines of one object then leaves its copies alone,
 * which lets a variant differ from its base. The stored sources stay as given; applyDefines()
 * builds a new string when there are defines to add.
 */
#include "gl/scene/ZGLEffectCode.h"

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZGLEffectCode);
Z_CLASS_NAME_DEF(ZGLEffectTypedNames);
Z_CLASS_NAME_DEF(ZGLEffectStringBasedCode);
Z_CLASS_NAME_DEF(ZGLEffectTypedSourceCode);

ZGLEffectCode::ZGLEffectCode(ZDictionary* typedNames) : m_typedNames(typedNames) {}

ZGLEffectCode::~ZGLEffectCode() = default;
ZGLEffectTypedNames::~ZGLEffectTypedNames() = default;
ZGLEffectStringBasedCode::~ZGLEffectStringBasedCode() = default;
ZGLEffectTypedSourceCode::~ZGLEffectTypedSourceCode() = default;

// Swaps the reference and leaves the old dictionary untouched, so copies that still share it keep
// their defines.
void ZGLEffectStringBasedCode::setDefines(ZDictionary* defines) { m_defines = defines; }

bool ZGLEffectCode::supports(ZGLStateManager*) const { return true; }

ZGLEffectTypedNames::ZGLEffectTypedNames(ZString* vertexFunction, ZString* fragmentFunction,
                                         ZDictionary* typedNames)
    : ZGLEffectCode(typedNames),
      m_vertexFunction(vertexFunction),
      m_fragmentFunction(fragmentFunction) {}

void ZGLEffectTypedNames::create(ZSmartPtr<ZGLEffectTypedNames>& out, ZString* vertexFunction,
                                 ZString* fragmentFunction, ZDictionary* typedNames) {
  out = new ZGLEffectTypedNames(vertexFunction, fragmentFunction, typedNames);
}

bool ZGLEffectTypedNames::isComplete() const {
  // Function names alone are not enough: a null dictionary makes the code incomplete, while an
  // empty one passes.
  return m_vertexFunction && m_fragmentFunction && typedNames() != nullptr;
}

void ZGLEffectTypedNames::copy(ZSmartPtr<ZObject>& out) const {
  out = new ZGLEffectTypedNames(m_vertexFunction, m_fragmentFunction, typedNames());
}

ZGLEffectStringBasedCode::ZGLEffectStringBasedCode(ZDictionary* defines,
                                                   ZDictionary* typedNames)
    : ZGLEffectCode(typedNames), m_defines(defines) {}

void ZGLEffectStringBasedCode::applyDefines(ZSmartPtr<ZString>& out, ZString* text) const {
  // A null text stays null even with defines, so an absent source does not turn into a text of
  // bare defines.
  if (!m_defines || text == nullptr) {
    out = text;
    return;
  }
  ZSmartPtr<ZMutableString> prefixed;
  ZMutableString::create(prefixed);
  ZDictionaryIterator it(m_defines, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    prefixed->appendUTF8String("#define ");
    if (auto* name = zCast<ZString>(key)) prefixed->appendString(name);
    prefixed->appendUTF8String(" ");
    // A value that is not a string adds nothing, which leaves "#define NAME ", an empty macro.
    if (auto* replacement = zCast<ZString>(value)) prefixed->appendString(replacement);
    prefixed->appendUTF8String("\n");
  }
  // The text goes last because a macro affects only what follows its definition: A as 1 over "x"
  // gives "#define A 1\nx".
  prefixed->appendString(text);
  out = prefixed.get();
}

ZGLEffectTypedSourceCode::ZGLEffectTypedSourceCode(ZString* vertexSource,
                                                   ZString* fragmentSource,
                                                   ZDictionary* defines, ZDictionary* typedNames)
    : ZGLEffectStringBasedCode(defines, typedNames),
      m_vertexSource(vertexSource),
      m_fragmentSource(fragmentSource) {}

void ZGLEffectTypedSourceCode::create(ZSmartPtr<ZGLEffectTypedSourceCode>& out,
                                      ZString* vertexSource, ZString* fragmentSource) {
  create(out, vertexSource, fragmentSource, nullptr, nullptr);
}

void ZGLEffectTypedSourceCode::create(ZSmartPtr<ZGLEffectTypedSourceCode>& out,
                                      ZString* vertexSource, ZString* fragmentSource,
                                      ZDictionary* defines, ZDictionary* typedNames) {
  out = new ZGLEffectTypedSourceCode(vertexSource, fragmentSource, defines, typedNames);
}

bool ZGLEffectTypedSourceCode::isComplete() const {
  return m_vertexSource && m_fragmentSource;
}

void ZGLEffectTypedSourceCode::copy(ZSmartPtr<ZObject>& out) const {
  out = new ZGLEffectTypedSourceCode(m_vertexSource, m_fragmentSource, defines(), typedNames());
}
