#include "http/ZHTTPText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ZString.h"

namespace {

// What a log line may show of a URL: never a password, whatever the text.
TEST(ZHTTPTextTest, LoggableURLNeverShowsASecret) {
  struct Case {
    const char* text;  // null: no URL at all
    const char* shown;
  } cases[] = {
      {nullptr, "<none>"},
      {"http://example.test/a?b=1", "http://example.test/a?b=1"},
      {"not a url at all", "<not a URL>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "null");
    ZSmartPtr<ZString> text;
    if (c.text) ZString::stringWithUTF8String(text, c.text);
    EXPECT_EQ(zhttp::loggableURL(text), c.shown);
  }
  ZSmartPtr<ZString> secret;
  ZString::stringWithUTF8String(secret, "https://user:hunter2@example.test/x");
  const std::string shown = zhttp::loggableURL(secret);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("user"), std::string::npos) << shown;
  EXPECT_NE(shown.find("example.test/x"), std::string::npos) << shown;
  // A user name without a password is user information too.
  ZString::stringWithUTF8String(secret, "ftp://alice@example.test/");
  EXPECT_EQ(zhttp::loggableURL(secret), "ftp://<REDACTED>@example.test/");
}


TEST(ZHTTPTextTest, TransferCodingsFrameByTheLastCoding) {
  struct Case {
    const char* value;
    bool chunked;
    bool undecodable;
  } cases[] = {
      {"chunked", true, false},
      {" Chunked ", true, false},
      {"chunked, chunked", true, false},  // two fields joined
      {"identity, chunked", true, false},
      {"chunked, identity", true, false},
      {"gzip, chunked", true, true},
      {"chunked, gzip", false, true},
      {"gzip", false, true},
      {"", false, false},
      {",,", false, false},
      {"identity", false, false},
      // Near misses of "chunked" are other codings.
      {"chunk", false, true},
      {"xhunked", false, true},
      {"chunkedx", false, true},
  };
  for (const Case& c : cases) {
    const zhttp::TransferCodings codings = zhttp::transferCodings(c.value);
    EXPECT_EQ(codings.chunked, c.chunked) << c.value;
    EXPECT_EQ(codings.undecodable, c.undecodable) << c.value;
  }
}

// Field names and methods are RFC 9110 tokens, and a header line's text
// holds no CR, LF or NUL; names compare in any case but exactly otherwise.
TEST(ZHTTPTextTest, TellsTokensSafeTextAndNamesApart) {
  struct Case {
    std::string text;
    bool token;
    bool safe;
  } cases[] = {
      {"!#$%&'*+-.^_`|~09azAZ", true, true},
      {"Content-Length", true, true},
      {"a b", false, true},
      {"a:b", false, true},
      {"a\x7F", false, true},
      {"", false, true},
      {"a\rb", false, false},
      {"a\nb", false, false},
      {std::string("a\0b", 3), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zhttp::isToken(c.text), c.token) << c.text;
    EXPECT_EQ(zhttp::isSafeFieldText(c.text), c.safe) << c.text;
    ZSmartPtr<ZString> string = zhttp::string(c.text);
    ASSERT_TRUE(string) << c.text;
    EXPECT_EQ(zhttp::isTokenString(string), c.token) << c.text;
    EXPECT_EQ(zhttp::isSafeFieldString(string), c.safe) << c.text;
  }
  struct Names {
    const char* a;
    const char* b;
    bool equal;
  } names[] = {
      {"CONTENT-length", "Content-Length", true},
      {"Xontent-Length", "Content-Length", false},
      {"Content-Lengtx", "Content-Length", false},
      {"Cook", "Cookie", false},
      {"Cookies", "Cookie", false},
  };
  for (const Names& n : names) {
    EXPECT_EQ(zhttp::equalsIgnoringCase(std::string_view(n.a), n.b), n.equal) << n.a;
    EXPECT_EQ(zhttp::equalsIgnoringCase(zhttp::string(n.a).get(), n.b), n.equal) << n.a;
  }
}

// Connection, Upgrade and Transfer-Encoding values are comma lists whose
// items are trimmed and compared in any case; an item only matches whole.
TEST(ZHTTPTextTest, ListItemsAndTheNamesInThem) {
  struct Case {
    const char* value;
    std::vector<std::string> items;
    const char* name;
    bool names;
  } cases[] = {
      {"close", {"close"}, "close", true},
      {"keep-alive, Upgrade", {"keep-alive", "Upgrade"}, "upgrade", true},
      {" ,\tUPGRADE\t, ,", {"UPGRADE"}, "upgrade", true},
      {"a,,b", {"a", "b"}, "b", true},
      {"closed, unclose", {"closed", "unclose"}, "close", false},
      {"keep-alive", {"keep-alive"}, "close", false},
      {"", {}, "close", false},
      {" , ", {}, "", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    for (std::string_view item : zhttp::listItems(c.value)) items.emplace_back(item);
    EXPECT_EQ(items, c.items) << c.value;
    EXPECT_EQ(zhttp::listNames(c.value, c.name), c.names) << c.value;
  }
}

// A parameter is found by its whole name; its value is a token as written
// or a quoted string without the quotes, in which ";" does not end it.
TEST(ZHTTPTextTest, ParameterValueQuotedOrNot) {
  struct Case {
    const char* parameters;
    const char* name;
    const char* value;  // null: not found
  } cases[] = {
      {"form-data; name=\"a\"", "name", "a"},
      {"form-data; name=a", "name", "a"},
      {"form-data;name=a ; x=y", "name", "a"},
      {"form-data; names=\"x\"", "name", nullptr},
      {"form-data; filename=\"x\"", "name", nullptr},
      {"form-data; filename=\"x\"; name=\"y\"", "name", "y"},
      {"form-data; Name=\"x\"", "name", nullptr},
      {"form-data; name=\"\"", "name", ""},
      {"form-data; name=\"a;b\"; x=y", "name", "a;b"},
      {"form-data; title=\"name=no\"; name=yes", "name", "yes"},
      {"form-data; name=\"C:\\a.txt\"", "name", "C:\\a.txt"},
      {"form-data; name=\"open", "name", nullptr},
      {"form-data; name=\"", "name", nullptr},
      {"form-data; name=\"a\"b\"", "name", nullptr},
      {"boundary=\"simple boundary\"", "boundary", "simple boundary"},
      {"", "name", nullptr},
      {"form-data", "name", nullptr},
  };
  for (const Case& c : cases) {
    std::string_view value = "unchanged";
    const bool found = zhttp::parameterValue(c.parameters, c.name, &value);
    EXPECT_EQ(found, c.value != nullptr) << c.parameters;
    if (found && c.value) EXPECT_EQ(value, c.value) << c.parameters;
  }
}

// Only the head's credential and cookie lines lose their values; the line
// endings stay as written, and the body is left alone even where it looks
// like such a line.
TEST(ZHTTPTextTest, RedactsCredentialLinesOfTheHeadOnly) {
  struct Case {
    const char* message;
    const char* redacted;
  } cases[] = {
      {"GET / HTTP/1.1\r\nCookie: a=b\r\nHost: h\r\n\r\nCookie: body\r\n",
       "GET / HTTP/1.1\r\nCookie: <REDACTED>\r\nHost: h\r\n\r\nCookie: body\r\n"},
      {"HTTP/1.1 200 OK\nSet-Cookie: s=1\nA: b\n\nAuthorization: z",
       "HTTP/1.1 200 OK\nSet-Cookie: <REDACTED>\nA: b\n\nAuthorization: z"},
      {"X\r\nproxy-AUTHORIZATION: Basic abc", "X\r\nproxy-AUTHORIZATION: <REDACTED>"},
      {"X\r\nAuthorizations: kept\r\nCookies: kept\r\n",
       "X\r\nAuthorizations: kept\r\nCookies: kept\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(zhttp::redactedHead(c.message), c.redacted) << c.message;
}

}  // namespace
