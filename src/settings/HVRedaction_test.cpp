#include <gtest/gtest.h>

#include "foundation/ZString.h"
#include "settings/HVRedaction.h"

namespace {

// URLs carry passwords, tokens and tickets; what may be logged of them.
TEST(HVRedactionTest, URLTextsHideUserInfoAndSecretParameters) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"vnc://127.0.0.1:5901", "vnc://127.0.0.1:5901"},
      {"vnc://bob@host", "vnc://<REDACTED>@host"},
      {"vnc://bob:secret@host:5901/", "vnc://<REDACTED>@host:5901/"},
      {"vnc://b%40b:p@ss@host/", "vnc://<REDACTED>@host/"},
      {"hvp://host/?token=abc&mode=multiview", "hvp://host/?token=<REDACTED>&mode=multiview"},
      {"rdp://host/?password=x&ticket=y#fullscreen=yes",
       "rdp://host/?password=<REDACTED>&ticket=<REDACTED>#fullscreen=yes"},
      {"https://gsauth/#access_token=t1&refresh_token=t2",
       "https://gsauth/#access_token=<REDACTED>&refresh_token=<REDACTED>"},
      // Texts that do not parse keep at most their scheme.
      {"vnc:bob:secret@host", "vnc:<REDACTED>"},
      {"bob:secret@host", "bob:<REDACTED>"},
      {"just words with a password", "<REDACTED>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZSmartPtr<ZString> text, shown;
    ZString::stringWithUTF8String(text, c.text);
    hvRedactedURLText(shown, text);
    ASSERT_TRUE(shown);
    EXPECT_STREQ(shown->UTF8String(), c.shown);
  }
  ZSmartPtr<ZString> none;
  hvRedactedURLText(none, nullptr);
  EXPECT_FALSE(none);
}

}  // namespace
