/*
 * Feeds a whole in-memory XML buffer to expat in one call and turns its callbacks into a node tree
 * or into delegate events. parse and parseWithDelegate set the mode and then share run, which
 * resets the state of any earlier run, wires up the static handlers and calls XML_Parse. During
 * that call the handlers come back on the same thread, and m_elementStack holds the open elements
 * with the innermost on top. A limit that is passed sets m_stopReason, which makes the element and
 * text handlers ignore what expat still delivers. run alone turns a failure into a result and a
 * message.
 */
#include "foundation/services/ZXMLParser.h"

// The system's expat is built with DTD support; its header declares the
// entity-expansion bounds only when told so.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZXMLNode.h"

Z_CLASS_NAME_DEF(MXMLParserDelegate);
Z_CLASS_NAME_DEF(ZXMLParser);

namespace {

// Holds the mutex for a scope, so the early returns in the handlers release it too.
class ZLock {
 public:
  explicit ZLock(pthread_mutex_t* m) : m_m(m) { pthread_mutex_lock(m_m); }
  ~ZLock() { pthread_mutex_unlock(m_m); }

 private:
  pthread_mutex_t* m_m;
};

}  // namespace

// The mutex is recursive because delegate methods are called while it is held: a delegate may call
// document() from inside an event without blocking itself.
ZXMLParser::ZXMLParser(const ZData* data) : m_data(const_cast<ZData*>(data)) {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_elementStack);
}

ZXMLParser::~ZXMLParser() { pthread_mutex_destroy(&m_mutex); }

void ZXMLParser::document(ZSmartPtr<ZXMLDocument>& out) const {
  ZLock lock(&m_mutex);
  out = m_document;
}

ZResult ZXMLParser::parse() {
  {
    ZLock lock(&m_mutex);
    m_delegateMode = false;
    m_delegate = nullptr;
  }
  return run();
}

// The mode is a flag of its own, not read from the pointer: with a null delegate the input is
// still checked, but no tree is built and nobody is told.
ZResult ZXMLParser::parseWithDelegate(MXMLParserDelegate* delegate) {
  {
    ZLock lock(&m_mutex);
    m_delegateMode = true;
    m_delegate = delegate;
  }
  return run();
}

// Input is refused before expat is set up when it is absent, empty or longer than INT32_MAX bytes,
// since XML_Parse takes its length as an int. The delegate hears nothing of such a refusal.
ZResult ZXMLParser::run() {
  pthread_mutex_lock(&m_mutex);
  if (!m_data || m_data->length() == 0 ||
      m_data->length() > static_cast<uint64_t>(INT32_MAX)) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  m_result = 0;
  m_depth = 0;
  m_entities = 0;
  m_stopReason = nullptr;
  m_document = nullptr;
  m_currentElement = nullptr;
  m_elementStack->removeAllObjects();
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) {
    pthread_mutex_unlock(&m_mutex);
    return kZResultFail;
  }
  // Kept in a field so that stop can reach the running parser from inside a handler.
  m_expat = parser;
  // Documents here (property lists, feeds) use no entities of their own:
  // an expansion past a fourfold of the input, once 1 MiB has come out of
  // it, is an attack (expat's own bound allows a hundredfold from 8 MiB).
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 4.0f);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 1u << 20);
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, startElementHandler, endElementHandler);
  XML_SetCharacterDataHandler(parser, characterDataHandler);
  XML_SetEntityDeclHandler(parser, entityDeclarationHandler);
  const char* bytes = reinterpret_cast<const char*>(m_data->bytes());
  const int length = static_cast<int>(m_data->length());
  pthread_mutex_unlock(&m_mutex);

  // XML_TRUE marks the buffer as the last piece, so an element still open at its end is reported
  // here as an error.
  const XML_Status status = XML_Parse(parser, bytes, length, XML_TRUE);

  ZLock lock(&m_mutex);
  if (status != XML_STATUS_OK) {
    // After stop, expat's own code would say no more than that parsing was aborted, so the
    // recorded reason goes first. The code must be read before XML_ParserFree.
    const char* error = m_stopReason ? m_stopReason : XML_ErrorString(XML_GetErrorCode(parser));
    if (m_delegateMode) {
      ZSmartPtr<ZString> text;
      ZString::stringWithUTF8String(text, error ? error : "");
      if (m_delegate) m_delegate->parseErrorOccurred(text);
    } else {
      zLog("ZXMLParser", this, 3, "Parse error %s at %d", error ? error : "",
           static_cast<int>(XML_GetCurrentByteIndex(parser)));
    }
    m_result = kZResultFail;
    // The document was created at the root's start tag, so after a late error it holds a partial
    // tree that must not be handed out.
    m_document = nullptr;
  }
  m_elementStack->removeAllObjects();
  m_currentElement = nullptr;
  m_expat = nullptr;
  XML_ParserFree(parser);
  return ZResult(m_result);
}

