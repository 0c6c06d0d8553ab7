/*
 * Checks the multipart writer and parser of ZMIMENode against exact bytes and against each other.
 * As the boundary is random, the expected text is built around the one multipartBody() returns,
 * and the same boundary then goes to parse() for the way back. Hand-written bodies cover what the
 * writer never produces: other header spellings, unquoted parameters and broken framing. A refusal
 * shows as a null pointer in both directions.
 */
#include "http/ZMIMENode.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "http/HTTPTesting_test.h"

using httptest::bytes;
using httptest::data;
using httptest::str;
using httptest::text;

namespace {

// Gives null when the body is refused, so a test can tell that from an accepted body by the
// pointer alone.
ZSmartPtr<ZMutableArray> parse(const std::string& body, const std::string& boundary) {
  ZSmartPtr<ZMutableArray> parts;
  ZMIMENode::parseMultipart(parts, data(body), str(boundary));
  return parts;
}

// The pointer is not retained: it is good only while the array keeps the part. An entry of another
// class gives null.
ZMIMENode* partAt(ZArray* parts, uint64_t i) {
  return zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
}

}  // namespace

// One part, so the whole body is a delimiter, two header lines, the blank line, the data and the
// closing delimiter.
TEST(ZMIMENodeTest, WritesOneTextPartAndParsesItBack) {
  ZSmartPtr<ZMIMENode> note;
  ZMIMENode::createTextPart(note, str("note"), str("hi"));
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  parts->addObject(note);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  ASSERT_TRUE(body);
  const std::string b = text(boundary);
  ASSERT_EQ(b.size(), 8u);
  // The writer picks from 25 letters, so 'z' never occurs.
  for (char c : b) EXPECT_TRUE(c >= 'a' && c <= 'y') << b;
  EXPECT_EQ(bytes(body), "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n" +
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n--" + b +
                             "--\r\n\r\n");

  // The body ends in two line breaks; the parser needs the first to accept the last delimiter and
  // ignores the second.
  ZSmartPtr<ZMutableArray> back = parse(bytes(body), b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count(), 1u);
  EXPECT_EQ(text(partAt(back, 0)->name()), "note");
  EXPECT_EQ(bytes(partAt(back, 0)->data()), "hi");
  ZSmartPtr<ZString> type;
  partAt(back, 0)->contentType(type);
  EXPECT_EQ(text(type), "text/plain; charset=utf-8");
}

// Parts after the first are set off by CR LF before their delimiter; a
// file part names its file; a part without a type writes an empty one.
// Binary data, CR LF and NUL included, comes back unchanged.
TEST(ZMIMENodeTest, WritesSeveralPartsWithAFileAndParsesThemBack) {
  // Nine bytes, with the length given because the literal holds a NUL. They begin like a
  // separator, CR LF and two dashes, so the parser has to compare the boundary as well, and they
  // end in a byte that is not valid UTF-8.
  const std::string file("\r\n--x\r\n\0\xff", 9);
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  ZSmartPtr<ZMIMENode> note, upload, plain;
  ZMIMENode::createTextPart(note, str("note"), str("hi"));
  ZMIMENode::create(upload);
  // Data first, names after: this part has no content-disposition header, so setData() sets both
  // names to null and would wipe any set before it.
  upload->setData(data(file));
  upload->setName(str("upload"));
  upload->setFilename(str("a.bin"));
  upload->setContentType(str("application/octet-stream"));
  ZMIMENode::create(plain);
  plain->setData(data("z"));
  plain->setName(str("untyped"));
  parts->addObject(note);
  parts->addObject(upload);
  parts->addObject(plain);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  ASSERT_TRUE(body);
  const std::string b = text(boundary);
  EXPECT_EQ(bytes(body),
            "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n" +
                "Content-Type: text/plain; charset=utf-8\r\n\r\nhi" +
                "\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a.bin\"\r\n" +
                "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + b +
                "\r\nContent-Disposition: form-data; name=\"untyped\"\r\n" +
                "Content-Type: \r\n\r\nz\r\n--" + b + "--\r\n\r\n");

  ZSmartPtr<ZMutableArray> back = parse(bytes(body), b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count(), 3u);
  EXPECT_EQ(text(partAt(back, 0)->name()), "note");
  // The first part was written without a file name, and none is made up on the way back; the test
  // helper shows the null as "<null>".
  EXPECT_EQ(text(partAt(back, 0)->filename()), "<null>");
  EXPECT_EQ(bytes(partAt(back, 0)->data()), "hi");
  EXPECT_EQ(text(partAt(back, 1)->name()), "upload");
  EXPECT_EQ(text(partAt(back, 1)->filename()), "a.bin");
  // The line break in front of the next delimiter is not counted as data, or the file would come
  // back two bytes longer.
  EXPECT_EQ(bytes(partAt(back, 1)->data()), file);
  ZSmartPtr<ZString> type;
  partAt(back, 1)->contentType(type);
  EXPECT_EQ(text(type), "application/octet-stream");
  EXPECT_EQ(text(partAt(back, 2)->name()), "untyped");
  EXPECT_EQ(bytes(partAt(back, 2)->data()), "z");
}

