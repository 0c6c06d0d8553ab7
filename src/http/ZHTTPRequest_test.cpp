/*
 * Checks requests, header sets and responses by their bytes: tables of inputs run through the
 * setters and serialize(), and the result is compared with the text expected on the wire. Small
 * helpers lead from an address to a URL, a mutable request and its text, where "<null>" stands for
 * a refused one. Multipart bodies are also read back through setBody() and parameters(), so writer
 * and parser are held to each other. Log lines are caught with ZLogCapture, which has to exist
 * before the call that logs.
 */
#include "http/ZHTTPRequest.h"

#include <gtest/gtest.h>

#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZNull.h"
#include "foundation/ZNumber.h"
#include "foundation/ZURL.h"
#include "http/HTTPTesting_test.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPResponse.h"
#include "http/ZMIMENode.h"

using httptest::bytes;
using httptest::data;
using httptest::str;
using httptest::text;

namespace {

ZSmartPtr<ZURL> url(const char* text) {
  ZSmartPtr<ZURL> out;
  ZURL::URLWithString(out, str(text));
  return out;
}

// A null method reaches create() as null and becomes GET. The string from str(method) is a
// temporary that lasts to the end of the create() call, by which time the request holds its own
// reference; a pointer kept any longer would dangle.
ZSmartPtr<ZMutableHTTPRequest> request(const char* address, const char* method = nullptr) {
  ZSmartPtr<ZMutableHTTPRequest> out;
  ZMutableHTTPRequest::create(out, url(address), method ? str(method).get() : nullptr, nullptr,
                              nullptr, nullptr);
  return out;
}

// Where a head has several fields, the tables put the expected text through canonical() as well,
// so both sides have had the same treatment. With a single field the plain text is compared.
std::string wire(const ZHTTPRequest* r, bool proxied = false) {
  ZSmartPtr<ZData> out;
  r->serialize(out, proxied);
  return httptest::canonical(bytes(out));
}

}  // namespace

