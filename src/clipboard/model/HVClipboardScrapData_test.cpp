#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZString.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

namespace {

std::string u32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string field(const std::string& s) { return u32(static_cast<uint32_t>(s.size())) + s; }
std::string flavor(const std::string& type, const std::string& data,
                   const std::vector<std::pair<std::string, std::string>>& tags = {}) {
  std::string f = field(type) + u32(0) + u32(static_cast<uint32_t>(tags.size()));
  for (auto& [c, t] : tags) f += field(c) + field(t);
  return f + field(data);
}

ZSmartPtr<ZData> bytes(const std::string& b) {
  ZSmartPtr<ZData> d;
  ZData::dataWithBytes(d, b.data(), b.size());
  return d;
}

std::string asString(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : "<null>";
}

ZSmartPtr<HVClipboard> read(const std::string& block, ZResult expected = kZResultOK) {
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  EXPECT_EQ(c->setFromAppleScrapData(bytes(block)), expected);
  return c;
}

std::string write(const HVClipboard* c) {
  ZSmartPtr<ZMutableData> out;
  c->appleScrapData(out);
  return asString(out);
}

TEST(HVClipboardScrapDataTest, EmptyBlocks) {
  EXPECT_TRUE(read(u32(0))->isEmpty());
  EXPECT_TRUE(read("")->isEmpty());
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  EXPECT_EQ(c->setFromAppleScrapData(nullptr), kZResultOK);
}

TEST(HVClipboardScrapDataTest, TextFlavorRoundTripAddsMadeUpTags) {
  const std::string block = u32(1) + flavor("public.utf8-plain-text", "hi");
  auto c = read(block);
  ASSERT_EQ(c->types()->count(), 1u);
  ZSmartPtr<ZData> data;
  c->dataForType(data, HVClipboard::kUTF8Text);
  EXPECT_EQ(asString(data), "hi");
  const std::string expected =
      u32(1) + flavor("public.utf8-plain-text", "hi",
                      {{"com.apple.ostype", "utf8"}, {"com.apple.nspboard-type", "NSStringPboardType"}});
  EXPECT_EQ(write(c), expected);
  // Read again, the tags are the flavor's own and come back unchanged.
  EXPECT_EQ(write(read(expected)), expected);
}

TEST(HVClipboardScrapDataTest, GroupsDynamicTypesFilesAndDragImages) {
  const std::string block = u32(2) + flavor("", "anon") + flavor("public.file-url", "file:///Users/a/b.txt") +
                            u32(2) + flavor("com.apple.remotedesktop.dragimage-png", "not a png") +
                            flavor("public.rtf", "{}", {{"x", ""}});
  auto c = read(block);
  ASSERT_EQ(c->types()->count(), 2u);
  auto* dyn = zCast<ZString>(c->types()->objectAtIndexUnretained(0));
  EXPECT_EQ(std::string(dyn->UTF8String()).rfind("dyn.hv-", 0), 0u);
  ASSERT_EQ(c->filePaths()->count(), 1u);
  EXPECT_STREQ(zCast<ZString>(c->filePaths()->objectAtIndexUnretained(0))->UTF8String(),
               "/Users/a/b.txt");
  EXPECT_FALSE(c->dragImage());
  EXPECT_FALSE(c->dragImageData());
  ZSmartPtr<ZArray> tags;
  ZSmartPtr<ZString> rtf;
  ZString::stringWithUTF8String(rtf, HVClipboard::kRTF);
  c->tagsForType(tags, rtf);
  ASSERT_TRUE(tags);
  ASSERT_EQ(tags->count(), 1u);
  // The nameless flavor is written again without a name; the RTF keeps its tag.
  EXPECT_EQ(write(c), u32(2) + flavor("", "anon") + flavor("public.rtf", "{}", {{"x", ""}}));
}

TEST(HVClipboardScrapDataTest, PromisedBMPIsWrittenWithItsTags) {
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  c->setBMP(nullptr);
  EXPECT_EQ(write(c), u32(1) + flavor("com.microsoft.bmp", "",
                                      {{"com.apple.ostype", "BMP "},
                                       {"public.filename-extension", "bmp"},
                                       {"public.mime-type", "image/bmp"}}));
}

// Names are length-prefixed, so a zero byte inside one is part of it: two
// types that differ only after it stay two, and tags keep every byte.
TEST(HVClipboardScrapDataTest, ZeroBytesInNamesSurviveARoundTrip) {
  const std::string typeA("p\0blic.a", 9), typeB("p\0blic.b", 9);
  const std::string tagClass("com.apple.ostype\0x", 18), tag("ab\0cd", 5);
  const std::string block =
      u32(2) + flavor(typeA, "1", {{tagClass, tag}}) + flavor(typeB, "2");
  auto c = read(block);
  ASSERT_EQ(c->types()->count(), 2u);
  auto again = read(write(c));
  ASSERT_EQ(again->types()->count(), 2u);
  const std::string written = write(again);
  EXPECT_NE(written.find(field(typeA)), std::string::npos);
  EXPECT_NE(written.find(field(typeB)), std::string::npos);
  EXPECT_NE(written.find(field(tagClass) + field(tag)), std::string::npos);
}

TEST(HVClipboardScrapDataTest, MalformedBlocksAreErrors) {
  const std::string good = flavor("public.utf8-plain-text", "hi");
  const std::string cases[] = {
      u32(1),                                       // flavor promised, nothing follows
      u32(0xFFFFFFFF) + good,                       // count far beyond the bytes
      u32(1) + good.substr(0, good.size() - 1),     // data cut short
      u32(1) + u32(0x7FFFFFFF) + "x",               // type length beyond the end
      u32(1) + field("t") + u32(0) + u32(0x40000000) + u32(0),  // tag count beyond the end
      u32(1) + field("t") + u32(0) + u32(1) + field("c"),       // tag pair cut short
      u32(1) + good + std::string(2, '\0'),           // a second group cut inside its count
      u32(1) + good + std::string(3, '\0'),           // ... a byte short of it
  };
  for (const std::string& block : cases) {
    ZSmartPtr<HVClipboard> c;
    HVClipboard::create(c);
    EXPECT_EQ(c->setFromAppleScrapData(bytes(block)), kZResultInsufficientData) << block.size();
  }
  // What was read before the fault stays.
  auto c = read(u32(1) + good + u32(1), kZResultInsufficientData);
  EXPECT_EQ(c->types()->count(), 1u);
}

// A server's block may hold up to 16 MiB, mostly zeros, so it compresses to
// little: every type costs a linear look-up and keeps its tags, so counts
// past what any pasteboard holds are refused instead of taking hours and
// gigabytes. A file URL per file is what a large selection holds.
TEST(HVClipboardScrapDataTest, TypeFlavorAndTagCountsAreBounded) {
  auto unnamed = [](int count) {
    std::string flavors;
    for (int i = 0; i < count; ++i) flavors += flavor("", "");
    return flavors;
  };
  auto files = [](int count) {
    std::string flavors;
    for (int i = 0; i < count; ++i)
      flavors += flavor("public.file-url", "file:///f" + std::to_string(i));
    return flavors;
  };
  auto tagged = [](size_t count) {
    return flavor("t", "", std::vector<std::pair<std::string, std::string>>(count, {"", ""}));
  };
  const struct {
    const char* name;
    std::string block;
    ZResult expected;
  } cases[] = {
      {"1025 types", u32(1025) + unnamed(1025), kZResultInsufficientData},
      {"1024 types", u32(1024) + unnamed(1024), kZResultOK},
      {"65 tags", u32(1) + tagged(65), kZResultInsufficientData},
      {"64 tags", u32(1) + tagged(64), kZResultOK},
      {"types of two groups", u32(600) + unnamed(600) + u32(600) + unnamed(600),
       kZResultInsufficientData},
      {"3000 files", u32(3000) + files(3000), kZResultOK},
      {"16385 flavors", u32(16385) + files(16385), kZResultInsufficientData},
      {"16384 flavors", u32(16384) + files(16384), kZResultOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVClipboard> clipboard;
    HVClipboard::create(clipboard);
    EXPECT_EQ(clipboard->setFromAppleScrapData(bytes(c.block)), c.expected);
  }
  auto many = read(u32(3000) + files(3000));
  EXPECT_EQ(many->filePaths()->count(), 3000u);
}

// A flavor without data announces its type only; a file URL without a
// path names no file.
TEST(HVClipboardScrapDataTest, EmptyFlavorsArePromisesAndPathlessURLsNoFiles) {
  auto c = read(u32(3) + flavor("public.rtf", "") + flavor("public.file-url", "file://") +
                flavor("public.file-url", ""));
  ASSERT_EQ(c->types()->count(), 1u);
  EXPECT_TRUE(c->isPromise());
  ZSmartPtr<ZData> data;
  c->dataForType(data, HVClipboard::kRTF);
  EXPECT_FALSE(data);
  EXPECT_EQ(c->filePaths()->count(), 0u);
}

// A drag image that decodes is kept with its bytes; a later one that does
// not leaves neither.
TEST(HVClipboardScrapDataTest, DragImagesThatDecodeAreKept) {
  ZSmartPtr<ZBitmapGeneric> image;
  ZBitmapGeneric::create(image, kZBitmapFormatRGBA32);
  ASSERT_EQ(image->setSize(2, 1), kZResultOK);
  ZSmartPtr<ZMutableData> png;
  ZMutableData::data(png);
  ASSERT_EQ(ZImageEncoder::encodeWithAny(image, png, kZImageFileFormatPNG), kZResultOK);
  const std::string pngBytes = asString(png);
  auto c = read(u32(1) + flavor(HVClipboard::kDragImagePNG, pngBytes));
  ASSERT_TRUE(c->dragImage());
  EXPECT_EQ(c->dragImage()->size().width, 2);
  EXPECT_EQ(asString(c->dragImageData()), pngBytes);
  EXPECT_TRUE(c->isEmpty());

  auto later = read(u32(2) + flavor(HVClipboard::kDragImagePNG, pngBytes) +
                    flavor(HVClipboard::kDragImagePNG, "not a png"));
  EXPECT_FALSE(later->dragImage());
  EXPECT_FALSE(later->dragImageData());
}

// A type given with an empty tag list is written with the tags made up for
// it, as one without tags.
TEST(HVClipboardScrapDataTest, AnEmptyTagListGetsMadeUpTags) {
  ZSmartPtr<ZMutableDictionary> content;
  ZMutableDictionary::dictionary(content);
  ZSmartPtr<ZString> key;
  ZString::stringWithUTF8String(key, "data");
  content->setObjectForKey(bytes("hi"), key);
  ZSmartPtr<ZArray> none;
  ZArray::createEmpty(none);
  ZString::stringWithUTF8String(key, "tags");
  content->setObjectForKey(none, key);
  ZSmartPtr<ZMutableDictionary> dictionary;
  ZMutableDictionary::dictionary(dictionary);
  ZString::stringWithUTF8String(key, HVClipboard::kUTF8Text);
  dictionary->setObjectForKey(content, key);
  ZSmartPtr<HVClipboard> c;
  HVClipboard::create(c);
  c->setFromDictionary(dictionary, false);
  EXPECT_EQ(write(c), u32(1) + flavor("public.utf8-plain-text", "hi",
                                      {{"com.apple.ostype", "utf8"},
                                       {"com.apple.nspboard-type", "NSStringPboardType"}}));
}

}  // namespace
