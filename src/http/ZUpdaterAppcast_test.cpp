// The appcast reader on feeds written here: which item counts, what the
// item dictionary holds, and every hostile or incomplete feed answered with
// the updater's error code instead of a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "http/HTTPTesting_test.h"
#include "http/ZUpdaterAppcast.h"

namespace {

using httptest::str;

std::string feed(const std::string& enclosure, const std::string& extra = "") {
  return "<?xml version=\"1.0\"?>\n"
         "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
         "<channel><title>Wendrow Client</title><item><title>Build</title>" +
         extra + "<enclosure " + enclosure + "/></item></channel></rss>";
}

const char kGoodEnclosure[] =
    "url=\"https://updates.example/wendrow-client-42.tar.gz\" length=\"1234\" "
    "sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" "
    "sparkle:edSignature=\"c2lnbmF0dXJl\"";

// Nine levels of ten references each: a billion characters once expanded.
std::string billionLaughs() {
  std::string text = "<!DOCTYPE rss [<!ENTITY l0 \"lol\">";
  for (int level = 1; level < 10; ++level) {
    text += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&l" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]><rss><channel><item><title>&l9;</title></item></channel></rss>";
}

std::string value(const ZDictionary* item, const char* key) {
  ZSmartPtr<ZString> out;
  if (item) item->objectForKeyAs(out, str(key));
  return httptest::text(out);
}

TEST(ZUpdaterAppcastTest, ReadsTheFirstItemOfTheFirstChannelThatHasOne) {
  const std::string text =
      "<rss><channel><title>empty</title></channel>"
      "<channel><item><title>first</title><empty/><link>x</link><link>y</link>"
      "<enclosure url=\"https://a.example/u\" length=\"7\"/></item>"
      "<item><title>second</title></item></channel></rss>";
  ZSmartPtr<ZDictionary> item;
  ASSERT_EQ(zappcast::readItem(item, httptest::data(text)), 0);
  EXPECT_EQ(value(item, "title"), "first");
  EXPECT_EQ(value(item, "link"), "y");  // a later element replaces an earlier one
  ZSmartPtr<ZObject> empty;
  item->objectForKey(empty, str("empty"));
  EXPECT_FALSE(empty);  // no text, not stored
  ZSmartPtr<ZDictionary> enclosure;
  item->dictionaryForKey(enclosure, str("enclosure"));
  EXPECT_EQ(value(enclosure, "url"), "https://a.example/u");
  EXPECT_EQ(value(enclosure, "length"), "7");

  // Other elements before the channel are passed over; an enclosure
  // without attributes is an empty dictionary.
  ASSERT_EQ(zappcast::readItem(item, httptest::data("<rss><title>t</title><channel><item>"
                                                    "<title>x</title><enclosure/></item>"
                                                    "</channel></rss>")),
            0);
  EXPECT_EQ(value(item, "title"), "x");
  item->dictionaryForKey(enclosure, str("enclosure"));
  ASSERT_TRUE(enclosure);
  EXPECT_EQ(enclosure->count(), 0u);
}

TEST(ZUpdaterAppcastTest, MalformedFeedsFailWithTheirCodes) {
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"empty", "", kZUpdaterErrorAppcastUnreadable},
      {"not XML", "{\"version\": 42}", kZUpdaterErrorAppcastUnreadable},
      {"truncated", feed(kGoodEnclosure).substr(0, 120), kZUpdaterErrorAppcastUnreadable},
      {"entity bomb", billionLaughs(), kZUpdaterErrorAppcastUnreadable},
      {"deep nesting", std::string(2000, '<') , kZUpdaterErrorAppcastUnreadable},
      {"no channel", "<rss><item><title>x</title></item></rss>", kZUpdaterErrorAppcastNoItem},
      {"channel without item", "<rss><channel><title>x</title></channel></rss>",
       kZUpdaterErrorAppcastNoItem},
      {"empty root", "<rss/>", kZUpdaterErrorAppcastNoItem},
      {"prefixed names", "<rss><rss:channel><item/></rss:channel></rss>",
       kZUpdaterErrorAppcastNoItem},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> item;
    EXPECT_EQ(zappcast::readItem(item, httptest::data(c.text)), c.code) << c.name;
    EXPECT_FALSE(item) << c.name;
  }
  ZSmartPtr<ZDictionary> item;
  EXPECT_EQ(zappcast::readItem(item, nullptr), kZUpdaterErrorAppcastUnreadable);
}

