/*
 * Checks the XML parser and the writing of nodes from outside, through results, trees, log lines
 * and text forms. Most parser tests go through parseDocument, which runs a fresh parser over a
 * string and hands back both the result and the tree. Delegate mode is observed with a recording
 * delegate that flattens each event to one line, so that a whole parse can be compared as a list.
 * The node tests build elements by hand and look at what the writer produces or refuses.
 */
#include "foundation/services/ZXMLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZXMLNode.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Answers "<null>" for an element without a text object, which an empty string would not tell
// apart from empty text.
std::string text(const ZXMLNode* node) {
  ZSmartPtr<ZString> t;
  node->text(t);
  return t ? t->stdString() : "<null>";
}

ZSmartPtr<ZXMLParser> parserOver(const std::string& xml) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, xml.data(), xml.size());
  return ZSmartPtr<ZXMLParser>(new ZXMLParser(data));
}

// Fetches the document whatever the result, so that callers can check that a failed parse leaves
// it null. The tree outlives the parser, which goes away on return, because doc retains it.
ZResult parseDocument(const std::string& xml, ZSmartPtr<ZXMLDocument>& doc) {
  ZSmartPtr<ZXMLParser> parser = parserOver(xml);
  ZResult r = parser->parse();
  parser->document(doc);
  return r;
}

// An event becomes its kind and its content: a start tag adds the number of attributes, so <r
// x='1' y='2'> is recorded as "start r 2".
class ZRecordingDelegate : public ZObject, public MXMLParserDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZRecordingDelegate, ZObject, MXMLParserDelegate)

 public:
  void didStartElement(const ZString* name, const ZDictionary* attributes) override {
    events.push_back("start " + name->stdString() + " " +
                     std::to_string(attributes ? attributes->count() : 0));
  }
  void didEndElement(const ZString* name) override { events.push_back("end " + name->stdString()); }
  void foundCharacters(const ZString* t) override { events.push_back("text " + t->stdString()); }
  void parseErrorOccurred(const ZString* error) override {
    events.push_back("error " + error->stdString());
  }
  std::vector<std::string> events;
};
Z_CLASS_NAME_DEF(ZRecordingDelegate);

TEST(ZXMLParserTest, BuildsTheDocumentTree) {
  ZSmartPtr<ZXMLDocument> doc;
  ASSERT_EQ(parseDocument("<r a='1'><c>hi</c><c/></r>", doc), kZResultOK);
  ASSERT_TRUE(doc);
  ZSmartPtr<ZString> name;
  doc->name(name);
  EXPECT_EQ(name->stdString(), "r");
  ZSmartPtr<ZMutableDictionary> attrs;
  doc->attributes(attrs);
  ZSmartPtr<ZString> a;
  attrs->stringForKey(a, str("a"));
  EXPECT_EQ(a->stdString(), "1");
  ZSmartPtr<ZMutableArray> children;
  doc->children(children);
  ASSERT_EQ(children->count(), 2u);
  EXPECT_EQ(text(zCast<ZXMLNode>(children->objectAtIndexUnretained(0))), "hi");
  // <c/> brings no character data, so its text is never set.
  EXPECT_EQ(text(zCast<ZXMLNode>(children->objectAtIndexUnretained(1))), "<null>");
}

// The text of e arrives in several runs, x before the child and the rest after it, with &amp;
// already resolved. The runs must all land in e, not in c.
TEST(ZXMLParserTest, TextSplitByAChildJoins) {
  ZSmartPtr<ZXMLDocument> doc;
  ASSERT_EQ(parseDocument("<r><e>x<c/>y&amp;z</e></r>", doc), kZResultOK);
  ZSmartPtr<ZMutableArray> children;
  doc->children(children);
  EXPECT_EQ(text(zCast<ZXMLNode>(children->objectAtIndexUnretained(0))), "xy&z");
}

TEST(ZXMLParserTest, DocumentModeLogsTheError) {
  ZLogCapture log;
  ZSmartPtr<ZXMLDocument> doc;
  EXPECT_EQ(parseDocument("<r><c></r>", doc), kZResultFail);
  ASSERT_EQ(log.lines().size(), 1u);
  // The offset counts bytes from zero: <r> takes 0 to 2, <c> 3 to 5 and </r> starts at 6, so 8 is
  // the name inside the closing tag that does not match c.
  EXPECT_EQ(log.lines()[0], "Parse error mismatched tag at 8");
}