// Keeps the first reason. The pointer is stored as it is and read after XML_Parse returns, so pass
// a string literal. XML_FALSE makes the stop final; expat may still deliver a few callbacks
// afterwards.
void ZXMLParser::stop(const char* error) {
  if (!m_stopReason) m_stopReason = error;
  XML_StopParser(static_cast<XML_Parser>(m_expat), XML_FALSE);
}

void ZXMLParser::startElementHandler(void* userData, const char* name,
                                     const char** attributes) {
  static_cast<ZXMLParser*>(userData)->startElement(name, attributes);
}

void ZXMLParser::endElementHandler(void* userData, const char* name) {
  static_cast<ZXMLParser*>(userData)->endElement(name);
}

void ZXMLParser::characterDataHandler(void* userData, const char* text, int length) {
  static_cast<ZXMLParser*>(userData)->characterData(text, length);
}

void ZXMLParser::entityDeclarationHandler(void* userData, const char*, int, const char*, int,
                                          const char*, const char*, const char*,
                                          const char*) {
  auto* self = static_cast<ZXMLParser*>(userData);
  ZLock lock(&self->m_mutex);
  // Each entity can add a level to expat's recursion when one names the
  // next: a long chain exhausts the stack while expanding to almost nothing.
  if (++self->m_entities > kZXMLMaxEntities) self->stop("too many entity declarations");
}

void ZXMLParser::startElement(const char* name, const char** attributes) {
  ZLock lock(&m_mutex);
  if (m_stopReason) return;
  // The 512th open element is accepted, the 513th stops the parse. Delegate mode is bound by this
  // too, as the count comes before the modes part.
  if (++m_depth > kZXMLMaxDepth) {
    stop("elements nested too deeply");
    return;
  }
  ZSmartPtr<ZXMLElement> element(new ZXMLElement);
  ZSmartPtr<ZString> elementName;
  ZString::stringWithUTF8String(elementName, name);
  element->setName(elementName);
  ZSmartPtr<ZMutableDictionary> attrs;
  element->attributes(attrs);
  // Expat hands over names and values in turn, ended by a null: x='1' y='2' arrives as x, 1, y, 2,
  // null.
  for (const char** a = attributes; a && a[0] && a[1]; a += 2) {
    ZSmartPtr<ZString> key, value;
    ZString::stringWithUTF8String(key, a[0]);
    ZString::stringWithUTF8String(value, a[1]);
    if (key && value) attrs->setObjectForKey(value, key);
  }
  m_currentElement = element;
  if (m_delegateMode) {
    if (m_delegate) m_delegate->didStartElement(elementName, attrs);
    return;
  }
  if (m_elementStack->count() > 0) {
    auto* top = zCast<ZXMLElement>(m_elementStack->objectAtIndexUnretained(m_elementStack->count() - 1));
    ZSmartPtr<ZMutableArray> children;
    top->children(children);
    children->addObject(element);
  } else {
    // The document shares the root element's children array, so children added to that element
    // later show up in the document.
    m_document = new ZXMLDocument(element);
  }
  m_elementStack->addObject(element);
}

void ZXMLParser::endElement(const char* name) {
  ZLock lock(&m_mutex);
  if (m_stopReason) return;
  --m_depth;
  if (m_delegateMode) {
    ZSmartPtr<ZString> elementName;
    ZString::stringWithUTF8String(elementName, name);
    if (m_delegate) m_delegate->didEndElement(elementName);
    return;
  }
  // After the pop the parent becomes current again, so that in x<c/>y the y goes to the element
  // that holds x.
  if (m_elementStack->count() > 0) m_elementStack->removeLastObject();
  if (m_elementStack->count() > 0)
    m_currentElement =
        zCast<ZXMLElement>(m_elementStack->objectAtIndexUnretained(m_elementStack->count() - 1));
}

void ZXMLParser::characterData(const char* text, int length) {
  ZLock lock(&m_mutex);
  if (m_stopReason || length <= 0) return;
  if (m_delegateMode) {
    ZSmartPtr<ZString> run;
    ZString::stringWithBytes(run, text, static_cast<size_t>(length), kZStringEncodingUTF8);
    if (run && m_delegate) m_delegate->foundCharacters(run);
    return;
  }
  if (!m_currentElement) return;
  // Appending in place keeps text split into many runs (entities, line
  // breaks) linear in its length.
  ZSmartPtr<ZString> current;
  m_currentElement->text(current);
  ZSmartPtr<ZMutableString> mutableText = current.cast<ZMutableString>();
  // The first run of text gives the element a mutable string; later runs find it through the cast
  // and append to it.
  if (!mutableText) {
    ZMutableString::create(mutableText);
    if (current) mutableText->appendString(current);
    m_currentElement->setText(mutableText);
  }
  mutableText->appendUTF8Bytes(text, static_cast<uint64_t>(length));
}
