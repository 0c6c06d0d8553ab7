#include "http/ZHTTPText.h"

#include <gtest/gtest.h>

#include <string>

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
  EXPECT_NE(shown.find("example.test/x"), std::string::npos) << shown;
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

}  // namespace
