/*
 * Exercises XML property lists through the public ZPropertyList calls, feeding document text in
 * and comparing the objects or bytes that come out. The reading tests cover scalar conversion,
 * white space, bad dates and malformed documents; the writing tests cover the exact text, values
 * that have no XML form, deep nesting and replacing a file. Several tests go round the full
 * circle, because what the writer produces has to read back equal. Log captures stand around the
 * reads whose messages matter.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Wraps the body in a plist root, so a test states only the elements it is about. The returned
// pointer is null when the document yields no object.
ZSmartPtr<ZObject> readXML(const std::string& body) {
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" +
                          body + "</plist>";
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, xml.data(), xml.size());
  ZSmartPtr<ZObject> out;
  ZPropertyList::objectFromXMLData(out, data);
  return out;
}

// A failed write comes back as "<null>", which cannot be mistaken for a document, since those
// start with the XML declaration. Failures can then be compared like any other text.
std::string writeXML(const ZObject* object) {
  ZSmartPtr<ZData> data;
  ZPropertyList::XMLData(data, object);
  if (!data) return "<null>";
  return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

// The expected start of a written document, compared byte for byte. It differs from the header
// readXML uses in the case of the encoding name, the quotes and the document type, so the reader
// is tried with both forms.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
    "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version='1.0'>";

TEST(ZPropertyListXMLTest, ReadsDictionariesOfScalars) {
  ZSmartPtr<ZDictionary> d =
      readXML("<dict><key>a</key><string> x </string><key>b</key><integer>12</integer>"
              "<key>c</key><real>1.5</real></dict>")
          .cast<ZDictionary>();
  // Also guards the cast: a result that is not a dictionary would be null here, and the lines
  // below dereference it.
  ASSERT_TRUE(d);
  ZSmartPtr<ZString> a;
  d->stringForKey(a, str("a"));
  // The spaces belong to the string and must survive, while the number elements are converted from
  // their text.
  EXPECT_EQ(a->stdString(), " x ");
  ZSmartPtr<ZNumber> b, c;
  d->numberForKey(b, str("b"));
  d->numberForKey(c, str("c"));
  EXPECT_EQ(b->kind(), ZNumber::kInt);
  EXPECT_EQ(b->intValue(), 12);
  EXPECT_EQ(c->kind(), ZNumber::kDouble);
  // 1.5 has an exact binary form, so comparing for equality is sound.
  EXPECT_EQ(c->doubleValue(), 1.5);
}

// Indentation between elements is no part of any key or value.
TEST(ZPropertyListXMLTest, ReadsIndentedDocuments) {
  // There is white space after each closing key tag as well. Were it added to the pending key, "a"
  // would become "a\n\t" and the comparison with the hand-built dictionary would fail.
  ZSmartPtr<ZDictionary> d =
      readXML("\n<dict>\n\t<key>a</key>\n\t<string>x</string>\n\t<key>b</key>\n\t<array>\n"
              "\t\t<integer>1</integer>\n\t</array>\n</dict>\n")
          .cast<ZDictionary>();
  ASSERT_TRUE(d);
  ZSmartPtr<ZMutableDictionary> want;
  ZMutableDictionary::dictionary(want);
  want->setObjectForKey(str("x"), str("a"));
  ZSmartPtr<ZArray> one;
  ZSmartPtr<ZNumber> n;
  ZNumber::numberWithInt(n, 1);
  ZArray::arrayWithObject(one, n);
  want->setObjectForKey(one, str("b"));
  EXPECT_TRUE(d->isEqual(want)) << writeXML(d);
}

TEST(ZPropertyListXMLTest, IntegersReadAsWideAsTheyAreWritten) {
  // The bits field holds the value as an unsigned 64-bit pattern, so one column serves signed and
  // unsigned cases: -1 is expected as 18446744073709551615. The texts sit at the edges of the
  // ranges: 2^32 is too wide for an int, 2^64 - 1 needs the unsigned kind, and 2^64 fits nothing
  // and reads as the int 0.
  struct Case {
    const char* text;
    int32_t kind;
    uint64_t bits;
  } cases[] = {{"4294967296", ZNumber::kLongLong, 4294967296ull},
               {"-9223372036854775808", ZNumber::kLongLong, 0x8000000000000000ull},
               {"18446744073709551615", ZNumber::kUnsignedLongLong, 18446744073709551615ull},
               {"18446744073709551616", ZNumber::kInt, 0},
               {"-1", ZNumber::kInt, 18446744073709551615ull},
               {"abc", ZNumber::kInt, 0}};
  for (const Case& c : cases) {
    // A lone scalar is a whole document: closing it empties the stack, and it becomes the result.
    ZSmartPtr<ZNumber> n = readXML(std::string("<integer>") + c.text + "</integer>").cast<ZNumber>();
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind(), c.kind) << c.text;
    EXPECT_EQ(n->unsignedLongLongValue(), c.bits) << c.text;
  }
}

TEST(ZPropertyListXMLTest, DataDatesAndBooleans) {
  ZSmartPtr<ZArray> a =
      readXML("<array><true/><false/><string/><data>\n\tAAEC\n\t/w==\n</data><data>!!</data>"
              "<date>2020-01-02T03:04:05Z</date><unknown>skipped</unknown></array>")
          .cast<ZArray>();
  ASSERT_TRUE(a);
  // Seven elements give six objects. The unknown element pushes nothing, and its text arrives
  // while no element is collecting.
  ASSERT_EQ(a->count(), 6u);
  ZSmartPtr<ZNumber> t, f;
  ZNumber::trueNumber(t);
  ZNumber::falseNumber(f);
  // Compares pointers, not values: a boolean read from XML has to be the shared true or false
  // instance.
  EXPECT_EQ(a->objectAtIndexUnretained(0), t.get());
  EXPECT_EQ(a->objectAtIndexUnretained(1), f.get());
  EXPECT_EQ(zCast<ZString>(a->objectAtIndexUnretained(2))->length(), 0u);
  const ZData* data = zCast<ZData>(a->objectAtIndexUnretained(3));
  ASSERT_TRUE(data);
  // "AAEC" decodes to 00 01 02 and "/w==" to FF, four bytes in all, although a line break and tabs
  // separate the two groups.
  EXPECT_EQ(data->length(), 4u);
  EXPECT_EQ(data->bytes()[3], 0xFF);
  // "!!" is not base64 and leaves an empty data object in its place, so the date after it is still
  // at index 5.
  EXPECT_EQ(zCast<ZData>(a->objectAtIndexUnretained(4))->length(), 0u);
  const ZDate* date = zCast<ZDate>(a->objectAtIndexUnretained(5));
  ASSERT_TRUE(date);
  ZSmartPtr<ZDate> want;
  ZDate::dateWithComponents(want, 2, 1, 2020, 3, 4, 5, true);
  EXPECT_EQ(date->timeIntervalSince1970(), want->timeIntervalSince1970());
  EXPECT_EQ(writeXML(date), kHead + "<date>2020-01-02T03:04:05Z</date></plist>");
  // Files edited on other systems break their base64 lines with CR LF.
  ZSmartPtr<ZData> crlf = readXML("<data>AA\r\nEC\r\n</data>").cast<ZData>();
  ASSERT_TRUE(crlf);
  ZSmartPtr<ZData> want012;
  // The length is passed explicitly because the first byte is zero and would end a C string.
  ZData::dataWithBytes(want012, "\x00\x01\x02", 3);
  EXPECT_TRUE(crlf->isEqual(want012));
}

// A date missing a part reads as nothing, and its array goes on without it.
TEST(ZPropertyListXMLTest, DatesNeedEveryPart) {
  // The first text lacks only the closing Z, and the empty one fails at the first separator. The
  // last has every separator but minutes that are not a number.
  const char* const dates[] = {"2020-01-02T03:04:05", "2020-01-02T03:04", "2020-01-02", "",
                               "2020-01-02T03:xx:05Z"};
  for (const char* text : dates) {
    SCOPED_TRACE(text);
    ZLogCapture log;
    ZSmartPtr<ZArray> a =
        readXML(std::string("<array><date>") + text + "</date></array>").cast<ZArray>();
    ASSERT_TRUE(a);
    // The array itself survives. No key was pending, so only the date's text left the stack.
    EXPECT_EQ(a->count(), 0u);
    EXPECT_TRUE(log.contains("failed to decode data"));
  }
}

// A date that does not convert drops its entry; the rest of its dictionary
// and of the document keep their keys.
TEST(ZPropertyListXMLTest, ABadDateDropsOnlyItsEntry) {
  // The cases put the bad date before another entry, alone in its dictionary, and inside nested
  // containers. "1-2" fails at its second separator, and an empty date element at its first.
  const struct {
    const char* body;
    const char* want;
  } cases[] = {
      {"<dict><key>a</key><date>garbage</date><key>b</key><integer>1</integer></dict>",
       "<dict><key>b</key><integer>1</integer></dict>"},
      {"<dict><key>a</key><date>garbage</date></dict>", "<dict></dict>"},
      {"<dict><key>s</key><string>x</string><key>d</key><dict><key>a</key><date>1-2</date>"
       "<key>b</key><true/></dict><key>t</key><array><date/><integer>2</integer></array></dict>",
       "<dict><key>s</key><string>x</string><key>d</key><dict><key>b</key><true/></dict>"
       "<key>t</key><array><integer>2</integer></array></dict>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ZLogCapture log;
    ZSmartPtr<ZObject> read = readXML(c.body);
    // Checked before the expected document is read, so the message can only come from the body
    // under test.
    EXPECT_TRUE(log.contains("failed to decode data"));
    ZSmartPtr<ZObject> want = readXML(c.want);
    ASSERT_TRUE(want);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(want)) << writeXML(read);
  }
}

TEST(ZPropertyListXMLTest, RealsReadAsDoubles) {
  const struct {
    // Text that is not a number, the empty text included, still gives a number of the double kind,
    // with the value 0.
    const char* text;
    double value;
  } cases[] = {{"1.5", 1.5}, {"-2e3", -2000.0}, {"abc", 0.0}, {"", 0.0}};
  for (const auto& c : cases) {
    ZSmartPtr<ZNumber> n = readXML(std::string("<real>") + c.text + "</real>").cast<ZNumber>();
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->kind(), ZNumber::kDouble) << c.text;
    EXPECT_EQ(n->doubleValue(), c.value) << c.text;
  }
}

// Strings and keys are stored text: white space in them is content. Only
// numbers, dates and data are read past the white space around them.
TEST(ZPropertyListXMLTest, StringsKeepTheirWhiteSpace) {
  // An XML parser turns a literal CR or CR LF into LF, so the texts with a CR come back equal only
  // if the writer escapes it.
  const char* const texts[] = {"line\nbreak\n", " x", "\tx", "x ", "  ", "\n", "a\r\nb\r",
                               "\r", ""};
  ZSmartPtr<ZMutableArray> strings;
  ZMutableArray::create(strings);
  ZSmartPtr<ZMutableDictionary> keyed;
  ZMutableDictionary::dictionary(keyed);
  for (const char* text : texts) {
    strings->addObject(str(text));
    // The texts serve as keys here, all distinct and sharing one value, so white space is tested
    // in keys as well as in strings.
    keyed->setObjectForKey(str("value"), str(text));
  }
  for (const ZObject* object : {static_cast<const ZObject*>(strings.get()),
                                static_cast<const ZObject*>(keyed.get())}) {
    ZSmartPtr<ZData> data;
    ZPropertyList::XMLData(data, object);
    ASSERT_TRUE(data);
    ZSmartPtr<ZObject> back;
    ZPropertyList::objectFromXMLData(back, data);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(object)) << writeXML(back);
  }

  ZSmartPtr<ZObject> values =
      readXML("<array><integer> 12\n</integer><real>\n\t1.5 </real>"
              "<date> 2020-01-02T03:04:05Z\n</date><data> AAEC </data></array>");
  ZSmartPtr<ZMutableArray> want;
  ZMutableArray::create(want);
  ZSmartPtr<ZNumber> twelve, real;
  ZNumber::numberWithInt(twelve, 12);
  ZNumber::numberWithDouble(real, 1.5);
  ZSmartPtr<ZDate> date;
  ZDate::dateWithComponents(date, 2, 1, 2020, 3, 4, 5, true);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, "\x00\x01\x02", 3);
  // The casts give the list a single element type. The order has to match the elements above,
  // since arrays compare by position.
  for (ZObject* o : {static_cast<ZObject*>(twelve), static_cast<ZObject*>(real),
                     static_cast<ZObject*>(date), static_cast<ZObject*>(data)})
    want->addObject(o);
  ASSERT_TRUE(values);
  EXPECT_TRUE(values->isEqual(want)) << writeXML(values);
}

// Calls without an expectation only have to return; their results are left open on purpose.
TEST(ZPropertyListXMLTest, MalformedDocumentsDoNotCrash) {
  {
    ZLogCapture log;
    EXPECT_FALSE(readXML("<dict><key>a</key><string>x</dict>"));
    // Compares the whole log, so the broken document must report exactly one line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"xml error: mismatched tag"});
  }
  {
    ZLogCapture log;
    readXML("<dict><key>a</key><date>garbage</date></dict>");
    EXPECT_TRUE(log.contains("failed to decode data"));
  }
  EXPECT_FALSE(readXML("<array>"));
  ZSmartPtr<ZData> empty;
  ZData::dataWithBytes(empty, nullptr, 0);
  ZSmartPtr<ZObject> out;
  ZPropertyList::objectFromXMLData(out, empty);
  EXPECT_FALSE(out);
  readXML("<dict><key>a</key><date>garbage</date><key>b</key><integer>1</integer></dict>");
  readXML("<dict><key>a</key></dict>");
  readXML("</string><integer>1</integer>");
  // A container inside a number element leaves no text to convert.
  readXML("<array><integer><array/></integer></array>");
  // Closing the inner array makes the reader take the integer's text buffer for a key. With no
  // dictionary beneath, both are dropped and the document has no result.
  EXPECT_FALSE(readXML("<integer><array/></integer>"));
  // A key with no dictionary to go into.
  EXPECT_FALSE(readXML("<key>k</key><string>v</string>"));
}

TEST(ZPropertyListXMLTest, WritesTheDocument) {
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("a<b & 'c' \"d\""));
  // The largest unsigned 64-bit value, which a writer going through a signed type would print as
  // -1.
  ZSmartPtr<ZNumber> n(new ZNumber(uint64_t{18446744073709551615ull}));
  a->addObject(n);
  ZSmartPtr<ZNumber> r(new ZNumber(0.1));
  a->addObject(r);
  // Six decimals would lose this one.
  ZSmartPtr<ZNumber> fine(new ZNumber(0.1234567));
  a->addObject(fine);
  ZSmartPtr<ZNumber> t;
  ZNumber::trueNumber(t);
  a->addObject(t);
  const uint8_t bytes[] = {0, 1, 2, 0xFF};
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, bytes, 4);
  a->addObject(data);
  // Of the special characters only < and & are escaped here; quotes stay as they are. 0.1 is
  // written with six decimals, while 0.1234567 keeps its seventh, as six would round it to
  // 0.123457.
  EXPECT_EQ(writeXML(a), kHead +
                             "<array><string>a&lt;b &amp; 'c' \"d\"</string>"
                             "<integer>18446744073709551615</integer><real>0.100000</real>"
                             "<real>0.1234567</real><true/>"
                             "<data>AAEC/w==</data></array></plist>");
  ZSmartPtr<ZArray> back = readXML("<array><integer>18446744073709551615</integer>"
                                   "<real>0.100000</real><real>0.1234567</real></array>")
                               .cast<ZArray>();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->objectAtIndexUnretained(0)->isEqual(n));
  // "0.100000" parses to the same double as 0.1, so the padding zeros cost nothing.
  EXPECT_TRUE(back->objectAtIndexUnretained(1)->isEqual(r));
  EXPECT_TRUE(back->objectAtIndexUnretained(2)->isEqual(fine));
}

TEST(ZPropertyListXMLTest, WritingSomethingWithoutAPlistFormFails) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  d->setObjectForKey(null, str("k"));
  // A single value without an XML form makes the whole write fail; the dictionary is not written
  // without it.
  EXPECT_EQ(writeXML(d), "<null>");
  // The bell character, U+0007, is not allowed in XML 1.0, even as a character reference.
  EXPECT_EQ(writeXML(str("bell\a")), "<null>");
}

// What is written reads back: a tree too deep for the reader is not
// written either (a settings file that could not be read again).
TEST(ZPropertyListXMLTest, WhatIsWrittenReadsBackAtEveryDepth) {
  int deepestWritten = 0;
  for (int levels : {100, 500, 509, 510, 511, 512, 513}) {
    SCOPED_TRACE(levels);
    ZSmartPtr<ZObject> tree = str("leaf");
    // Each round wraps the tree so far in one more array, so levels counts the arrays around the
    // leaf.
    for (int i = 0; i < levels; ++i) {
      ZSmartPtr<ZArray> array;
      ZArray::arrayWithObject(array, tree);
      tree = array.get();
    }
    ZSmartPtr<ZData> xml;
    ZPropertyList::XMLData(xml, tree);
    // Refusing a deep tree is allowed. The test only demands that whatever is written can be read.
    if (!xml) continue;
    deepestWritten = levels;
    ZSmartPtr<ZObject> back;
    ZPropertyList::objectFromXMLData(back, xml);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(tree));
  }
  // Keeps the test from passing because every depth was refused.
  EXPECT_GE(deepestWritten, 500);
}

TEST(ZPropertyListXMLTest, WritesToAFileAtomically) {
  // Has to be a writable array: mkdtemp replaces the X characters in place, and the result is the
  // directory's name.
  char pattern[] = "/tmp/plistxml.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/settings.plist";
  // Reads the file afresh on each call, in binary mode so that the comparison is byte for byte.
  auto contents = [&] {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };

  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  d->setObjectForKey(str("value"), str("key"));
  ASSERT_EQ(ZPropertyList::writeXMLToFile(d, str(file.c_str())), kZResultOK);
  EXPECT_EQ(contents(), writeXML(d));
  ZSmartPtr<ZData> data;
  const std::string written = contents();
  ZData::dataWithBytes(data, written.data(), written.size());
  ZSmartPtr<ZObject> back;
  ZPropertyList::objectFromXMLData(back, data);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(d));

  // Replacing keeps the file's permissions.
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ZSmartPtr<ZMutableArray> a;
  ZMutableArray::create(a);
  a->addObject(str("second"));
  ASSERT_EQ(ZPropertyList::writeXMLToFile(a, str(file.c_str())), kZResultOK);
  EXPECT_EQ(contents(), writeXML(a));
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask strips the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A tree without an XML form leaves the file as it was.
  const std::string before = contents();
  ZSmartPtr<ZNull> null;
  ZNull::null(null);
  // Spoils the array that was just written, so the next write has to fail before it touches the
  // file.
  a->addObject(null);
  EXPECT_EQ(ZPropertyList::writeXMLToFile(a, str(file.c_str())), kZResultFail);
  EXPECT_EQ(contents(), before);
  // The file manager's failure comes back.
  EXPECT_EQ(ZPropertyList::writeXMLToFile(d, str((dir + "/no/such/folder/x.plist").c_str())),
            kZResultFail);
  EXPECT_EQ(ZPropertyList::writeXMLToFile(d, nullptr), kZResultInvalidArguments);

  ASSERT_EQ(unlink(file.c_str()), 0);
  // rmdir removes only an empty directory, so this also shows that no temporary file was left
  // behind.
  ASSERT_EQ(rmdir(dir.c_str()), 0);
}

}  // namespace