TEST(ZUpdaterAppcastTest, EnclosureIsCheckedBeforeAnythingIsOffered) {
  struct Case {
    const char* name;
    std::string enclosure;
    int32_t versionCode;
    int32_t downloadCode;
  };
  const std::string signature = "sparkle:edSignature=\"c2ln\" ";
  const std::string versions = "sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" ";
  const std::string where = "url=\"https://u.example/a.tar\" length=\"1234\" ";
  const std::vector<Case> cases = {
      {"complete", kGoodEnclosure, 0, 0},
      {"no version", "sparkle:shortVersionString=\"2\" " + where + signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"no short version", "sparkle:version=\"42\" " + where + signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"version not a number", "sparkle:version=\"4x2\" sparkle:shortVersionString=\"2\" " + where +
                                   signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"negative version", "sparkle:version=\"-5\" sparkle:shortVersionString=\"2\" " + where +
                               signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"version too large", "sparkle:version=\"2147483648\" sparkle:shortVersionString=\"2\" " +
                                where + signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"empty version", "sparkle:version=\"\" sparkle:shortVersionString=\"2\" " + where + signature,
       kZUpdaterErrorItemIncomplete, 0},
      {"no url", versions + "length=\"1234\" " + signature, 0, kZUpdaterErrorItemIncomplete},
      {"plain http", versions + "url=\"http://u.example/a.tar\" length=\"1234\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"no host", versions + "url=\"https:///a.tar\" length=\"1234\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"file url", versions + "url=\"file:///etc/passwd\" length=\"1234\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"no length", versions + "url=\"https://u.example/a.tar\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"zero length", versions + "url=\"https://u.example/a.tar\" length=\"0\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"length not a number", versions + "url=\"https://u.example/a.tar\" length=\"12kB\" " + signature,
       0, kZUpdaterErrorItemIncomplete},
      {"negative length", versions + "url=\"https://u.example/a.tar\" length=\"-1\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"length beyond the limit",
       versions + "url=\"https://u.example/a.tar\" length=\"1073741825\" " + signature, 0,
       kZUpdaterErrorItemIncomplete},
      {"no signature", versions + where, 0, kZUpdaterErrorItemIncomplete},
      {"empty signature", versions + where + "sparkle:edSignature=\"\"", 0,
       kZUpdaterErrorItemIncomplete},
      {"oversized signature",
       versions + where + "sparkle:edSignature=\"" + std::string(5000, 'A') + "\"", 0,
       kZUpdaterErrorItemIncomplete},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZDictionary> item;
    ASSERT_EQ(zappcast::readItem(item, httptest::data(feed(c.enclosure))), 0) << c.name;
    ZUpdaterEnclosure enclosure;
    EXPECT_EQ(zappcast::readVersion(enclosure, item), c.versionCode) << c.name;
    if (c.versionCode != 0) continue;
    EXPECT_EQ(enclosure.build, 42) << c.name;
    EXPECT_EQ(httptest::text(enclosure.shortVersion), "2.1.0") << c.name;
    EXPECT_EQ(zappcast::readDownload(enclosure, item), c.downloadCode) << c.name;
    if (c.downloadCode == 0) {
      EXPECT_EQ(enclosure.length, 1234) << c.name;
      EXPECT_NE(httptest::text(enclosure.url).rfind("https://", 0), std::string::npos) << c.name;
      EXPECT_FALSE(httptest::text(enclosure.signature).empty()) << c.name;
    }
  }
  // The limits themselves are allowed.
  {
    const std::string atLimits = versions + "url=\"https://u.example/a.tar\" length=\"" +
                                 std::to_string(zappcast::kMaxArchiveLength) +
                                 "\" sparkle:edSignature=\"" +
                                 std::string(zappcast::kMaxSignatureLength, 'A') + "\"";
    ZSmartPtr<ZDictionary> item;
    ASSERT_EQ(zappcast::readItem(item, httptest::data(feed(atLimits))), 0);
    ZUpdaterEnclosure enclosure;
    EXPECT_EQ(zappcast::readDownload(enclosure, item), 0);
    EXPECT_EQ(enclosure.length, zappcast::kMaxArchiveLength);
  }
  {
    const std::string pastLimit = versions + where + "sparkle:edSignature=\"" +
                                  std::string(zappcast::kMaxSignatureLength + 1, 'A') + "\"";
    ZSmartPtr<ZDictionary> item;
    ASSERT_EQ(zappcast::readItem(item, httptest::data(feed(pastLimit))), 0);
    ZUpdaterEnclosure enclosure;
    EXPECT_EQ(zappcast::readDownload(enclosure, item), kZUpdaterErrorItemIncomplete);
  }
  // No enclosure at all.
  ZSmartPtr<ZDictionary> item;
  ASSERT_EQ(zappcast::readItem(item, httptest::data("<rss><channel><item><title>t</title></item>"
                                                    "</channel></rss>")),
            0);
  ZUpdaterEnclosure enclosure;
  EXPECT_EQ(zappcast::readVersion(enclosure, item), kZUpdaterErrorItemIncomplete);
}

// A refused archive URL is logged, but never with the secrets it carries.
TEST(ZUpdaterAppcastTest, RefusedURLIsLoggedWithoutItsSecrets) {
  const std::string versions = "sparkle:version=\"42\" sparkle:shortVersionString=\"2.1.0\" ";
  for (const char* url : {"http://user:hunter2@u.example/a.tar", "ftp://user:hunter2@u.example/a"}) {
    SCOPED_TRACE(url);
    ZSmartPtr<ZDictionary> item;
    ASSERT_EQ(zappcast::readItem(item, httptest::data(feed(versions + "url=\"" + url +
                                                           "\" length=\"1234\" "
                                                           "sparkle:edSignature=\"c2ln\" "))),
              0);
    ZLogCapture log;
    ZUpdaterEnclosure enclosure;
    EXPECT_EQ(zappcast::readDownload(enclosure, item), kZUpdaterErrorItemIncomplete);
    std::string all;
    for (const std::string& line : log.lines()) all += line + "\n";
    EXPECT_NE(all.find("is missing or not HTTPS"), std::string::npos) << all;
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
  }
}

TEST(ZUpdaterAppcastTest, DecimalsAreDigitsOnly) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{"0", true, 0},          {" 17\n", true, 17},
                        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
                        {"00000000001", true, 1}, {"000000000000000000042", true, 42}, {"+3", false, 0},
                        {"0x10", false, 0},       {"1e3", false, 0},
                        {"", false, 0},           {"  ", false, 0},
                        {"1:", false, 0},         {"1/", false, 0},
                        {"٣", false, 0}};
  for (const Case& c : cases) {
    int32_t value = -1;
    EXPECT_EQ(zappcast::parseDecimal(str(c.text), &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  int32_t value = 0;
  EXPECT_FALSE(zappcast::parseDecimal(nullptr, &value));
}

}  // namespace
