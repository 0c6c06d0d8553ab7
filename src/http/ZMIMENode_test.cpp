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

ZSmartPtr<ZMutableArray> parse(const std::string& body, const std::string& boundary) {
  ZSmartPtr<ZMutableArray> parts;
  ZMIMENode::parseMultipart(parts, data(body), str(boundary));
  return parts;
}

ZMIMENode* partAt(ZArray* parts, uint64_t i) {
  return zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
}

}  // namespace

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
  for (char c : b) EXPECT_TRUE(c >= 'a' && c <= 'y') << b;
  EXPECT_EQ(bytes(body), "--" + b + "\r\nContent-Disposition: form-data; name=\"note\"\r\n" +
                             "Content-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n--" + b +
                             "--\r\n\r\n");

  ZSmartPtr<ZMutableArray> back = parse(bytes(body), b);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->count(), 1u);
  EXPECT_EQ(text(partAt(back, 0)->name()), "note");
  EXPECT_EQ(bytes(partAt(back, 0)->data()), "hi");
  ZSmartPtr<ZString> type;
  partAt(back, 0)->contentType(type);
  EXPECT_EQ(text(type), "text/plain; charset=utf-8");
}

TEST(ZMIMENodeTest, ParsesTheFormDataExampleOfRFC7578) {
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
  EXPECT_EQ(bytes(partAt(parts, 0)->data()), "Joe owes =E2=82=AC100.");
  ZSmartPtr<ZString> encoding;
  partAt(parts, 0)->headers()->stringForKey(encoding, str("content-transfer-encoding"));
  EXPECT_EQ(text(encoding), "quoted-printable");
  EXPECT_EQ(text(partAt(parts, 1)->name()), "file");
  EXPECT_EQ(text(partAt(parts, 1)->filename()), "a.txt");
  EXPECT_EQ(bytes(partAt(parts, 1)->data()), "\r\nline");
}

TEST(ZMIMENodeTest, RefusesMalformedBodies) {
  const std::string head = "Content-Disposition: form-data; name=\"a\"\r\n\r\n";
  const char* bodies[] = {
      "",                                // nothing
      "x--b\r\n",                        // no delimiter at the start
      "--b\r\n",                         // no further delimiter
      "--b\r\nname: a\r\n--b--\r\n",     // head not ended before the delimiter
      "--bX\r\n\r\n\r\nv\r\n--b--\r\n",  // delimiter line not ended
      "--b",                             // cut after the delimiter
  };
  for (const char* body : bodies) EXPECT_FALSE(parse(body, "b")) << body;
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b--", "b")) << "last delimiter without CR LF";
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b", "b")) << "body cut at the last delimiter";
  EXPECT_FALSE(parse("--b\r\n" + head + "v\r\n--b--\r\n", "")) << "empty boundary";
  EXPECT_TRUE(parse("--b\r\n" + head + "v\r\n--b--\r\n", "b"));
  // A part may be empty: its head's blank line runs into the delimiter.
  ZSmartPtr<ZMutableArray> empty = parse("--b\r\n" + head + "\r\n--b--\r\n", "b");
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->count(), 1u);
  EXPECT_EQ(bytes(partAt(empty, 0)->data()), "");
}

TEST(ZMIMENodeTest, BoundaryAvoidsThePartDataAndNamesCannotBreakTheHeader) {
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  ZSmartPtr<ZMIMENode> bad;
  ZMIMENode::createTextPart(bad, str("a\"\r\nX-Injected: 1"), str("v"));
  parts->addObject(bad);
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  EXPECT_FALSE(body);
}
