/*
 * Checks the text lookup first for texts that come back unchanged and then against a temporary
 * catalogue with two French entries.
 */
#include "foundation/ZLocalizedString.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/NSBundleStrings.h"
#include "support/TestCatalogue.h"

namespace {

// Gives null a visible text of its own, so that a failed comparison tells it from an empty string.
std::string text(const ZString* s) { return s ? s->stdString() : "<null>"; }

TEST(ZLocalizedStringTest, UntranslatedTextComesBackUnchanged) {
  ZSmartPtr<ZString> s;
  localizedString(s, nullptr, "[Common] nothing");
  EXPECT_FALSE(s);
  localizedString(s, "Screenshot", "[Desktop] Screenshot - default filename");
  EXPECT_EQ(text(s), "Screenshot");
  localizedString(s, "Screen locked by %N", "[Mac] Lock - text; %N - user name");
  EXPECT_EQ(text(s), "Screen locked by %N");
  localizedString(s, "", "");
  EXPECT_EQ(text(s), "");

  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "Cancel");
  localizedStringForString(s, key);
  EXPECT_EQ(text(s), "Cancel");
  localizedStringForString(s, nullptr);
  EXPECT_FALSE(s);
}

TEST(ZLocalizedStringTest, LooksUpTheEnglishTextInTheCatalogue) {
  ZSmartPtr<ZString> s;
  localizedString(s, "Cancel", "");  // binds the default catalogue folder first
  // Both entries are matched by their whole English text, and the longer one has non-ASCII bytes
  // and a placeholder that must come through intact.
  wztest::ScopedCatalogue catalogue(
      nsbundle::kTextDomain,
      {{"Cancel", "Annuler"},
       {"Share the display with %@ and see all actions.",
        "Partager l\xE2\x80\x99" "\xC3\xA9" "cran avec %@."}});
  ASSERT_TRUE(catalogue.active());

  localizedString(s, "Cancel", "");
  EXPECT_EQ(text(s), "Annuler");
  // A different comment with the same key finds the same entry, as the comment takes no part in
  // the lookup.
  localizedString(s, "Cancel", "[Mac] Init Dialog - button");
  EXPECT_EQ(text(s), "Annuler");
  localizedString(s, "Share the display with %@ and see all actions.", "[GS] text; %@ - name");
  // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
  // and the "c" of "cran" is one.
  EXPECT_EQ(text(s), "Partager l\xE2\x80\x99\xC3\xA9" "cran avec %@.");
  // A key without an entry still comes back unchanged while a catalogue is active.
  localizedString(s, "Not in the catalogue", "");
  EXPECT_EQ(text(s), "Not in the catalogue");
}

}  // namespace
