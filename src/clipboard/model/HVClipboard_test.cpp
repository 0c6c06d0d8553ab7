/*
 * Checks the clipboard model through its public interface: text encodings, CF_HTML, DIB creation,
 * file lists, dictionaries and the delivery list. Each test builds its own model, fills it through
 * the setters and reads it back through the getters, so the tests share no state and can run in
 * any order. Small helpers turn literals into the foundation's strings and data and back, which
 * lets most expectations be written as exact bytes. Refused input is covered too, often with a
 * look at what the model still holds afterwards.
 */
#include "clipboard/model/HVClipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZGUID.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

namespace {

ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Takes the length from the std::string, so zero bytes survive if the caller built it with an
// explicit length, as the UTF-16 cases do.
ZSmartPtr<ZData> bytes(const std::string& b) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, b.data(), b.size());
  return d;
}

// The "<null>" text keeps absent data apart from empty data in a comparison and in the failure
// message.
std::string asString(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : "<null>";
}

// The index must lie below types()->count(), because the result of the cast is used unchecked.
std::string typeAt(const HVClipboard* c, uint64_t i) {
  return zCast<ZString>(c->types()->objectAtIndexUnretained(i))->UTF8String();
}

ZSmartPtr<HVClipboard> model() {
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  return c;
}

TEST(HVClipboardTest, NewModelIsEmptyAndPromised) {
  auto c = model();
  EXPECT_TRUE(c->isEmpty());
  // With no types there is no data either, so an empty model also counts as a promise.
  EXPECT_TRUE(c->isPromise());
  ZSmartPtr<ZString> text;
  c->text(text);
  EXPECT_FALSE(text);
  EXPECT_EQ(c->totalDataSize(), 0u);
  ZSmartPtr<ZString> largest;
  c->typeWithLargestData(largest);
  EXPECT_FALSE(largest);
}

TEST(HVClipboardTest, TextIsStoredInThreeEncodings) {
  auto c = model();
  // The accented letter takes two bytes in UTF-8 but a single UTF-16 unit, 00E9. Five units make
  // the ten bytes expected of both UTF-16 forms: high byte first for the external type, low byte
  // first for the other.
  c->setText(str("h\xC3\xA9llo"));
  ASSERT_EQ(c->types()->count(), 3u);
  EXPECT_EQ(typeAt(c, 0), "public.utf8-plain-text");
  EXPECT_EQ(typeAt(c, 1), "public.utf16-external-plain-text");
  EXPECT_EQ(typeAt(c, 2), "public.utf16-plain-text");
  ZSmartPtr<ZData> d;
  c->dataForType(d, HVClipboard::kUTF8Text);
  EXPECT_EQ(asString(d), "h\xC3\xA9llo");
  c->dataForType(d, HVClipboard::kUTF16ExternalText);
  EXPECT_EQ(asString(d), std::string("\0h\0\xE9\0l\0l\0o", 10));
  c->dataForType(d, HVClipboard::kUTF16Text);
  EXPECT_EQ(asString(d), std::string("h\0\xE9\0l\0l\0o\0", 10));

  // Null text keeps all three types and turns them into promises, so hasText() holds although no
  // data is there.
  c->setText(nullptr);
  EXPECT_TRUE(c->isPromise());
  EXPECT_TRUE(c->hasText());
  EXPECT_EQ(c->types()->count(), 3u);
}

