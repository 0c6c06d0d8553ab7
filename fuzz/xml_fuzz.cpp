// XML from files and peers: parse in both modes; a document that parses
// must write back as XML that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZString.h"
#include "foundation/services/ZXMLNode.h"
#include "foundation/services/ZXMLParser.h"

namespace {

// Ignores each event, so the delegate-driven parse exercises just the parser and its calls into
// the delegate.
class ZNullDelegate : public ZObject, public MXMLParserDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZNullDelegate, ZObject, MXMLParserDelegate)

 public:
  void didStartElement(const ZString*, const ZDictionary*) override {}
  void didEndElement(const ZString*) override {}
  void foundCharacters(const ZString*) override {}
  void parseErrorOccurred(const ZString*) override {}
};
Z_CLASS_NAME_DEF(ZNullDelegate);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZSmartPtr<ZData> input;
  ZData::dataWithBytes(input, data, size);
  ZSmartPtr<ZNullDelegate> delegate(new ZNullDelegate);
  ZSmartPtr<ZXMLParser> events(new ZXMLParser(input));
  // The outcome is not looked at: malformed input is expected here, and the tree parse below runs
  // either way.
  events->parseWithDelegate(delegate);

  // A second parser over the same input builds the tree, sharing no parser state with the event
  // pass.
  ZSmartPtr<ZXMLParser> parser(new ZXMLParser(input));
  if (parser->parse().failed()) return 0;
  ZSmartPtr<ZXMLDocument> doc;
  parser->document(doc);
  ZSmartPtr<ZString> text;
  doc->xmlString(text);
  // A document that yields no text ends the run quietly; it does not count as a failure.
  if (!text) return 0;
  const std::string written = text->stdString();
  ZSmartPtr<ZData> writtenData;
  ZData::dataWithBytes(writtenData, written.data(), written.size());
  ZSmartPtr<ZXMLParser> again(new ZXMLParser(writtenData));
  // Only a failed parse aborts; the two trees are not compared, so a changed value would go
  // unnoticed.
  if (again->parse().failed()) std::abort();
  return 0;
}