TEST(ZXMLParserTest, MalformedOrMissingInputFails) {
  // The empty row is refused before expat is created; the others fail inside it. In the entity
  // expansion row, a stands for 10 characters and each later entity for ten times the one before,
  // so i would come to 1,000,000,000. Its nine declarations stay under kZXMLMaxEntities, which
  // leaves the amplification bound to stop it.
  struct Case {
    const char* name;
    std::string xml;
  } cases[] = {
      {"empty", ""},
      {"unclosed", "<r><c></r>"},
      {"two roots", "<r/><s/>"},
      {"bad attribute", "<r a=1/>"},
      {"control character", std::string("<r>\x01</r>")},
      {"undefined entity", "<r>&nope;</r>"},
      {"entity expansion",
       "<!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
       "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
       "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
       "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>"
       "<!ENTITY i '&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;'>]><r>&i;</r>"},
      // 2 MiB from about 120 KB: below expat's own bounds, still far more
      // than any document here has a use for.
      {"moderate entity expansion", "<!DOCTYPE r [<!ENTITY a '" + std::string(50, 'a') +
                                        "'>]><r>" + [] {
                                          std::string refs;
                                          // 40,000 references of 3 bytes are 120,000 bytes of
                                          // input, and at 50 characters each they expand to
                                          // 2,000,000. That is past the 1 MiB threshold and far
                                          // beyond the fourfold bound.
                                          for (int i = 0; i < 40000; ++i) refs += "&a;";
                                          return refs;
                                        }() + "</r>"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZXMLDocument> doc;
    EXPECT_EQ(parseDocument(c.xml, doc), kZResultFail) << c.name;
    EXPECT_FALSE(doc) << c.name;
  }
}

TEST(ZXMLParserTest, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string ok, deep;
  // Exactly kZXMLMaxDepth levels must still pass, which pins the limit as inclusive.
  for (int i = 0; i < kZXMLMaxDepth; ++i) ok += "<a>";
  for (int i = 0; i < kZXMLMaxDepth; ++i) ok += "</a>";
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  ZSmartPtr<ZXMLDocument> doc;
  EXPECT_EQ(parseDocument(ok, doc), kZResultOK);
  EXPECT_EQ(parseDocument(deep, doc), kZResultFail);
  ZSmartPtr<ZRecordingDelegate> d(new ZRecordingDelegate);
  ZSmartPtr<ZXMLParser> parser = parserOver(deep);
  EXPECT_EQ(parser->parseWithDelegate(d), kZResultFail);
  // The error is the last event because the handlers fall silent once stopped, so no end tags
  // follow it.
  EXPECT_EQ(d->events.back(), "error elements nested too deeply");
}

// Expat expands an entity inside another by recursion: a long chain of
// entities, each naming the one before, exhausts the stack even though it
// expands to next to nothing.
TEST(ZXMLParserTest, LongEntityChainsFailInsteadOfExhaustingTheStack) {
  // Declares e0 as 'x' and each later entity as a reference to the one before, then puts a
  // reference to the last in place of the @ in body. With a count of 3 and <r>@</r> the document
  // ends in <r>&e2;</r>, which expands through e1 and e0 to x. The body must contain an @.
  auto chain = [](int count, const std::string& body) {
    std::string xml = "<!DOCTYPE r [<!ENTITY e0 'x'>";
    for (int i = 1; i < count; ++i)
      xml += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
    std::string last = "&e" + std::to_string(count - 1) + ";";
    return xml + "]>" + body.substr(0, body.find('@')) + last + body.substr(body.find('@') + 1);
  };
  struct Case {
    const char* name;
    std::string xml;
    ZResult expected;
  } cases[] = {
      {"short chain in text", chain(20, "<r><c>@</c></r>"), kZResultOK},
      {"long chain in text", chain(100000, "<r>@</r>"), kZResultFail},
      {"long chain in an attribute", chain(100000, "<r a='@'/>"), kZResultFail},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZXMLDocument> doc;
    EXPECT_EQ(parseDocument(c.xml, doc), c.expected) << c.name;
    // Just the passing row wraps its reference in a child element, which is where the x is looked
    // for.
    if (c.expected == kZResultOK) {
      ASSERT_TRUE(doc) << c.name;
      ZSmartPtr<ZMutableArray> children;
      doc->children(children);
      ASSERT_EQ(children->count(), 1u) << c.name;
      EXPECT_EQ(text(zCast<ZXMLNode>(children->objectAtIndexUnretained(0))), "x") << c.name;
    }
  }
  ZSmartPtr<ZRecordingDelegate> d(new ZRecordingDelegate);
  ZSmartPtr<ZXMLParser> parser = parserOver(chain(100000, "<r>@</r>"));
  EXPECT_EQ(parser->parseWithDelegate(d), kZResultFail);
  ASSERT_FALSE(d->events.empty());
  // rfind with position 0 matches at the start alone, so this tests for a prefix and leaves the
  // message open.
  EXPECT_EQ(d->events.back().rfind("error ", 0), 0u);
}

TEST(ZXMLParserTest, DelegateModeReportsEveryEvent) {
  const std::string xml = "<r x='1' y='2'>t<c/></r>";
  ZSmartPtr<ZRecordingDelegate> d(new ZRecordingDelegate);
  ZSmartPtr<ZXMLParser> parser = parserOver(xml);
  ASSERT_EQ(parser->parseWithDelegate(d), kZResultOK);
  // The self-closing <c/> reports a start and an end, like a pair of tags.
  EXPECT_EQ(d->events, (std::vector<std::string>{"start r 2", "text t", "start c 0", "end c",
                                                 "end r"}));
}

TEST(ZXMLParserTest, DelegateHearsOfAnErrorOnceAndOfAnEmptyBufferNever) {
  const std::string xml = "<r><c></r>";
  ZSmartPtr<ZRecordingDelegate> d(new ZRecordingDelegate);
  ZSmartPtr<ZXMLParser> parser = parserOver(xml);
  EXPECT_EQ(parser->parseWithDelegate(d), kZResultFail);
  int errors = 0;
  // The comparison adds 1 for an event that starts with "error " and 0 otherwise.
  for (const auto& e : d->events) errors += e.rfind("error ", 0) == 0;
  EXPECT_EQ(errors, 1);

  ZSmartPtr<ZRecordingDelegate> quiet(new ZRecordingDelegate);
  // A parser without data fails before any event could arise, so the delegate is not told and the
  // result is the sole sign.
  ZSmartPtr<ZXMLParser> empty(new ZXMLParser(nullptr));
  EXPECT_EQ(empty->parseWithDelegate(quiet), kZResultFail);
  EXPECT_TRUE(quiet->events.empty());
}

TEST(ZXMLParserTest, TreeWritesBackChildrenBeforeText) {
  ZSmartPtr<ZXMLDocument> doc;
  ASSERT_EQ(parseDocument("<r a='&lt;&amp;'><e>x<c>1</c>y</e></r>", doc), kZResultOK);
  ZSmartPtr<ZString> out;
  doc->xmlString(out);
  ASSERT_TRUE(out);
  // The place of a child within the text is not kept: x<c>1</c>y comes back as the child followed
  // by xy. The attribute's < and & must be escaped again, or the second parse below would fail.
  EXPECT_EQ(out->stdString(),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r a='&lt;&amp;'><e><c>1</c>xy</e></r>");
  ZSmartPtr<ZXMLDocument> again;
  const std::string written = out->stdString();
  EXPECT_EQ(parseDocument(written, again), kZResultOK);
}

TEST(ZXMLNodeTest, NewElementIsEmptyAndRefusesForbiddenText) {
  ZSmartPtr<ZXMLElement> e(new ZXMLElement);
  ZSmartPtr<ZMutableDictionary> attrs;
  ZSmartPtr<ZMutableArray> children;
  e->attributes(attrs);
  e->children(children);
  EXPECT_EQ(attrs->count(), 0u);
  EXPECT_EQ(children->count(), 0u);
  e->setName(str("n"));
  // \a is the control character U+0007, which XML 1.0 does not allow even in escaped form.
  e->setText(str("bell\a"));
  ZSmartPtr<ZString> out;
  e->xmlString(out);
  EXPECT_FALSE(out);
  e->setText(str("ok"));
  e->xmlString(out);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdString(), "<n>ok</n>");
  // A failed write hands out null, not what the caller held before.
  e->setText(str("bell\a"));
  e->xmlString(out);
  EXPECT_FALSE(out);
}

// A child that cannot be written fails its parent; what is no node among
// the children is passed over.
TEST(ZXMLNodeTest, ChildrenAreWrittenOrFailTheirParent) {
  ZSmartPtr<ZXMLElement> root(new ZXMLElement);
  root->setName(str("r"));
  ZSmartPtr<ZXMLElement> child(new ZXMLElement);
  child->setName(str("c"));
  child->setText(str("1"));
  ZSmartPtr<ZMutableArray> children;
  // This is the node's own array, so adding to it changes the tree.
  root->children(children);
  children->addObject(str("not a node"));
  children->addObject(child);
  ZSmartPtr<ZString> out;
  root->xmlString(out);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdString(), "<r><c>1</c></r>");
  ZSmartPtr<ZData> data;
  root->xmlDataWithEncoding(data, kZStringEncodingUTF16BE);
  ASSERT_TRUE(data);
  // The 15 characters take two bytes each, high byte first, and no byte order mark is expected.
  // The length is given because the literal holds zero bytes. It is split before the 1 because
  // "\01" would be read as one octal escape.
  const std::string want("\0<\0r\0>\0<\0c\0>\0" "1\0<\0/\0c\0>\0<\0/\0r\0>", 30);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), want);

  // The document shares root's children, so the change made to child below must make its text form
  // fail as well.
  ZSmartPtr<ZXMLDocument> doc(new ZXMLDocument(root));
  ZSmartPtr<ZString> docText;
  doc->xmlString(docText);
  ASSERT_TRUE(docText);

  child->setText(str("bell\a"));
  root->xmlString(out);
  EXPECT_FALSE(out);
  // data still holds the earlier UTF-16 bytes here, so this also checks that a failed write clears
  // it.
  root->xmlDataWithEncoding(data, kZStringEncodingUTF8);
  EXPECT_FALSE(data);
  doc->xmlString(docText);
  EXPECT_FALSE(docText);

  // A name that is no XML name fails the write too.
  child->setText(str("1"));
  // An XML name may contain a digit but not begin with one.
  child->setName(str("1c"));
  root->xmlString(out);
  EXPECT_FALSE(out);

  // Without a children array the element is its text alone.
  ZSmartPtr<ZXMLElement> bare(new ZXMLElement);
  bare->setName(str("b"));
  bare->setText(str("t"));
  bare->setChildren(nullptr);
  bare->xmlString(out);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdString(), "<b>t</b>");
}

}  // namespace