TEST(HVClipboardTest, ReadsTextByPreferenceAndByteOrderMark) {
  // For external UTF-16 a leading FF FE selects low byte first and FE FF high byte first; without
  // a mark it is high byte first. The mark stays in the text as U+FEFF, and an odd last byte is
  // dropped. The literals are split after \xFE because the following A would otherwise be read as
  // another hex digit.
  struct Case {
    const char* type;
    std::string data;
    std::u16string expected;
  } cases[] = {
      {HVClipboard::kUTF16ExternalText, std::string("\xFF\xFE" "A\0", 4), u"\uFEFFA"},
      {HVClipboard::kUTF16ExternalText, std::string("\xFE\xFF\0A", 4), u"\uFEFFA"},
      {HVClipboard::kUTF16ExternalText, std::string("\0A", 2), u"A"},
      {HVClipboard::kUTF16ExternalText, std::string("\0A\0", 3), u"A"},
      {HVClipboard::kUTF16ExternalText, std::string("\xFF\xFE", 2), u"\uFEFF"},
      {HVClipboard::kUTF16Text, std::string("A\0B\0", 4), u"AB"},
      {HVClipboard::kUTF8Text, "xyz", u"xyz"},
  };
  for (const Case& k : cases) {
    auto c = model();
    EXPECT_EQ(c->setDataForType(HVClipboard::kUTF8Text, nullptr),
              kZResultOK);  // a promise is passed over
    // In the UTF-8 case this fills the very type that was promised just before; in the others the
    // promise stays in front of the data.
    EXPECT_EQ(c->setDataForType(k.type, bytes(k.data)), kZResultOK);
    ZSmartPtr<ZString> text;
    c->text(text);
    ASSERT_TRUE(text) << k.type;
    ASSERT_EQ(text->length(), k.expected.size()) << k.type;
    for (size_t i = 0; i < k.expected.size(); ++i)
      EXPECT_EQ(text->characterAtIndex(i), k.expected[i]) << k.type << " " << i;
  }
}

TEST(HVClipboardTest, TypesKeepTheirPlaceAndSizesAddUp) {
  auto c = model();
  c->setPNG(bytes("12345"));
  c->setRTF(str("{\\rtf1}"));
  // Replaces the five bytes with three and leaves PNG at index 0. With the seven bytes of RTF the
  // total is 10, and RTF is now the largest.
  c->setPNG(bytes("123"));
  EXPECT_EQ(typeAt(c, 0), "public.png");
  EXPECT_EQ(c->totalDataSize(), 3u + 7u);
  ZSmartPtr<ZString> largest;
  c->typeWithLargestData(largest);
  EXPECT_STREQ(largest->UTF8String(), "public.rtf");
  // Unlike removeType, clearing keeps the type and gives it empty data.
  c->clearDataForType(str(HVClipboard::kRTF));
  c->clearDataForType(str(HVClipboard::kPNG));
  EXPECT_FALSE(c->isPromise());  // empty data is data
  EXPECT_EQ(c->totalDataSize(), 0u);
  c->typeWithLargestData(largest);
  // When all sizes are 0 there is no largest type, and the pointer that held the RTF name is reset
  // to null.
  EXPECT_FALSE(largest);
  c->removeType(str(HVClipboard::kPNG));
  EXPECT_EQ(c->types()->count(), 1u);
  ZSmartPtr<ZString> rtf;
  c->rtfText(rtf);
  // Empty data reads as an empty string, not as null.
  EXPECT_STREQ(rtf->UTF8String(), "");
}

// Builds a CF_HTML block around html. An override of 0 or more replaces the computed offset; a
// negative one means compute it.
std::string cfhtml(const std::string& html, int64_t startOverride = -1, int64_t endOverride = -1) {
  const std::string head =
      "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
      "StartFragment:0000000000\r\nEndFragment:0000000000\r\n";
  char buf[256];
  const int64_t start = startOverride >= 0 ? startOverride : static_cast<int64_t>(head.size());
  const int64_t end =
      endOverride >= 0 ? endOverride : static_cast<int64_t>(head.size() + html.size());
  // Ten fixed digits keep the header at 105 bytes whatever the values, so the size measured on the
  // zero-filled copy holds. For "<p>hi</p>", nine bytes long, StartHTML is 105 and EndHTML 114.
  snprintf(buf, sizeof buf,
           "Version:0.9\r\nStartHTML:%010lld\r\nEndHTML:%010lld\r\n"
           "StartFragment:0000000000\r\nEndFragment:0000000000\r\n",
           static_cast<long long>(start), static_cast<long long>(end));
  return buf + html;
}

TEST(HVClipboardTest, CFHTMLKeepsTheDocumentWithUnixLineEnds) {
  auto c = model();
  ASSERT_EQ(c->setCFHTML(bytes(cfhtml("<html>\r\n<b>x</b>\r\n</html>"))), kZResultOK);
  ZSmartPtr<ZData> html;
  c->htmlData(html);
  // The result starts with the UTF-8 byte order mark EF BB BF, which the source block does not
  // contain.
  EXPECT_EQ(asString(html), "\xEF\xBB\xBF<html>\n<b>x</b>\n</html>");
  // Only a CR before an LF goes; a lone LF stays, and so does a CR that
  // ends the document.
  ASSERT_EQ(c->setCFHTML(bytes(cfhtml("<p>\n<b>x</b>\r"))), kZResultOK);
  c->htmlData(html);
  EXPECT_EQ(asString(html), "\xEF\xBB\xBF<p>\n<b>x</b>\r");
}

