/*
 * Holds three optional objects and joins their texts into a description. The members are raw
 * pointers, so ownership is kept by hand: the constructor retains what it is given and the
 * destructor releases the same objects. Null is allowed for each, and a default-made exception has
 * nothing to release.
 */
#include "foundation/ZException.h"

#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZException);

ZException::ZException(ZString* name, ZString* reason, ZObject* userInfo)
    : m_name(name), m_reason(reason), m_userInfo(userInfo) {
  if (m_name) m_name->retain();
  if (m_reason) m_reason->retain();
  if (m_userInfo) m_userInfo->retain();
}

ZException::~ZException() {
  if (m_name) m_name->release();
  if (m_reason) m_reason->release();
  if (m_userInfo) m_userInfo->release();
}

void ZException::exceptionWithName(ZSmartPtr<ZException>& out, ZString* name, ZString* reason,
                                   ZObject* userInfo) {
  out = new ZException(name, reason, userInfo);
}

void ZException::name(ZSmartPtr<ZString>& out) const { out = m_name; }
void ZException::reason(ZSmartPtr<ZString>& out) const { out = m_reason; }
void ZException::userInfo(ZSmartPtr<ZObject>& out) const { out = m_userInfo; }

void ZException::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  ZSmartPtr<ZString> prefix;
  ZString::stringWithUTF8String(prefix, "<ZException ");
  text->appendString(prefix);
  // No separators are added: the name "Range" and the reason "bad" give "<ZException Rangebad".
  if (m_name) text->appendString(m_name);
  if (m_reason) text->appendString(m_reason);
  if (m_userInfo) {
    ZSmartPtr<ZString> info;
    m_userInfo->description(info);
    // A user info object whose description comes back null adds nothing.
    if (info) text->appendString(info);
  }
  out = text.get();
}