TEST(ZMIMENodeTest, ParsesTheFormDataExampleOfRFC7578) {
  // The first part spells its field names in lower case, the second capitalised; both must be
  // understood. The second part's data begins with a line break of its own, right after the blank
  // line that ends the head.
  const std::string body =
      "--AaB03x\r\n"
      "content-disposition: form-data; name=\"field1\"\r\n"
      "content-type: text/plain;charset=UTF-8\r\n"
      "content-transfer-encoding: quoted-printable\r\n"
      "\r\n"
      "Joe owes =E2=82=AC100.\r\n"
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
      "\r\n"
      "\r\nline\r\n"
      "--AaB03x--\r\n";
  ZSmartPtr<ZMutableArray> parts = parse(body, "AaB03x");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->count(), 2u);
  EXPECT_EQ(text(partAt(parts, 0)->name()), "field1");
  // The transfer encoding is kept as a header but not applied: the escapes stay as they were sent.
  EXPECT_EQ(bytes(partAt(parts, 0)->data()), "Joe owes =E2=82=AC100.");
  ZSmartPtr<ZString> encoding;
  // Looked up in lower case, the form in which the parser stores every field name.
  partAt(parts, 0)->headers()->stringForKey(encoding, str("content-transfer-encoding"));
  EXPECT_EQ(text(encoding), "quoted-printable");
  EXPECT_EQ(text(partAt(parts, 1)->name()), "file");
  EXPECT_EQ(text(partAt(parts, 1)->filename()), "a.txt");
  // Of the line breaks around "line", the first is data and the last belongs to the delimiter.
  EXPECT_EQ(bytes(partAt(parts, 1)->data()), "\r\nline");

  // No space is needed after a field name's colon.
  parts = parse("--b\r\nContent-Disposition:form-data; name=\"k\"\r\nContent-Type:text/plain\r\n"
                "\r\nv\r\n--b--\r\n",
                "b");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->count(), 1u);
  EXPECT_EQ(text(partAt(parts, 0)->name()), "k");
  ZSmartPtr<ZString> type;
  partAt(parts, 0)->contentType(type);
  EXPECT_EQ(text(type), "text/plain");
}

// Name and file name come from the parameters of exactly those names,
// quoted or not; a quoted ";" does not end one.
TEST(ZMIMENodeTest, ReadsNameAndFilenameParametersQuotedOrNot) {
  // The names must match whole: "names" is not "name", and the "name" inside "filename" doesn't
  // count even when the file name comes first. A quoted value that is never closed gives no name
  // at all, yet the part itself is still accepted.
  struct Case {
    const char* disposition;
    const char* name;      // null: none
    const char* filename;  // null: none
  } cases[] = {
      {"form-data; name=\"field1\"", "field1", nullptr},
      {"form-data; name=field1", "field1", nullptr},
      {"form-data; filename=a.txt; name=f", "f", "a.txt"},
      {"form-data; names=\"x\"", nullptr, nullptr},
      {"form-data; names=\"x\"; name=\"y\"", "y", nullptr},
      {"form-data; name=\"a;b\"; filename=\"c;d.txt\"", "a;b", "c;d.txt"},
      {"form-data; name=\"open", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // The smallest body that carries the header: one part with the data "v".
    const std::string body =
        std::string("--b\r\nContent-Disposition: ") + c.disposition + "\r\n\r\nv\r\n--b--\r\n";
    ZSmartPtr<ZMutableArray> parts = parse(body, "b");
    ASSERT_TRUE(parts) << c.disposition;
    ASSERT_EQ(parts->count(), 1u) << c.disposition;
    ZMIMENode* part = partAt(parts, 0);
    EXPECT_EQ(part->name() ? text(part->name()) : "<none>", c.name ? c.name : "<none>")
        << c.disposition;
    EXPECT_EQ(part->filename() ? text(part->filename()) : "<none>",
              c.filename ? c.filename : "<none>")
        << c.disposition;
  }

  // What the writer writes reads back, a ";" in a file name included.
  ZSmartPtr<ZMIMENode> upload;
  // The semicolons sit inside the quotes that the writer puts around both names, so they need no
  // escaping and are not refused.
  ZMIMENode::createTextPart(upload, str("up;load"), str("v"));
  upload->setFilename(str("a; b.txt"));
  ZSmartPtr<ZMutableArray> list;
  ZMutableArray::create(list);
  list->addObject(upload);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, list, boundary);
  ZSmartPtr<ZMutableArray> back = parse(bytes(body), text(boundary));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count(), 1u);
  EXPECT_EQ(text(partAt(back, 0)->name()), "up;load");
  EXPECT_EQ(text(partAt(back, 0)->filename()), "a; b.txt");
}