TEST(HVClipboardTest, MalformedCFHTMLIsRefusedAndLeavesTheModel) {
  const std::string good = cfhtml("<p>hi</p>");
  std::string noFragment = good;
  // The replacement is as long as the original, here and for StartHTML below. The offsets thus
  // stay right and the missing key is the only fault.
  noFragment.replace(noFragment.find("StartFragment:"), 14, "StartFrXgment:");
  std::string noStart = good;
  noStart.replace(noStart.find("StartHTML:"), 10, "StartHTMX:");
  std::string negativeStart = good;
  // Overwrites all ten digits, as cfhtml cannot produce a negative offset itself.
  negativeStart.replace(negativeStart.find("StartHTML:") + 10, 10, "-000000005");
  const std::string cases[] = {
      "",
      "no header at all",
      noFragment,
      noStart,
      negativeStart,
      cfhtml("<p>hi</p>", 0, 100000),      // end beyond the block
      cfhtml("<p>hi</p>", -1, static_cast<int64_t>(good.size()) + 1),  // a byte beyond it
      cfhtml("<p>hi</p>", 90, 80),         // end before start
      cfhtml("\xFF\xFE<p>", -1, -1),       // not UTF-8
  };
  for (const std::string& block : cases) {
    auto c = model();
    // Gives the model one type beforehand, so a count of 1 after the refusal shows that no HTML
    // type was added.
    c->setPNG(bytes("x"));
    EXPECT_EQ(c->setCFHTML(bytes(block)), kZResultFail) << block.substr(0, 40);
    EXPECT_EQ(c->types()->count(), 1u);
  }
}

TEST(HVClipboardTest, CFHTMLOffsetsAllowOnlyTheIntegerReadingsWhiteSpace) {
  const std::string good = cfhtml("<p>hi</p>");
  // Position of the first digit of the StartHTML value. Each case replaces exactly ten bytes
  // there, so the document still begins at byte 105.
  const size_t value = good.find("StartHTML:") + 10;
  struct Case {
    const char* value;  // ten bytes in place of the StartHTML value
    bool readsAsZero;
  };
  // Spaces, tabs and line ends around the digits are accepted. A vertical tab, form feed or
  // no-break space in front stops the reading at 0, as does a space after leading zeros. The
  // no-break space is two bytes in UTF-8, so eight digits follow it, in a separate literal to end
  // the hex escape.
  const Case cases[] = {
      {" \t00000105", false},
      {"00000105\r ", false},
      {"\v000000105", true},        // vertical tab
      {"\f000000105", true},        // form feed
      {"\xC2\xA0" "00000105", true},  // no-break space
      {"0000 00105", true},
  };
  for (const Case& k : cases) {
    std::string block = good;
    block.replace(value, 10, k.value);
    auto c = model();
    // Reading as zero is no failure: 0 is a valid start within the block.
    ASSERT_EQ(c->setCFHTML(bytes(block)), kZResultOK) << k.value;
    ZSmartPtr<ZData> html;
    c->htmlData(html);
    const std::string got = asString(html);
    // Three bytes of byte order mark and the eleven of "Version:0.9" make the 14 compared.
    if (k.readsAsZero) {
      // The document then starts at the block's first byte.
      EXPECT_EQ(got.substr(0, 14), "\xEF\xBB\xBFVersion:0.9") << k.value;
    } else {
      EXPECT_EQ(got, "\xEF\xBB\xBF<p>hi</p>") << k.value;
    }
  }
}

