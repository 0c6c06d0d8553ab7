// ZError: an immutable error carrying a result code and an optional
// dictionary of further information; kZErrorHumanReadableTag holds a text
// meant for people.
//
// Threading: immutable, may be shared between threads.
#pragma once

#include <cstdint>

#include "foundation/ZDictionary.h"
#include "foundation/ZObject.h"

class ZString;

extern const char kZErrorHumanReadableTag[];

class ZError : public ZObject {
  Z_DECLARE_CLASS(ZError, ZObject)

 public:
  ZError(int32_t code, ZDictionary* userInfo);

  static void errorWithCode(ZSmartPtr<ZError>& out, int32_t code, ZDictionary* userInfo);
  // Code -1 and a dictionary holding the text under kZErrorHumanReadableTag.
  static void errorWithHumanReadableText(ZSmartPtr<ZError>& out, ZString* text);
  static void errorWithMessage(ZSmartPtr<ZError>& out, ZString* text) {
    errorWithHumanReadableText(out, text);
  }

  int32_t code() const { return m_code; }
  void userInfo(ZSmartPtr<ZDictionary>& out) const;

  // "<ZError: " code, the user info's description, ">".
  void description(ZSmartPtr<ZString>& out) const override;
  // The text under kZErrorHumanReadableTag, else the description.
  virtual void humanReadableText(ZSmartPtr<ZString>& out) const;

 private:
  int32_t m_code;
  ZSmartPtr<ZDictionary> m_userInfo;
};