TEST(ZMIMENodeTest, RefusesMalformedBodies) {
  const std::string head = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  // Each body fails at a different point. For "--bX" the two bytes after the delimiter are "X" and
  // CR instead of CR LF; for "--b" nothing follows it at all. In the fourth no blank line is found
  // anywhere, while in the fifth it is found but shares its CR LF with the separator.
  const char* bodies[] = {
      "",                                // nothing
      "x--b\r\n",                        // no delimiter at the start
      "--b\r\n",                         // no further delimiter
      "--b\r\nname: a\r\n--b--\r\n",     // head not ended before the delimiter
      "--b\r\nname: a\r\n\r\n--b--\r\n",  // the head's blank line is the delimiter's CR LF
      "--bX\r\n\r\n\r\nv\r\n--b--\r\n",  // delimiter line not ended
      "--b",                             // cut after the delimiter
  };
  for (const char* body : bodies) EXPECT_FALSE(parse(body, "b")) << body;
  // The part itself is complete here, yet nothing is returned: parts are given out only once the
  // closing delimiter and its CR LF are read.
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b--", "b")) << "last delimiter without CR LF";
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b", "b")) << "body cut at the last delimiter";
  // Without a boundary the delimiter would be a bare "--", which this body does start with, so it
  // has to be refused beforehand.
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b--\r\n", "")) << "empty boundary";
  // The same body with its right ending and boundary is accepted, so the refusals above come from
  // the one thing changed in each.
  EXPECT_TRUE(parse("--b\r\n" + head + "v\r\n--b--\r\n", "b"));
  // A part may be empty: its head's blank line runs into the delimiter.
  ZSmartPtr<ZMutableArray> empty = parse("--b\r\n" + head + "\r\n--b--\r\n", "b");
  // The data starts exactly where the separator does, which makes a part of no bytes and not an
  // error.
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->count(), 1u);
  EXPECT_EQ(bytes(partAt(empty, 0)->data()), "");
}

TEST(ZMIMENodeTest, BoundaryAvoidsThePartDataAndNamesCannotBreakTheHeader) {
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  ZSmartPtr<ZMIMENode> bad;
  // Written out as it is, this name would close its quotes and add a header line of its own.
  ZMIMENode::createTextPart(bad, str("a\"\r\nX-Injected: 1"), str("v"));
  parts->addObject(bad);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  EXPECT_FALSE(body);

  // Four cases put a double quote, CR, LF or NUL into the name; three spoil the file name while
  // the name is fine, so both checks are exercised. The strings with a NUL state their length, or
  // they would end at it.
  struct Case {
    std::string name;
    std::string filename;  // none when empty
  } cases[] = {
      {"a\"b", ""}, {"a\rb", ""}, {"a\nb", ""}, {std::string("a\0b", 3), ""},
      {"a", "f\".txt"}, {"a", "f\r\n.txt"}, {"a", std::string("f\0.txt", 6)},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMIMENode> part;
    ZMIMENode::createTextPart(part, str(c.name), str("v"));
    // An empty string leaves the file name null, which the writer accepts, so the refusal must
    // come from the name.
    if (!c.filename.empty()) part->setFilename(str(c.filename));
    // A new array each time, so that just this case's part can cause the refusal.
    ZMutableArray::create(parts);
    parts->addObject(part);
    ZMIMENode::multipartBody(body, parts, boundary);
    EXPECT_FALSE(body) << c.name << " " << c.filename;
  }
}

// A part without data writes an empty one; an entry that is no part is
// left out.
TEST(ZMIMENodeTest, WritesEmptyPartsAndSkipsWhatIsNoPart) {
  ZSmartPtr<ZMIMENode> empty, note;
  // Has no data object at all, not even an empty one; the writer treats it as zero bytes.
  ZMIMENode::create(empty);
  empty->setName(str("e"));
  ZMIMENode::createTextPart(note, str("n"), str("v"));
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  parts->addObject(empty);
  parts->addObject(str("not a part"));
  parts->addObject(note);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  ASSERT_TRUE(body);
  const std::string b = text(boundary);
  // The empty part's blank line is followed directly by the next separator. The string in the
  // middle leaves no trace: no delimiter, no header.
  EXPECT_EQ(bytes(body), "--" + b + "\r\nContent-Disposition: form-data; name=\"e\"\r\n" +
                             "Content-Type: \r\n\r\n\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"n\"\r\n" +
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nv\r\n--" + b +
                             "--\r\n\r\n");
  ZSmartPtr<ZMutableArray> back = parse(bytes(body), b);
  ASSERT_TRUE(back);
  // Three entries went in and two parts come back, the one after the string now at index 1.
  ASSERT_EQ(back->count(), 2u);
  EXPECT_EQ(bytes(partAt(back, 0)->data()), "");
  EXPECT_EQ(text(partAt(back, 1)->name()), "n");
}