TEST(HVClipboardTest, DIBIsMadeFromAnImage) {
  ZSmartPtr<ZBitmapGeneric> image;
  ZBitmapGeneric::create(image, kZBitmapFormatRGBA32);
  ASSERT_EQ(image->setSize(2, 1), kZResultOK);
  // Stored low byte first, 0xFF0000FF lies in memory as FF 00 00 FF, which is R, G, B, A.
  reinterpret_cast<uint32_t*>(image->pixels())[0] = 0xFF0000FF;  // red
  reinterpret_cast<uint32_t*>(image->pixels())[1] = 0xFFFF0000;  // blue
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(image, png, kZImageFileFormatPNG), kZResultOK);
  auto c = model();
  c->setPNG(png);
  ZSmartPtr<ZData> dib;
  c->dibData(dib);
  ASSERT_TRUE(dib);
  // A 40-byte header and two pixels of four bytes; no bitmap file header comes before it.
  ASSERT_EQ(dib->length(), 48u);
  const uint8_t* p = dib->bytes();
  // The first three header fields are its own size, the width and the height. Copying them out
  // avoids reading the bytes through a wrongly typed pointer.
  uint32_t header[3];
  memcpy(header, p, 12);
  EXPECT_EQ(header[0], 40u);
  EXPECT_EQ(header[1], 2u);
  EXPECT_EQ(header[2], 1u);
  // The low byte of the bits per pixel.
  EXPECT_EQ(p[14], 32);
  const uint8_t pixels[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // B, G, R, A
  EXPECT_EQ(memcmp(p + 40, pixels, 8), 0);
  EXPECT_TRUE(c->hasDIB());

  // Rows go bottom-up.
  ASSERT_EQ(image->setSize(1, 2), kZResultOK);
  *reinterpret_cast<uint32_t*>(image->rowPointer(0)) = 0xFF0000FF;  // red, top
  *reinterpret_cast<uint32_t*>(image->rowPointer(1)) = 0xFFFF0000;  // blue, bottom
  ZMutableData::data(png);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(image, png, kZImageFileFormatPNG), kZResultOK);
  auto tall = model();
  tall->setPNG(png);
  tall->dibData(dib);
  ASSERT_TRUE(dib);
  ASSERT_EQ(dib->length(), 48u);
  // pixels + 4 is the blue pixel: the bottom row comes first at offset 40, and the red top row
  // follows at 44.
  EXPECT_EQ(memcmp(dib->bytes() + 40, pixels + 4, 4), 0);
  EXPECT_EQ(memcmp(dib->bytes() + 44, pixels, 4), 0);
  // A DIB the model holds is given as it is.
  tall->setDIB(bytes("stored"));
  // The stored bytes are no real DIB, so getting them back shows that nothing was parsed or
  // rebuilt from the PNG.
  tall->dibData(dib);
  EXPECT_EQ(asString(dib), "stored");

  auto broken = model();
  // Has the PNG signature but no image behind it. dibData must then reset dib, which still holds
  // the "stored" bytes.
  broken->setPNG(bytes("\x89PNG\r\n\x1A\n truncated"));
  broken->dibData(dib);
  EXPECT_FALSE(dib);
}

TEST(HVClipboardTest, ProposalsFilePathsAndDictionaries) {
  auto c = model();
  c->setText(str("t"));
  ZSmartPtr<ZArray> empty;
  ZArray::createEmpty(empty);
  // An empty list is refused before anything changes, so the three text types remain.
  EXPECT_EQ(c->setFileContractProposal(empty), kZResultFail);
  EXPECT_EQ(c->types()->count(), 3u);
  ZSmartPtr<ZArray> one;
  ZArray::arrayWithObject(one, str("/tmp/a"));
  // An accepted proposal replaces the other types, which leaves the proposal type alone.
  EXPECT_EQ(c->setFileContractProposal(one), kZResultOK);
  ASSERT_EQ(c->types()->count(), 1u);
  EXPECT_EQ(typeAt(c, 0), HVClipboard::kFileContractProposal);
  EXPECT_EQ(c->proposalPaths()->count(), 1u);

  ZSmartPtr<ZMutableArray> paths;
  ZMutableArray::create(paths);
  for (const char* p : {"/a", "/b", "/c"}) paths->addObject(str(p));
  paths->addObject(bytes("not a path"));  // skipped
  c->setFilePaths(paths);
  EXPECT_EQ(c->filePaths()->count(), 3u);
  ZSmartPtr<ZData> last;
  // One type can hold one value, so with several paths the file URL type ends up with the last, as
  // a plain path.
  c->dataForType(last, HVClipboard::kFileURL);
  EXPECT_EQ(asString(last), "/c");

  ZSmartPtr<ZMutableDictionary> dict;
  ZMutableDictionary::dictionary(dict);
  ZSmartPtr<ZMutableDictionary> content;
  ZMutableDictionary::dictionary(content);
  content->setObjectForKey(bytes("x"), str("data"));
  dict->setObjectForKey(content, str(HVClipboard::kUTF8Text));
  dict->setObjectForKey(content, str(HVClipboard::kFileURL));
  // A value that is no dictionary still announces its type: HTML is present afterwards, but
  // htmlData gives null.
  dict->setObjectForKey(str("not a dictionary"), str(HVClipboard::kHTML));
  // With collectFiles set, the file URL entry does not become a type, so three entries give two
  // types; without it, below, all three do.
  c->setFromDictionary(dict, true);
  EXPECT_EQ(c->types()->count(), 2u);
  EXPECT_TRUE(c->hasText());
  EXPECT_TRUE(c->hasHTML());
  EXPECT_FALSE(c->hasFileURL());
  c->setFromDictionary(dict, false);
  EXPECT_EQ(c->types()->count(), 3u);
  EXPECT_TRUE(c->hasFileURL());
  ZSmartPtr<ZData> html;
  c->htmlData(html);
  EXPECT_FALSE(html);
}