TEST(ZHTTPRequestTest, WritesTheStartLineAndHostAsGiven) {
  struct Case {
    const char* url;
    const char* method;
    bool proxied;
    const char* wire;
  } cases[] = {
      {"http://h:8080/a?b=1", nullptr, false, "GET /a?b=1 HTTP/1.1\r\nHost: h:8080\r\n\r\n"},
      {"http://h:8080/a?b=1", nullptr, true,
       "GET http://h:8080/a?b=1 HTTP/1.1\r\nHost: h:8080\r\n\r\n"},
      {"http://h/", nullptr, false, "GET / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h", "HEAD", false, "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h/p#frag", nullptr, false, "GET /p HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h/p#", nullptr, true, "GET http://h/p HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h:443", "CONNECT", false, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
      {"http://h:443", "CONNECT", true, "CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n"},
      // An IPv6 literal keeps its brackets, or the port could not be told
      // from the address.
      {"http://[::1]:443", "CONNECT", false,
       "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
      {"http://[fe80::1]:8080/a", nullptr, false, "GET /a HTTP/1.1\r\nHost: [fe80::1]:8080\r\n\r\n"},
      // The path's escapes go out again: the URL keeps the path unescaped.
      {"http://h/files/release%231.zip", nullptr, false,
       "GET /files/release%231.zip HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h/my%20file.zip?x=%20#f", nullptr, false,
       "GET /my%20file.zip?x=%20 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h/a%3Fb/c%25d/caf%C3%A9", nullptr, false,
       "GET /a%3Fb/c%25d/caf%C3%A9 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h:8080/my%20file?q=1#f", nullptr, true,
       "GET http://h:8080/my%20file?q=1 HTTP/1.1\r\nHost: h:8080\r\n\r\n"},
      // A query holding "?" (a URL as a parameter): the URL keeps all but its
      // last part in the path, and the text goes out as written.
      {"http://h/login?next=/a?b=1", nullptr, false,
       "GET /login?next=/a?b=1 HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"http://h/p?u=http://x/y?z=1&w=2#f", nullptr, true,
       "GET http://h/p?u=http://x/y?z=1&w=2 HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(wire(request(c.url, c.method), c.proxied), c.wire) << c.url;

  // The proxy client makes its CONNECT URL from parts, with the IPv6
  // address bare.
  ZSmartPtr<ZNumber> port;
  ZNumber::numberWithInteger(port, 443);
  ZSmartPtr<ZURL> parts;
  // Two places need the brackets: the CONNECT target and the Host field both come from
  // authorityHost(), where "::1" turns into "[::1]".
  ZURL::URLWithComponents(parts, str("http"), str("::1"), port, nullptr, nullptr, nullptr, nullptr);
  ZSmartPtr<ZMutableHTTPRequest> tunnel;
  ZMutableHTTPRequest::create(tunnel, parts, str("CONNECT"), nullptr, nullptr, nullptr);
  EXPECT_EQ(wire(tunnel), "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");

  ZSmartPtr<ZHTTPRequest> plain;
  ZHTTPRequest::create(plain, url("http://h:81/x"), nullptr);
  EXPECT_EQ(wire(plain), "GET /x HTTP/1.1\r\nHost: h:81\r\n\r\n");
  // One header set serves both requests, which works because each constructor copies it. The base
  // class keeps the Host "other"; the mutable class replaces it, in its own copy, with the URL's
  // "h".
  ZSmartPtr<ZHTTPHeader> given;
  ZHTTPHeader::create(given);
  EXPECT_EQ(given->setField(str("Host"), str("other")), kZResultOK);
  ZSmartPtr<ZHTTPRequest> kept =
      new ZHTTPRequest(url("http://h/"), str("GET"), str("HTTP/1.1"), given, nullptr, nullptr);
  EXPECT_EQ(wire(kept), "GET / HTTP/1.1\r\nHost: other\r\n\r\n");
  ZSmartPtr<ZMutableHTTPRequest> replaced;
  ZMutableHTTPRequest::create(replaced, url("http://h/"), nullptr, nullptr, given, nullptr);
  EXPECT_EQ(wire(replaced), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

// What the caller says about the length does not reach the wire: serialize() drops both framing
// fields in any letter case and counts the body. A null body in the table means setBody() is not
// called, and then no length is written, even where the caller set 1000.
TEST(ZHTTPRequestTest, AlwaysWritesTheTrueContentLength) {
  struct Case {
    const char* field;  // null: none set by the caller
    const char* value;
    const char* body;  // null: no body
    const char* wire;
  } cases[] = {
      {nullptr, nullptr, "hello", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"},
      {"Content-Length", "1000", "hello",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"},
      {"Content-Length", "0", "hello",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"},
      {"content-length", "1000", "hello",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"},
      {"Transfer-Encoding", "chunked", "hello",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"},
      {nullptr, nullptr, "", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {nullptr, nullptr, nullptr, "POST / HTTP/1.1\r\nHost: h\r\n\r\n"},
      {"Content-Length", "1000", nullptr, "POST / HTTP/1.1\r\nHost: h\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/", "POST");
    if (c.field) {
      ASSERT_EQ(r->headers()->setField(str(c.field), str(c.value)), kZResultOK);
    }
    if (c.body) r->setBody(data(c.body));
    EXPECT_EQ(wire(r), httptest::canonical(c.wire))
        << (c.field ? c.field : "-") << " " << (c.value ? c.value : "");
  }
  // The capture starts before wire(), whose result is of no interest here: only the log line
  // counts. It appears because the caller's 1000 is positive and differs from the 5 bytes of
  // "hello"; a length of 0 would be replaced silently.
  ZLogCapture log;
  ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/", "POST");
  EXPECT_EQ(r->headers()->setField(str("Content-Length"), str("1000")), kZResultOK);
  r->setBody(data("hello"));
  wire(r);
  EXPECT_TRUE(log.contains("mismatched content length 1000 vs 5"));
}

// Two barriers are tested: setField() and addField() reject a bad name or value at once, and
// serialize() checks the whole set again, because a set can be filled without going through those
// two.
TEST(ZHTTPRequestTest, RefusesFieldsAndStartLinesThatWouldSplitTheHead) {
  struct Case {
    const char* name;
    const char* value;
  } fields[] = {
      {"X-A", "v\r\nX-Injected: 1"},
      {"X-A", "v\nw"},
      {"X-A", "v\rw"},
      {"X-A\r\nX-B", "v"},
      {"X A", "v"},
      {"X-A:", "v"},
      {"", "v"},
      {"X-\x01", "v"},
  };
  for (const Case& c : fields) {
    ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/");
    EXPECT_EQ(r->headers()->setField(str(c.name), str(c.value)), kZResultInvalidArguments)
        << c.name;
    EXPECT_EQ(r->headers()->addField(str(c.name), str(c.value)), kZResultInvalidArguments);
    // The rejected field must leave no trace: the head is that of a request without extra fields.
    EXPECT_EQ(wire(r), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  }
  ZSmartPtr<ZHTTPHeader> nul;
  ZHTTPHeader::create(nul);
  // The explicit length 3 carries the NUL into the value; read as a C string, the literal would
  // end there and arrive as plain "a".
  EXPECT_EQ(nul->setField(str("X-A"), str(std::string("a\0b", 3))), kZResultInvalidArguments);

  // A header set built over a caller's dictionary is checked when written.
  ZSmartPtr<ZMutableDictionary> raw;
  ZMutableDictionary::dictionary(raw);
  raw->setObjectForKey(str("v\r\nX-Injected: 1"), str("X-A"));
  // Building the set over a dictionary skips the checks of setField(), so isWellFormed() inside
  // serialize() is what stops the CR LF. Written out, the value would start a line "X-Injected: 1"
  // of its own.
  ZSmartPtr<ZHTTPHeader> unsafe = new ZHTTPHeader(raw);
  ZSmartPtr<ZHTTPRequest> r =
      new ZHTTPRequest(url("http://h/"), str("GET"), str("HTTP/1.1"), unsafe, nullptr, nullptr);
  ZLogCapture log;
  EXPECT_EQ(wire(r), "<null>");
  EXPECT_TRUE(log.contains("refusing to write a request with an unsafe start line or header"));

  // A method must be a token: "GE T" holds a space and "GET\r\n" a line break. Only null selects
  // GET, so these strings reach the check in serialize().
  for (const char* method : {"GE T", "GET\r\n", ""})
    EXPECT_EQ(wire(request("http://h/", method)), "<null>") << method;
}

// Goes the whole way round: a part is written as multipart bytes, these are parsed back with
// setBody(), and parameters() returns the text under the part's name.
TEST(ZHTTPRequestTest, WritesPartsAsMultipartFormData) {
  ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/up", "POST");
  ZSmartPtr<ZMIMENode> note;
  ZMIMENode::createTextPart(note, str("note"), str("hi"));
  r->addPart(note);
  // No Content-Type is set, so setBody() only stores the bytes. The part list stays and wins in
  // serialize(), and "ignored" is not sent.
  r->setBody(data("ignored"));
  const std::string w = wire(r);
  const size_t at = w.find("boundary=");
  ASSERT_NE(at, std::string::npos) << w;
  // "boundary=" is 9 characters long, and the 8 after it are taken as the boundary. If generated
  // boundaries change their length, this number has to follow, or the expected body below no
  // longer matches.
  const std::string boundary = w.substr(at + 9, 8);
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"note\"\r\n"
                           "Content-Type: text/plain; charset=utf-8\r\n\r\nhi\r\n--" +
                           boundary + "--\r\n\r\n";
  // The length covers the closing delimiter and the line breaks after it, not just the text of the
  // part. Comparing the last body.size() bytes then shows that nothing else follows.
  EXPECT_NE(w.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(w.substr(w.size() - body.size()), body);

  // Setting that body with its Content-Type parses the parts back.
  ZSmartPtr<ZMutableHTTPRequest> back = request("http://h/up", "POST");
  // The field must be there before setBody(), which reads the boundary from it. The lower-case
  // name also shows that the lookup ignores case.
  EXPECT_EQ(back->headers()->setField(str("content-type"),
                                      str("multipart/form-data; boundary=" + boundary)),
            kZResultOK);
  back->setBody(data(body));
  ASSERT_TRUE(back->parts());
  ASSERT_EQ(back->parts()->count(), 1u);
  ZSmartPtr<ZMutableDictionary> parameters;
  back->parameters(parameters);
  ZSmartPtr<ZString> value;
  parameters->stringForKey(value, str("note"));
  EXPECT_EQ(text(value), "hi");

  // A part with a file name stands for itself among the parameters; a
  // null part is no part.
  ZSmartPtr<ZMIMENode> file;
  ZMIMENode::create(file);
  // These two bytes would also pass as UTF-8, so it is the file name alone that makes parameters()
  // return the node and not a string.
  file->setData(data("\x01\x02"));
  file->setName(str("upload"));
  file->setFilename(str("a.bin"));
  ZSmartPtr<ZMutableHTTPRequest> withFile = request("http://h/up", "POST");
  withFile->addPart(nullptr);
  withFile->addPart(file);
  ASSERT_TRUE(withFile->parts());
  EXPECT_EQ(withFile->parts()->count(), 1u);
  withFile->parameters(parameters);
  ZSmartPtr<ZObject> entry;
  parameters->objectForKey(entry, str("upload"));
  EXPECT_EQ(entry.get(), static_cast<ZObject*>(file.get()));

  // A request made with parts holds its own copy of the list.
  ZSmartPtr<ZMutableArray> given;
  ZMutableArray::create(given);
  given->addObject(note);
  ZSmartPtr<ZHTTPRequest> made =
      new ZHTTPRequest(url("http://h/up"), str("POST"), str("HTTP/1.1"), nullptr, nullptr, given);
  given->addObject(file);
  ASSERT_TRUE(made->parts());
  EXPECT_EQ(made->parts()->count(), 1u);
}

// The boundary parameter may be a quoted string (RFC 2046 5.1.1): the
// quotes are not part of it, and a parameter may follow it.
TEST(ZHTTPRequestTest, ReadsAQuotedBoundary) {
  struct Case {
    const char* type;
    const char* boundary;  // the one the body uses
    // False where setBody() leaves the parts null: in one row the quote is not closed, so no
    // boundary is read; in the other, "other" is read but does not occur in the body.
    bool parses;
  } cases[] = {
      {"multipart/form-data; boundary=gc0p4Jq0M2Yt08jU534c0p", "gc0p4Jq0M2Yt08jU534c0p", true},
      {"multipart/form-data; boundary=\"gc0p4Jq0M2Yt08jU534c0p\"", "gc0p4Jq0M2Yt08jU534c0p", true},
      {"multipart/form-data; boundary=\"simple boundary\"", "simple boundary", true},
      {"multipart/form-data; boundary=\"b1\"; charset=utf-8", "b1", true},
      {"multipart/form-data; boundary=\"b1", "b1", false},
      {"multipart/form-data; boundary=other", "b1", false},
  };
  for (const Case& c : cases) {
    const std::string b = c.boundary;
    const std::string body =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--" + b + "--\r\n";
    ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/up", "POST");
    EXPECT_EQ(r->headers()->setField(str("Content-Type"), str(c.type)), kZResultOK);
    r->setBody(data(body));
    EXPECT_EQ(r->parts() != nullptr, c.parses) << c.type;
    // EXPECT_EQ does not stop the test, so both conditions are needed: the first skips the rows
    // without parts, the second keeps a failed row from calling through null.
    if (!c.parses || !r->parts()) continue;
    ASSERT_EQ(r->parts()->count(), 1u) << c.type;
    auto* part = zCast<ZMIMENode>(r->parts()->objectAtIndexUnretained(0));
    ASSERT_TRUE(part) << c.type;
    // The CR LF before the closing delimiter belongs to the delimiter, so the data is "v" alone.
    EXPECT_EQ(bytes(part->data()), "v") << c.type;
  }
}

TEST(ZHTTPRequestTest, FormPartsCarryUTF8TextUnderTheirKeys) {
  ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/up", "POST");
  // The letter after Z is the two UTF-8 bytes C3 BC. The escape for BC ends by itself, as the r
  // that follows is no hex digit.
  r->addFormPart(str("city"), str("Z\xc3\xbcrich"));
  r->addFormPart(str("empty"), str(""));
  const std::string w = wire(r);
  EXPECT_NE(w.find("Content-Type: multipart/form-data; boundary="), std::string::npos) << w;
  EXPECT_NE(w.find("name=\"city\"\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                   "Z\xc3\xbcrich\r\n"),
            std::string::npos)
      << w;
  const size_t at = w.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  const std::string boundary = w.substr(at + 9, 8);
  ZSmartPtr<ZMutableHTTPRequest> back = request("http://h/up", "POST");
  EXPECT_EQ(back->headers()->setField(str("content-type"),
                                      str("multipart/form-data; boundary=" + boundary)),
            kZResultOK);
  // The first blank line ends the head, so the multipart body begins 4 bytes after the start of
  // that match; later blank lines are those inside the body.
  back->setBody(data(w.substr(w.find("\r\n\r\n") + 4)));
  ZSmartPtr<ZMutableDictionary> parameters;
  back->parameters(parameters);
  ASSERT_TRUE(parameters);
  ZSmartPtr<ZString> value;
  parameters->stringForKey(value, str("city"));
  EXPECT_EQ(text(value), "Z\xc3\xbcrich");
  parameters->stringForKey(value, str("empty"));
  ASSERT_TRUE(value);
  EXPECT_EQ(text(value), "");
}

TEST(ZHTTPRequestTest, CollectsFormParameters) {
  // Query and body are read as one text, "b=2&flag&x=a+b%21&a=1". In it "flag" has no "=" and
  // yields ZNull, and "a+b%21" becomes "a b%21", then "a b!". No Content-Type is set, so the body
  // counts as form data.
  ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/?b=2&flag&x=a+b%21", "POST");
  r->setBody(data("a=1"));
  ZSmartPtr<ZMutableDictionary> parameters;
  r->parameters(parameters);
  ZSmartPtr<ZString> value;
  parameters->stringForKey(value, str("a"));
  EXPECT_EQ(text(value), "1");
  parameters->stringForKey(value, str("b"));
  EXPECT_EQ(text(value), "2");
  parameters->stringForKey(value, str("x"));
  EXPECT_EQ(text(value), "a b!");
  ZSmartPtr<ZObject> flag;
  parameters->objectForKey(flag, str("flag"));
  EXPECT_TRUE(zCast<ZNull>(flag.get()));

  ZSmartPtr<ZMutableHTTPRequest> json = request("http://h/", "POST");
  // mimeType() cuts off the charset, so the comparison with "application/json" holds and the
  // members of the object are added as they are, with no form decoding.
  EXPECT_EQ(json->headers()->setContentType(str("application/json; charset=utf-8")), kZResultOK);
  json->setBody(data("{\"k\":\"v\"}"));
  json->parameters(parameters);
  parameters->stringForKey(value, str("k"));
  EXPECT_EQ(text(value), "v");
}

TEST(ZHTTPRequestTest, ComesFromAParsedRequestMessage) {
  struct Case {
    const char* head;
    const char* url;  // null: no request
  } cases[] = {
      {"GET /x HTTP/1.1\r\nHost: a:81\r\n\r\n", "http://a:81/x"},
      {"GET http://b/y HTTP/1.1\r\n\r\n", "http://b/y"},
      {"GET /x HTTP/1.1\r\n\r\n", nullptr},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPMessage> message;
    ZHTTPMessage::createForRequest(message);
    const std::string head = c.head;
    uint64_t consumed = 0;
    ASSERT_EQ(message->feed(head.data(), head.size(), &consumed, false), kZResultOK);
    ZSmartPtr<ZHTTPRequest> r;
    ZHTTPRequest::createFromMessage(r, message);
    if (!c.url) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r) << c.head;
    ZSmartPtr<ZString> absolute;
    r->url()->absoluteString(absolute);
    EXPECT_EQ(text(absolute), c.url);
  }
}

// field() ignores the case of a name, but contentLength() gives -1 when the set holds only
// "content-length", and also for a value with letters in it. A negative result thus means no
// usable length, and serialize() logs a mismatch only for positive ones.
TEST(ZHTTPHeaderTest, LooksUpNamesAsThePartSays) {
  ZSmartPtr<ZHTTPHeader> h;
  ZHTTPHeader::create(h);
  EXPECT_EQ(h->setField(str("Content-Length"), str("42")), kZResultOK);
  ZSmartPtr<ZString> value;
  h->field(value, str("content-length"));
  EXPECT_EQ(text(value), "42");
  EXPECT_EQ(h->contentLength(), 42);
  ZSmartPtr<ZHTTPHeader> lower;
  ZHTTPHeader::create(lower);
  EXPECT_EQ(lower->setField(str("content-length"), str("42")), kZResultOK);
  EXPECT_EQ(lower->contentLength(), -1);
  EXPECT_EQ(lower->setField(str("Content-Length"), str("12abc")), kZResultOK);
  EXPECT_EQ(lower->contentLength(), -1);
  // value still holds "42" from above; a null name has to clear it, not leave it standing.
  h->field(value, nullptr);
  EXPECT_FALSE(value);
  EXPECT_EQ(h->addField(str("Set-Cookie"), str("a=1")), kZResultOK);
  EXPECT_EQ(h->addField(str("Set-Cookie"), str("b=2")), kZResultOK);
  h->field(value, str("set-cookie"));
  EXPECT_EQ(text(value), "a=1, b=2");
  EXPECT_EQ(h->setContentType(str("text/html; charset=utf-8")), kZResultOK);
  h->mimeType(value);
  EXPECT_EQ(text(value), "text/html");
  EXPECT_EQ(h->setBasicAuthorization(str("Aladdin"), str("open sesame")), kZResultOK);
  h->field(value, str("authorization"));
  EXPECT_EQ(text(value), "Basic QWgmTVQrizupeAZnTFYvy4DjXS==");
}

// Names differing in case only are separate fields; removing takes all.
TEST(ZHTTPHeaderTest, RemovesEveryFieldOfTheNameInAnyCase) {
  ZSmartPtr<ZHTTPHeader> h;
  ZHTTPHeader::create(h);
  // Three spellings make three fields, and the name removed below is a fourth spelling of the same
  // name, so a match on exact text would remove none. ZMutableHTTPRequest relies on this to clear
  // Host before setting it, and serialize() to drop the framing fields.
  for (const char* name : {"X-A", "x-a", "X-a", "X-B"})
    EXPECT_EQ(h->setField(str(name), str("1")), kZResultOK);
  h->removeField(str("x-A"));
  ZSmartPtr<ZString> value;
  h->field(value, str("X-A"));
  EXPECT_FALSE(value);
  h->field(value, str("X-B"));
  EXPECT_EQ(text(value), "1");
}

// text and data are the two ways to give a body, null where unused; ownLength is a Content-Length
// set by the caller. It gives way to the true length when there is a body but stays when there is
// none, so the last row writes 99. Requests differ: they drop it in both cases.
TEST(ZHTTPResponseTest, WritesStatusLineBodyAndTrueLength) {
  struct Case {
    int32_t status;
    const char* text;
    const char* data;
    const char* ownLength;
    const char* wire;
  } cases[] = {
      {200, "hi", nullptr, nullptr, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
      {418, nullptr, nullptr, nullptr, "HTTP/1.1 418 Unknown\r\n\r\n"},
      {404, nullptr, "", nullptr, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
      {200, "hi", nullptr, "99", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
      {200, nullptr, nullptr, "99", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZHTTPResponse> r;
    // Each response is given the phrase "Teapot", yet no expected status line shows it: the line
    // takes its phrase from the table, which has none for 418 and gives "Unknown".
    ZHTTPResponse::createWithStatus(r, c.status, str("Teapot"), nullptr, nullptr);
    if (c.text) r->appendText(str(c.text));
    if (c.data) r->setData(data(c.data));
    if (c.ownLength)
      EXPECT_EQ(r->headers()->setField(str("Content-Length"), str(c.ownLength)), kZResultOK);
    ZSmartPtr<ZData> out;
    r->serialize(out);
    EXPECT_EQ(httptest::canonical(bytes(out)), httptest::canonical(c.wire)) << c.status;
  }
}

// A response holds its own copy of the header set it is made with, also
// one taken from a parsed message; a set that is not well formed is never
// written; a description shows the response without its cookies.
TEST(ZHTTPResponseTest, KeepsACopyOfItsHeadersAndHidesCookiesInItsDescription) {
  ZSmartPtr<ZHTTPHeader> given;
  ZHTTPHeader::create(given);
  EXPECT_EQ(given->setField(str("X-A"), str("1")), kZResultOK);
  ZSmartPtr<ZHTTPResponse> r;
  ZHTTPResponse::createWithStatus(r, 201, nullptr, str("HTTP/1.0"), given);
  EXPECT_EQ(given->setField(str("X-B"), str("2")), kZResultOK);
  ZSmartPtr<ZData> out;
  r->serialize(out);
  EXPECT_EQ(bytes(out), "HTTP/1.0 201 Unknown\r\nX-A: 1\r\n\r\n");

  ZSmartPtr<ZHTTPMessage> message;
  ZHTTPMessage::createResponse(message, 404, str("Gone"), str("HTTP/1.1"));
  EXPECT_EQ(message->headers()->setField(str("Set-Cookie"), str("sid=s3cret")), kZResultOK);
  ZHTTPResponse::createFromMessage(r, message);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->statusCode(), 404);
  r->appendText(str("hi"));
  ZSmartPtr<ZString> description;
  r->description(description);
  const std::string d = text(description);
  // rfind() with position 0 can only match at the very start, so this is a test for a prefix.
  EXPECT_EQ(d.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << d;
  EXPECT_NE(d.find("\r\nSet-Cookie: <REDACTED>\r\n"), std::string::npos) << d;
  EXPECT_EQ(d.find("s3cret"), std::string::npos) << d;
  EXPECT_NE(d.find("\r\n\r\nhi"), std::string::npos) << d;
  ZHTTPResponse::createFromMessage(r, nullptr);
  EXPECT_FALSE(r);

  // A field value holding CR LF would add a line of its own.
  ZSmartPtr<ZMutableDictionary> fields;
  ZMutableDictionary::dictionary(fields);
  fields->setObjectForKey(str("1\r\nX-Injected: 1"), str("X-A"));
  ZSmartPtr<ZHTTPHeader> bad = new ZHTTPHeader(fields);
  ZHTTPResponse::createWithStatus(r, 200, nullptr, nullptr, bad);
  // out still holds the bytes of the first response; a refused serialize() has to set it to null,
  // or the old bytes would pass for the new ones.
  r->serialize(out);
  EXPECT_FALSE(out);
}

// The factories' defaults; body text and body data exclude each other;
// a length the caller wrote in any case gives way to the true one.
TEST(ZHTTPResponseTest, FactoriesAndBodiesAsDocumented) {
  ZSmartPtr<ZHTTPResponse> r;
  ZHTTPResponse::create(r);
  EXPECT_EQ(r->statusCode(), 200);
  EXPECT_EQ(text(r->ownReasonPhrase()), "OK");
  ZSmartPtr<ZData> out;
  r->serialize(out);
  EXPECT_EQ(bytes(out), "HTTP/1.1 200 OK\r\n\r\n");

  ZHTTPResponse::createWithStatus(r, 404, nullptr, nullptr, nullptr);
  EXPECT_EQ(text(r->ownReasonPhrase()), "Not Found");
  // ownReasonPhrase() returns the phrase that was given, here "Gone", and the table's phrase when
  // null was given. It is not what the status line shows.
  ZHTTPResponse::createWithStatus(r, 404, str("Gone"), nullptr, nullptr);
  EXPECT_EQ(text(r->ownReasonPhrase()), "Gone");

  ZHTTPResponse::createWithData(r, data("x"), str("text/plain"), 201);
  r->serialize(out);
  EXPECT_EQ(httptest::canonical(bytes(out)),
            httptest::canonical(
                "HTTP/1.1 201 Unknown\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx"));
  ZHTTPResponse::createWithData(r, data("x"), nullptr, 200);
  r->serialize(out);
  EXPECT_EQ(bytes(out), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");

  ZHTTPResponse::createWithText(r, str("hi"));
  // Null data also takes the text away, so neither a body nor a length is written.
  r->setData(nullptr);
  r->serialize(out);
  EXPECT_EQ(bytes(out), "HTTP/1.1 200 OK\r\n\r\n");

  ZHTTPResponse::createWithText(r, str("hi"));
  // A removal by exact name would miss this lower-case field and leave two lengths, 99 and 2, in
  // one head.
  EXPECT_EQ(r->headers()->setField(str("content-length"), str("99")), kZResultOK);
  r->serialize(out);
  EXPECT_EQ(bytes(out), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
}

// Every field of the set is written; the body's own length replaces any
// framing the caller set, chunked included; the last body given wins.
TEST(ZHTTPResponseTest, WritesEveryFieldAndFramesTheLastBodyGiven) {
  ZSmartPtr<ZHTTPResponse> r;
  ZHTTPResponse::createWithStatus(r, 200, nullptr, nullptr, nullptr);
  EXPECT_EQ(r->headers()->setField(str("Transfer-Encoding"), str("chunked")), kZResultOK);
  EXPECT_EQ(r->headers()->setField(str("X-A"), str("1")), kZResultOK);
  EXPECT_EQ(r->headers()->setField(str("X-B"), str("2")), kZResultOK);
  // "data" is set first, "hi" takes its place, and the null text changes nothing. So the length is
  // 2, not 4 or 6, and the chunked field is gone because the body is written in one piece.
  r->setData(data("data"));
  r->appendText(str("hi"));
  r->appendText(nullptr);
  ZSmartPtr<ZData> out;
  r->serialize(out);
  EXPECT_EQ(httptest::canonical(bytes(out)),
            httptest::canonical(
                "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nhi"));
}

// The status line always carries the phrase of the table for its code.
TEST(ZHTTPResponseTest, NamesEveryStatusOfTheTable) {
  struct Case {
    int32_t status;
    const char* phrase;
  } cases[] = {
      {101, "Switching Protocols"},  {200, "OK"},
      {204, "No Content"},           {206, "Partial Content"},
      {301, "Moved Permanently"},    {302, "Found"},
      {307, "Temporary Redirect"},   {400, "Bad Request"},
      {401, "Unauthorized"},         {403, "Forbidden"},
      {404, "Not Found"},            {408, "Request Timeout"},
      {411, "Length Required"},      {500, "Internal Server Error"},
      {501, "Not Implemented"},      {502, "Bad Gateway"},
      {503, "Service Unavailable"},  {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {201, "Unknown"},              {0, "Unknown"},
  };
  // The phrases are C strings, so EXPECT_STREQ is needed to compare their characters; EXPECT_EQ
  // would compare addresses.
  for (const Case& c : cases)
    EXPECT_STREQ(ZHTTPResponse::reasonPhrase(c.status), c.phrase) << c.status;
}

// A request's description() goes through serialize() and then blanks the secret values in the text
// alone. Field names and body stay readable, and the wire form taken afterwards still has the real
// credentials.
TEST(ZHTTPRequestTest, DescriptionsHideCredentialsAndCookies) {
  ZSmartPtr<ZMutableHTTPRequest> r = request("http://h/", "POST");
  EXPECT_EQ(r->headers()->setBasicAuthorization(str("Aladdin"), str("open sesame")), kZResultOK);
  EXPECT_EQ(r->headers()->setField(str("Proxy-Authorization"), str("Basic c2VjcmV0")), kZResultOK);
  // The lower-case name is stored as given and shows up that way below, so the redaction must
  // ignore case.
  EXPECT_EQ(r->headers()->setField(str("cookie"), str("sid=s3cret")), kZResultOK);
  r->setBody(data("body"));
  ZSmartPtr<ZString> description;
  r->description(description);
  const std::string d = text(description);
  for (const char* secret : {"QWgmTVQrizupeAZnTFYvy4DjXS==", "c2VjcmV0", "s3cret"})
    EXPECT_EQ(d.find(secret), std::string::npos) << d;
  EXPECT_NE(d.find("Authorization: <REDACTED>\r\n"), std::string::npos) << d;
  EXPECT_NE(d.find("cookie: <REDACTED>\r\n"), std::string::npos) << d;
  EXPECT_NE(d.find("\r\n\r\nbody"), std::string::npos) << d;
  // The wire form itself carries them.
  EXPECT_NE(wire(r).find("QWgmTVQrizupeAZnTFYvy4DjXS=="), std::string::npos);

  ZSmartPtr<ZHTTPResponse> response;
  ZHTTPResponse::createWithStatus(response, 200, nullptr, nullptr, nullptr);
  EXPECT_EQ(response->headers()->setField(str("Set-Cookie"), str("sid=s3cret")), kZResultOK);
  response->description(description);
  EXPECT_EQ(text(description).find("s3cret"), std::string::npos) << text(description);
}
