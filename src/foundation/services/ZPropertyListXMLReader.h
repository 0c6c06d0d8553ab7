// Turns the events of an XML property list into foundation objects: the
// delegate that ZPropertyList::objectFromXMLData runs the XML parser with.
// Containers, pending keys and the value being read live on one stack; the
// finished top-level object becomes the result.
//
// Threading: serves one parse on the calling thread.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/services/ZXMLParser.h"

class ZMutableArray;

class ZPropertyListXMLReader : public ZObject, public MXMLParserDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZPropertyListXMLReader, ZObject, MXMLParserDelegate)

 public:
  ZPropertyListXMLReader();
  ~ZPropertyListXMLReader() override;

  void didStartElement(const ZString* name, const ZDictionary* attributes) override;
  void didEndElement(const ZString* name) override;
  void foundCharacters(const ZString* text) override;
  void parseErrorOccurred(const ZString* error) override;

  // The finished top-level object, or null.
  void result(ZSmartPtr<ZObject>& out) const { out = m_result; }

 private:
  void push(ZObject* object);
  void finishTop();
  // The converted value of an integer, real, date or data element's text;
  // null for a date that does not convert.
  void convert(ZSmartPtr<ZObject>& out, const char* element, ZString* text) const;

  ZSmartPtr<ZMutableArray> m_stack;
  ZSmartPtr<ZObject> m_result;
  bool m_collecting = false;
};