// The model's own lists handed back to its setters: each setter empties its
// list before it reads the argument.
TEST(HVClipboardTest, SettersTakeTheModelsOwnLists) {
  auto c = model();
  ZSmartPtr<ZMutableArray> paths;
  ZMutableArray::create(paths);
  for (const char* p : {"/a", "/b"}) paths->addObject(str(p));
  ASSERT_EQ(c->setFileContractProposal(paths), kZResultOK);
  // If the setter read the list only after emptying it, it would see no paths and fail like the
  // empty list in the test above.
  EXPECT_EQ(c->setFileContractProposal(c->proposalPaths()), kZResultOK);
  EXPECT_EQ(c->proposalPaths()->count(), 2u);

  c->setFilePaths(paths);
  c->setFilePaths(c->filePaths());
  EXPECT_EQ(c->filePaths()->count(), 2u);

  c->setText(str("t"));
  const uint64_t types = c->types()->count();
  // Guards the comparison below, which would pass with 0 on both sides if setText had stored
  // nothing.
  ASSERT_GT(types, 0u);
  c->setTypes(c->types());
  EXPECT_EQ(c->types()->count(), types);
}

TEST(HVClipboardTest, DeliveryList) {
  auto c = model();
  ZSmartPtr<ZGUID> a, b;
  ZGUID::createRandom(a);
  ZGUID::createRandom(b);
  EXPECT_TRUE(c->markDeliveredTo(a));
  // False reports that this peer was already on the list; the count of 2 further down shows it was
  // not added twice.
  EXPECT_FALSE(c->markDeliveredTo(a));
  EXPECT_TRUE(c->markDeliveredTo(b));
  ZSmartPtr<ZString> text;
  HVClipboard::deliveryListString(text, c->deliveryList());
  const std::string s = text->UTF8String();
  // The line break stands between GUIDs and not after the last, so two GUIDs give one.
  EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
  ZSmartPtr<ZMutableArray> back;
  // The added line is no GUID and is skipped without losing the two before it.
  HVClipboard::deliveryListFromString(back, str((s + "\nnot a guid").c_str()));
  ASSERT_EQ(back->count(), 2u);
  EXPECT_TRUE(a->isEqual(back->objectAtIndexUnretained(0)));
  // Null text must empty the result, which still holds the two GUIDs.
  HVClipboard::deliveryListFromString(back, nullptr);
  EXPECT_EQ(back->count(), 0u);
  HVClipboard::deliveryListString(text, nullptr);
  EXPECT_STREQ(text->UTF8String(), "");
}

TEST(HVClipboardTest, DynamicTypesAreFresh) {
  auto c = model();
  ZSmartPtr<ZString> type;
  c->makeDynamicType(type);
  EXPECT_EQ(std::string(type->UTF8String()).rfind("dyn.hv-", 0), 0u);
  // Seven characters of prefix and at least twelve after it. appleScrapData relies on the "dyn."
  // at the front to send such a type without a name.
  EXPECT_GE(type->length(), 7u + 12u);
}

}  // namespace
