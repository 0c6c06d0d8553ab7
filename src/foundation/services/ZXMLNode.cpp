/*
 * Holds a tree of XML nodes and writes it out as text or bytes. writeElement does the work: it
 * gives each node an emitter of its own, asks every child node for its finished string and appends
 * that unescaped, so the recursion follows the tree. A refused name or character anywhere below
 * makes the whole result null. ZXMLDocument takes over its root element's content and differs in
 * output by the declaration.
 */
#include "foundation/services/ZXMLNode.h"

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/services/ZXMLEmitter.h"

Z_CLASS_NAME_DEF(ZXMLNode);
Z_CLASS_NAME_DEF(ZXMLElement);
Z_CLASS_NAME_DEF(ZXMLDocument);

ZXMLNode::ZXMLNode() = default;
ZXMLNode::~ZXMLNode() = default;

// Hands out the node's own dictionary, not a copy, so changes made through it show up in the node;
// children does the same with its array.
void ZXMLNode::attributes(ZSmartPtr<ZMutableDictionary>& out) const { out = m_attributes; }
void ZXMLNode::setAttributes(ZMutableDictionary* attributes) { m_attributes = attributes; }
void ZXMLNode::children(ZSmartPtr<ZMutableArray>& out) const { out = m_children; }
void ZXMLNode::setChildren(ZMutableArray* children) { m_children = children; }

void ZXMLNode::xmlString(ZSmartPtr<ZString>& out) const {
  xmlStringWithEncoding(out, kZStringEncodingUTF8);
}

void ZXMLNode::xmlStringWithEncoding(ZSmartPtr<ZString>& out, ZStringEncoding encoding) const {
  // writeElement sets out only on success, so an earlier value has to be cleared here on failure.
  if (writeElement(out, encoding, false).failed()) out = nullptr;
}

void ZXMLNode::xmlDataWithEncoding(ZSmartPtr<ZData>& out, ZStringEncoding encoding) const {
  ZSmartPtr<ZString> text;
  xmlStringWithEncoding(text, encoding);
  out = nullptr;
  if (text) ZXMLEmitter::encodedData(out, text, encoding);
}

ZResult ZXMLNode::writeElement(ZSmartPtr<ZString>& out, ZStringEncoding encoding,
                               bool declaration) const {
  ZSmartPtr<ZXMLEmitter> emitter(new ZXMLEmitter(encoding));
  if (declaration) emitter->writeDeclaration();
  ZResult r = emitter->startElement(m_name, m_attributes, false);
  if (r.failed()) return r;
  const uint64_t count = m_children ? m_children->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    const ZXMLNode* child = zCast<ZXMLNode>(m_children->objectAtIndexUnretained(i));
    // Entries that are not nodes are skipped without an error.
    if (!child) continue;
    ZSmartPtr<ZString> childText;
    child->xmlString(childText);
    if (!childText) return kZResultInvalidArguments;
    emitter->writeRaw(childText);
  }
  // Text follows all the children, wherever it stood between them: a node r with child c and text
  // "a<b" gives <r><c></c>a&lt;b</r>. Null text writes nothing.
  r = emitter->writeText(m_text);
  if (r.failed()) return r;
  emitter->endElement(m_name);
  emitter->string(out);
  return kZResultOK;
}

// Elements start with empty collections, while a plain ZXMLNode starts with null ones, hence the
// null checks when writing.
ZXMLElement::ZXMLElement() {
  ZMutableDictionary::dictionary(m_attributes);
  ZMutableArray::create(m_children);
}

void ZXMLElement::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  if (m_name) text->appendString(m_name);
  ZSmartPtr<ZString> part;
  if (m_attributes) {
    m_attributes->description(part);
    text->appendString(part);
  }
  if (m_text) text->appendString(m_text);
  if (m_children) {
    m_children->description(part);
    text->appendString(part);
  }
  out = text.get();
}

// root must not be null. The attribute dictionary and child array are shared with it, so a later
// change to either shows in both.
ZXMLDocument::ZXMLDocument(const ZXMLElement* root) {
  root->name(m_name);
  root->text(m_text);
  root->attributes(m_attributes);
  root->children(m_children);
}

void ZXMLDocument::xmlStringWithEncoding(ZSmartPtr<ZString>& out,
                                         ZStringEncoding encoding) const {
  if (writeElement(out, encoding, true).failed()) out = nullptr;
}
