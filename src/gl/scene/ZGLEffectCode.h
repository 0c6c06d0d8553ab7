// The shader code of an effect for one backend. GLSL code is a vertex and a
// fragment text with optional preprocessor defines (ZGLEffectTypedSourceCode,
// OpenGL); Metal code names the two shader functions of the shader library
// (ZGLEffectTypedNames). The typed-names dictionary (uniform name to
// ZGLUniformValue) tells the Metal backend where each uniform lives.
// Constructors keep references to what they are given; they copy nothing.
//
// Threading: built on any thread, then read on the rendering thread; a
// variant's defines are set before it is shared.
#pragma once

#include "foundation/ZObject.h"

class ZDictionary;
class ZGLStateManager;
class ZString;

class ZGLEffectCode : public ZObject {
  Z_DECLARE_CLASS(ZGLEffectCode, ZObject)

 public:
  // True when the code holds every part its kind needs.
  virtual bool isComplete() const = 0;
  // True when the code can be built for the manager; always, here.
  virtual bool supports(ZGLStateManager* stateManager) const;
  ~ZGLEffectCode() override;

  ZDictionary* typedNames() const { return m_typedNames.get(); }

 protected:
  explicit ZGLEffectCode(ZDictionary* typedNames);

 private:
  ZSmartPtr<ZDictionary> m_typedNames;
};

class ZGLEffectTypedNames : public ZGLEffectCode {
  Z_DECLARE_CLASS(ZGLEffectTypedNames, ZGLEffectCode)

 public:
  static void create(ZSmartPtr<ZGLEffectTypedNames>& out, ZString* vertexFunction,
                     ZString* fragmentFunction, ZDictionary* typedNames);

  ~ZGLEffectTypedNames() override;
  // Both names and the typed names present.
  bool isComplete() const override;
  // A new object sharing the same three references.
  void copy(ZSmartPtr<ZObject>& out) const override;

  ZString* vertexFunction() const { return m_vertexFunction.get(); }
  ZString* fragmentFunction() const { return m_fragmentFunction.get(); }

 private:
  ZGLEffectTypedNames(ZString* vertexFunction, ZString* fragmentFunction,
                      ZDictionary* typedNames);

  ZSmartPtr<ZString> m_vertexFunction;
  ZSmartPtr<ZString> m_fragmentFunction;
};

// Code given as text, with macro name to replacement text defines.
class ZGLEffectStringBasedCode : public ZGLEffectCode {
  Z_DECLARE_CLASS(ZGLEffectStringBasedCode, ZGLEffectCode)

 public:
  ~ZGLEffectStringBasedCode() override;
  ZDictionary* defines() const { return m_defines.get(); }
  void setDefines(ZDictionary* defines);

  // The text unchanged without defines; otherwise "#define NAME VALUE\n"
  // for each define in the dictionary's order, then the text.
  void applyDefines(ZSmartPtr<ZString>& out, ZString* text) const;

 protected:
  ZGLEffectStringBasedCode(ZDictionary* defines, ZDictionary* typedNames);

 private:
  ZSmartPtr<ZDictionary> m_defines;
};

class ZGLEffectTypedSourceCode : public ZGLEffectStringBasedCode {
  Z_DECLARE_CLASS(ZGLEffectTypedSourceCode, ZGLEffectStringBasedCode)

 public:
  // No defines, no typed names.
  static void create(ZSmartPtr<ZGLEffectTypedSourceCode>& out, ZString* vertexSource,
                     ZString* fragmentSource);
  static void create(ZSmartPtr<ZGLEffectTypedSourceCode>& out, ZString* vertexSource,
                     ZString* fragmentSource, ZDictionary* defines, ZDictionary* typedNames);

  ~ZGLEffectTypedSourceCode() override;
  // Both texts present.
  bool isComplete() const override;
  // A new object with the same texts, defines and typed names.
  void copy(ZSmartPtr<ZObject>& out) const override;

  ZString* vertexSource() const { return m_vertexSource.get(); }
  ZString* fragmentSource() const { return m_fragmentSource.get(); }

 private:
  ZGLEffectTypedSourceCode(ZString* vertexSource, ZString* fragmentSource, ZDictionary* defines,
                           ZDictionary* typedNames);

  ZSmartPtr<ZString> m_vertexSource;
  ZSmartPtr<ZString> m_fragmentSource;
};
