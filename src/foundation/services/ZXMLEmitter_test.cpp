/*
 * Checks the emitter from three sides: the exact text it writes, the input it refuses, and the
 * bytes it produces in several encodings. Most cases build an emitter, write one element and
 * compare the string from output. Where exact text would not prove enough, the bytes go through
 * ZXMLParser, to show that a reader gets the same value back or accepts the name.
 */
#include "foundation/services/ZXMLEmitter.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/services/ZXMLNode.h"
#include "foundation/services/ZXMLParser.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Takes a snapshot through string, so a test can call it after a refused write to show that the
// emitter is still empty.
std::string output(const ZXMLEmitter& e) {
  ZSmartPtr<ZString> s;
  e.string(s);
  return s->stdString();
}

TEST(ZXMLEmitterTest, DeclarationNamesTheEncoding) {
  struct Case {
    ZStringEncoding encoding;
    const char* name;
  } cases[] = {{kZStringEncodingUTF8, "utf-8"},
               {kZStringEncodingASCII, "iso-8859-1"},
               {kZStringEncodingUTF16LE, "utf-16"},
               {kZStringEncodingUTF32BE, "utf-32"},
               {kZStringEncodingMacRoman, "utf-8"}};
  // MacRoman has no case of its own in encodingName and so covers the default branch.
  for (const Case& c : cases) {
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(c.encoding));
    e->writeDeclaration();
    EXPECT_EQ(output(*e), std::string("<?xml version=\"1.0\" encoding=\"") + c.name + "\"?>\n");
  }
}

TEST(ZXMLEmitterTest, TextAndAttributeValuesAreEscaped) {
  ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(kZStringEncodingUTF8));
  ZSmartPtr<ZMutableDictionary> attrs;
  ZMutableDictionary::dictionary(attrs);
  attrs->setObjectForKey(str("1"), str("a"));
  ASSERT_EQ(e->startElement(str("r"), attrs, false), kZResultOK);
  ASSERT_EQ(e->writeText(str("a<b&c")), kZResultOK);
  e->endElement(str("r"));
  EXPECT_EQ(output(*e), "<r a='1'>a&lt;b&amp;c</r>");

  ZSmartPtr<ZXMLEmitter> q(new ZXMLEmitter(kZStringEncodingUTF8));
  // Setting "a" again replaces the "1" from above, so the expected tag has a single attribute. The
  // value holds both kinds of quote, to show that each is escaped whichever one delimits the
  // value.
  attrs->setObjectForKey(str("it's <\"x\"> & y"), str("a"));
  ASSERT_EQ(q->startElement(str("r"), attrs, true), kZResultOK);
  EXPECT_EQ(output(*q), "<r a='it&apos;s &lt;&quot;x&quot;&gt; &amp; y'/>");
}

// A reader turns every tab, line feed and carriage return written as such
// in an attribute value into a space.
TEST(ZXMLEmitterTest, AttributeValuesReadBackAsWritten) {
  // The "\r\n" entry is the hardest: written bare, a reader would fold the pair into one line feed
  // and then into one space. As "&#13;&#10;" both characters survive. Plain spaces are written
  // unescaped and must come back uncollapsed.
  const char* values[] = {"a\nb", "tab\there", "cr\rhere", "\r\n", " two  spaces ",
                          "it's <\"x\"> & y"};
  for (const char* value : values) {
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(kZStringEncodingUTF8));
    ZSmartPtr<ZMutableDictionary> attrs;
    ZMutableDictionary::dictionary(attrs);
    attrs->setObjectForKey(str(value), str("a"));
    ASSERT_EQ(e->startElement(str("r"), attrs, true), kZResultOK);
    ZSmartPtr<ZData> data;
    e->data(data);
    ZSmartPtr<ZXMLParser> parser(new ZXMLParser(data));
    ASSERT_EQ(parser->parse(), kZResultOK) << value;
    ZSmartPtr<ZXMLDocument> doc;
    // The document is asked for only after parse has succeeded. It carries the root element's
    // attributes itself, so "a" can be read from it directly.
    parser->document(doc);
    ZSmartPtr<ZMutableDictionary> read;
    doc->attributes(read);
    ZSmartPtr<ZString> back;
    read->stringForKey(back, str("a"));
    ASSERT_TRUE(back) << value;
    EXPECT_EQ(back->stdString(), value);
  }
}

