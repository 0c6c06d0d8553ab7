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

}  // namespace
