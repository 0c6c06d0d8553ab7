// Parses one whole XML buffer with expat, either into a tree of
// ZXMLElements under a ZXMLDocument (parse) or by reporting every event to
// an MXMLParserDelegate (parseWithDelegate). No namespace processing:
// qualified names arrive as written.
//
// Hostile input: expat refuses malformed text and guards against entity
// expansion; external entities are never loaded; nesting deeper than
// kZXMLMaxDepth elements fails the parse, so that no tree can be built
// whose destruction or writing would exhaust the stack; more than
// kZXMLMaxEntities entity declarations fail it too, as expat expands
// entities inside entities by recursion.
//
// Threading: one parse on the calling thread; the parser's recursive mutex
// guards its fields. The delegate must outlive the parse.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZData;
class ZString;
class ZDictionary;
class ZMutableArray;
class ZMutableString;
class ZXMLDocument;
class ZXMLElement;

constexpr int32_t kZXMLMaxDepth = 512;
constexpr int32_t kZXMLMaxEntities = 64;

class MXMLParserDelegate : public MObject {
  Z_DECLARE_INTERFACE(MXMLParserDelegate)

 public:
  virtual void didStartElement(const ZString* name, const ZDictionary* attributes) = 0;
  virtual void didEndElement(const ZString* name) = 0;
  virtual void foundCharacters(const ZString* text) = 0;
  virtual void parseErrorOccurred(const ZString* error) = 0;
};

class ZXMLParser : public ZObject {
  Z_DECLARE_CLASS(ZXMLParser, ZObject)

 public:
  // A parser over the data (held, not copied); null data parses as nothing.
  explicit ZXMLParser(const ZData* data);
  ~ZXMLParser() override;

  // Both answer 0, or -1 when there is no data or the XML is not well formed
  // (or nested too deeply).
  ZResult parse();
  ZResult parseWithDelegate(MXMLParserDelegate* delegate);
  // The tree built by parse, retained; null before or after a failure.
  void document(ZSmartPtr<ZXMLDocument>& out) const;

 private:
  static void startElementHandler(void* userData, const char* name, const char** attributes);
  static void endElementHandler(void* userData, const char* name);
  static void characterDataHandler(void* userData, const char* text, int length);
  static void entityDeclarationHandler(void* userData, const char* name, int parameter,
                                       const char* value, int length, const char* base,
                                       const char* systemId, const char* publicId,
                                       const char* notation);

  ZResult run();
  void startElement(const char* name, const char** attributes);
  void endElement(const char* name);
  void characterData(const char* text, int length);
  void stop(const char* error);

  mutable pthread_mutex_t m_mutex;
  ZSmartPtr<ZData> m_data;
  bool m_delegateMode = false;
  MXMLParserDelegate* m_delegate = nullptr;
  ZSmartPtr<ZXMLDocument> m_document;
  int32_t m_result = 0;
  ZSmartPtr<ZMutableArray> m_elementStack;
  ZSmartPtr<ZXMLElement> m_currentElement;
  int32_t m_depth = 0;
  int32_t m_entities = 0;
  const char* m_stopReason = nullptr;
  void* m_expat = nullptr;
};