TEST(ZXMLEmitterTest, RefusesCharactersXMLDoesNotAllow) {
  // Each row ends in a zero unit that closes the string. The rows cover a control after a good
  // character, a control alone, a high surrogate followed by a plain letter, a lone low surrogate,
  // and a noncharacter.
  const char16_t bad[][3] = {{u'a', 0x01, 0}, {0x0B, 0, 0}, {0xD800, u'x', 0}, {0xDC00, 0, 0},
                             {0xFFFE, 0, 0}};
  for (const auto& units : bad) {
    ZSmartPtr<ZString> s;
    ZString::stringWithCharacters(s, units);
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(kZStringEncodingUTF8));
    EXPECT_EQ(e->writeText(s), kZResultInvalidArguments);
    EXPECT_EQ(e->startElement(s, nullptr, true), kZResultInvalidArguments);
    EXPECT_EQ(output(*e), "");
  }
  // The permitted controls, a proper surrogate pair (U+1F600) and U+FFFD, the last value before
  // the two refused ones at the end of the 16-bit range.
  const char16_t good[] = {u'\t', u'\n', u'\r', 0xD83D, 0xDE00, 0xFFFD, 0};
  ZSmartPtr<ZString> s;
  ZString::stringWithCharacters(s, good);
  EXPECT_TRUE(ZXMLEmitter::isValidXMLText(s));
}

// A name is written as it is: one holding markup would change the
// document, one that is no XML name would make it unreadable.
TEST(ZXMLEmitterTest, RefusesNamesThatAreNoXMLNames) {
  // Covers the empty name, markup inside a name, and characters such as '1' and '-' that are
  // allowed later in a name but not first.
  const char* bad[] = {"", "a b", "a><evil/", "k='1' evil", "1a", "-a", "a&b", "a/"};
  for (const char* name : bad) {
    ZSmartPtr<ZMutableDictionary> attrs;
    ZMutableDictionary::dictionary(attrs);
    attrs->setObjectForKey(str("v"), str(name));
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(kZStringEncodingUTF8));
    EXPECT_EQ(e->startElement(str(name), nullptr, true), kZResultInvalidArguments) << name;
    // The element name "r" is good here, so the empty output below also shows that the attribute
    // keys are checked before "<r" is written.
    EXPECT_EQ(e->startElement(str("r"), attrs, true), kZResultInvalidArguments) << name;
    EXPECT_EQ(output(*e), "") << name;
  }
  const char* good[] = {"a", "_x-1.2", "sparkle:version", "\xc3\xa9t\xc3\xa9"};
  for (const char* name : good) {
    ZSmartPtr<ZMutableDictionary> attrs;
    ZMutableDictionary::dictionary(attrs);
    attrs->setObjectForKey(str("v"), str(name));
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(kZStringEncodingUTF8));
    ASSERT_EQ(e->startElement(str(name), attrs, true), kZResultOK) << name;
    ZSmartPtr<ZData> data;
    e->data(data);
    ZSmartPtr<ZXMLParser> parser(new ZXMLParser(data));
    EXPECT_EQ(parser->parse(), kZResultOK) << name;
  }
}

TEST(ZXMLEmitterTest, DataInTheEmittersEncoding) {
  struct Case {
    ZStringEncoding encoding;
    // A std::string built with an explicit length, because the wide encodings contain zero bytes
    // that would end a C string early. The element is '<', two name characters, '/' and '>': 12
    // bytes in UTF-16, as the second name character needs a surrogate pair, 20 in UTF-32, and 14
    // in the Unicode encoding with its byte order mark.
    std::string bytes;
  } cases[] = {
      {kZStringEncodingUTF8, "<\xc3\xa9\xf0\x9f\x98\x80/>"},
      {kZStringEncodingUTF16BE, std::string("\0<\0\xe9\xd8\x3d\xde\x00\0/\0>", 12)},
      {kZStringEncodingUTF32LE,
       std::string("<\0\0\0\xe9\0\0\0\x00\xf6\x01\0/\0\0\0>\0\0\0", 20)},
      {kZStringEncodingUnicode, std::string("\xff\xfe<\0\xe9\0\x3d\xd8\x00\xde/\0>\0", 14)},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZXMLEmitter> e(new ZXMLEmitter(c.encoding));
    ASSERT_EQ(e->startElement(str("\xc3\xa9\xf0\x9f\x98\x80"), nullptr, true), kZResultOK);
    ZSmartPtr<ZData> data;
    e->data(data);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()), c.bytes);
  }
  ZSmartPtr<ZXMLEmitter> ascii(new ZXMLEmitter(kZStringEncodingASCII));
  // The character is valid XML, so writing succeeds; that ASCII has no form for it shows only when
  // the bytes are asked for.
  EXPECT_EQ(ascii->writeText(str("\xc3\xa9")), kZResultOK);
  ZSmartPtr<ZData> data;
  ascii->data(data);
  EXPECT_FALSE(data);
}

}  // namespace
