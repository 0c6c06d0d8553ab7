// The XML document model: ZXMLNode holds an element's name, its text (all
// character data directly inside it), its attributes and its child nodes;
// ZXMLElement is a node as the parser makes it; ZXMLDocument is the root,
// whose text forms begin with the XML declaration.
//
// Threading: a tree is built by one parser and then read by one thread at a
// time. A node holds its name, text, attributes and children.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"

class ZData;
class ZDictionary;
class ZMutableDictionary;
class ZMutableArray;

class ZXMLNode : public ZObject {
  Z_DECLARE_CLASS(ZXMLNode, ZObject)

 public:
  ZXMLNode();
  ~ZXMLNode() override;

  void name(ZSmartPtr<ZString>& out) const { out = m_name; }
  void setName(ZString* name) { m_name = name; }
  void text(ZSmartPtr<ZString>& out) const { out = m_text; }
  void setText(ZString* text) { m_text = text; }
  void attributes(ZSmartPtr<ZMutableDictionary>& out) const;
  void setAttributes(ZMutableDictionary* attributes);
  void children(ZSmartPtr<ZMutableArray>& out) const;
  void setChildren(ZMutableArray* children);

  // The node as XML text in UTF-8; null when some name, attribute or text
  // holds a character that XML does not allow.
  virtual void xmlString(ZSmartPtr<ZString>& out) const;
  virtual void xmlStringWithEncoding(ZSmartPtr<ZString>& out, ZStringEncoding encoding) const;
  // The XML text as data in the encoding; null as for xmlString or when a
  // character has no form in the encoding.
  virtual void xmlDataWithEncoding(ZSmartPtr<ZData>& out, ZStringEncoding encoding) const;

 protected:
  // Writes the element and its subtree; -5 for a character XML forbids.
  ZResult writeElement(ZSmartPtr<ZString>& out, ZStringEncoding encoding,
                       bool declaration) const;

  ZSmartPtr<ZString> m_name;
  ZSmartPtr<ZString> m_text;
  ZSmartPtr<ZMutableDictionary> m_attributes;
  ZSmartPtr<ZMutableArray> m_children;
};

class ZXMLElement : public ZXMLNode {
  Z_DECLARE_CLASS(ZXMLElement, ZXMLNode)

 public:
  // No name or text, empty attributes and children.
  ZXMLElement();
  void description(ZSmartPtr<ZString>& out) const override;
};

class ZXMLDocument : public ZXMLElement {
  Z_DECLARE_CLASS(ZXMLDocument, ZXMLElement)

 public:
  // Takes the element's name and text and shares its attributes and
  // children (the same objects).
  explicit ZXMLDocument(const ZXMLElement* root);
  void xmlStringWithEncoding(ZSmartPtr<ZString>& out, ZStringEncoding encoding) const override;
};
