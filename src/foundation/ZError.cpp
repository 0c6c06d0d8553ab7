/*
 * Builds error objects and the texts that describe them. The text meant for people is stored in
 * the user info under one key, which is made anew for storing and for looking up, so finding it
 * relies on the dictionary comparing keys by content.
 */
#include "foundation/ZError.h"

#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZError);

const char kZErrorHumanReadableTag[] = "kZErrorHumanReadableTag";

namespace {

void humanReadableKey(ZSmartPtr<ZString>& out) {
  ZString::stringWithLiteral(out, kZErrorHumanReadableTag);
}

}  // namespace

ZError::ZError(int32_t code, ZDictionary* userInfo) : m_code(code), m_userInfo(userInfo) {}

void ZError::errorWithCode(ZSmartPtr<ZError>& out, int32_t code, ZDictionary* userInfo) {
  out = new ZError(code, userInfo);
}

void ZError::errorWithHumanReadableText(ZSmartPtr<ZError>& out, ZString* text) {
  ZSmartPtr<ZString> key;
  humanReadableKey(key);
  ZSmartPtr<ZMutableDictionary> info;
  ZMutableDictionary::dictionary(info);
  info->setObjectForKey(text, key);
  out = new ZError(-1, info.get());
}

void ZError::userInfo(ZSmartPtr<ZDictionary>& out) const { out = m_userInfo; }

void ZError::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendCFormat("<ZError: %d", m_code);
  // The cast is needed because variadic arguments are not converted to the pointer type that the
  // format expects. The info follows the code without a space.
  if (m_userInfo) text->appendCFormat("%N", static_cast<ZObject*>(m_userInfo.get()));
  text->appendCharacter(u'>');
  out = text.get();
}

void ZError::humanReadableText(ZSmartPtr<ZString>& out) const {
  if (m_userInfo) {
    ZSmartPtr<ZString> key;
    humanReadableKey(key);
    m_userInfo->stringForKey(out, key);
    if (out) return;
  }
  // Reached without user info or without a text in it, so the caller still gets something to show.
  description(out);
}
