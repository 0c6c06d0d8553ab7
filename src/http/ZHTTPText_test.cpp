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
  };
  for (const Case& c : cases) {
    const zhttp::TransferCodings codings = zhttp::transferCodings(c.value);
    EXPECT_EQ(codings.chunked, c.chunked) << c.value;
    EXPECT_EQ(codings.undecodable, c.undecodable) << c.value;
  }
}

}  // namespace
