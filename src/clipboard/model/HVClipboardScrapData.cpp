// Apple ScrapData: reading into and writing from the clipboard model.
// A block is groups of big-endian flavor records (type, reserved word, tag
// pairs, data); every count and length is checked against what remains
// before anything is read or allocated.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZImageCodec.h"

namespace {

// Passed to zLog by both directions of the conversion.
const char kTag[] = "HVClipboard";

// Smallest flavor record (four zero lengths/counts) and tag pair.
constexpr uint64_t kMinFlavorBytes = 16;
constexpr uint64_t kMinTagBytes = 8;
// Real pasteboards carry tens of types with a few tags each, and a file URL
// per file: the model's type look-ups are linear and each type keeps its
// tags, so a peer must not make it hold more types, and a block no more
// flavors, than these.
constexpr uint64_t kMaxFlavors = 16384;
// Compared with the model's own count of types, so it spans every group of a block. File URLs and
// drag images do not count, as they never enter m_types.
constexpr uint64_t kMaxTypes = 1024;
constexpr uint32_t kMaxTags = 64;

// A cursor over bytes it does not own, so the ZData behind them must outlive it. Each read checks
// remaining() before it moves m_pos, which keeps m_pos at or below m_length and the subtraction in
// remaining() from wrapping. A failed read may already have consumed a length prefix, so the
// caller has to give up on the block and not retry.
class ScrapReader {
 public:
  ScrapReader(const uint8_t* bytes, uint64_t length) : m_bytes(bytes), m_length(length) {}

  bool atEnd() const { return m_pos >= m_length; }
  uint64_t remaining() const { return m_length - m_pos; }

  bool readU32(uint32_t& out) {
    if (remaining() < 4) return false;
    const uint8_t* p = m_bytes + m_pos;
    // The bytes 00 00 01 02 give 258. The first three bytes are widened to uint32_t before the
    // shift; as plain int, a top byte of 0x80 or more would be shifted into the sign bit.
    out = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    m_pos += 4;
    return true;
  }
  // A length-prefixed run of bytes; a length of 0 gives an empty span.
  bool readBytes(const uint8_t*& bytes, uint32_t& length) {
    // By the time length is compared, readU32 has moved past the prefix, so remaining() counts
    // only the bytes after it. Comparing lengths avoids adding length to m_pos before it is known
    // to fit.
    if (!readU32(length) || length > remaining()) return false;
    bytes = m_bytes + m_pos;
    m_pos += length;
    return true;
  }
  // A length-prefixed UTF-8 string; null for length 0 or undecodable text.
  bool readString(ZSmartPtr<ZString>& out) {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!readBytes(bytes, length)) return false;
    // Clears whatever the caller's pointer held, so that length 0 cannot return an earlier string.
    // The result is still true, since the record itself is intact; false means only that the bytes
    // ran out.
    out = nullptr;
    if (length > 0) ZString::stringWithBytes(out, bytes, length, kZStringEncodingUTF8);
    return true;
  }

 private:
  const uint8_t* m_bytes;
  uint64_t m_length;
  uint64_t m_pos = 0;
};

void writeU32(std::string& out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  // The explicit count matters: most lengths contain zero bytes, and an append that took a C
  // string would stop at the first one.
  out.append(b, 4);
}

void writeString(std::string& out, const char* text, size_t length) {
  writeU32(out, static_cast<uint32_t>(length));
  out.append(text, length);
}

// Tags the writer makes up for a type without stored tags.
std::vector<std::pair<const char*, const char*>> madeUpTags(const ZString* type) {
  using Tags = std::vector<std::pair<const char*, const char*>>;
  // These values are four characters long, hence the trailing space in "BMP " and "RTF ".
  const char* ostype = "com.apple.ostype";
  const char* pboard = "com.apple.nspboard-type";
  const char* extension = "public.filename-extension";
  const char* mime = "public.mime-type";
  struct Entry {
    const char* type;
    Tags tags;
  };
  // Built on the first call and kept, while callers receive a copy of the tags. The order within
  // an entry is the order written to the block, and the tests compare it byte for byte.
  static const Entry entries[] = {
      {HVClipboard::kUTF8Text, {{ostype, "utf8"}, {pboard, "NSStringPboardType"}}},
      {HVClipboard::kUTF16Text, {{ostype, "utxt"}}},
      {HVClipboard::kJPEG, {{ostype, "JPEG"}, {extension, "jpeg"}, {mime, "image/jpeg"}}},
      {HVClipboard::kPNG,
       {{ostype, "PNGf"}, {pboard, "Apple PNG pasteboard type"}, {extension, "png"},
        {mime, "image/png"}}},
      {HVClipboard::kGIF, {{ostype, "GIFf"}, {extension, "gif"}, {mime, "image/gif"}}},
      {HVClipboard::kTIFF,
       {{ostype, "TIFF"}, {pboard, "NeXT TIFF v4.0 pasteboard type"}, {extension, "tif"},
        {mime, "image/tiff"}}},
      {HVClipboard::kBMP, {{ostype, "BMP "}, {extension, "bmp"}, {mime, "image/bmp"}}},
      {HVClipboard::kRTF,
       {{ostype, "RTF "}, {pboard, "NeXT Rich Text Format v1.0 pasteboard type"},
        {extension, "rtf"}, {mime, "text/rtf"}}},
      {HVClipboard::kFileURL, {{ostype, "furl"}}},
  };
  for (const Entry& e : entries)
    if (HVClipboard::isType(type, e.type)) return e.tags;
  // Types outside the table, such as public.html, go out with a tag count of 0.
  return {};
}

// Every byte of the text's UTF-8 form, zero bytes included: a name read
// with a zero byte in it must go out whole, or two names could merge.
std::string utf8Bytes(const ZString* s) {
  ZSmartPtr<ZData> data;
  // A null string leaves data null and yields an empty std::string, which is how a missing tag
  // class or tag reaches the block as length 0.
  if (s) s->dataUsingEncoding(data, kZStringEncodingUTF8);
  return data ? std::string(reinterpret_cast<const char*>(data->bytes()), size_t(data->length()))
              : std::string();
}

// readString gives null for an empty tag, yet the log line and the pair dictionary below need a
// string object.
ZSmartPtr<ZString> emptyIfNull(ZSmartPtr<ZString> s) {
  if (!s) ZString::stringWithUTF8String(s, "");
  return s;
}

}  // namespace

// Old content goes first, so a failure leaves the part of the new block read so far and nothing of
// the old. Each flavor then takes one of three ways: a file URL becomes a path in m_filePaths, a
// drag image fills the two drag image members, and the rest become types with content.
ZResult HVClipboard::setFromAppleScrapData(const ZData* data) {
  clear();
  if (data == nullptr || data->length() == 0) return kZResultOK;
  ScrapReader reader(data->bytes(), data->length());
  ZSmartPtr<ZString> keyTagClass, keyTagValue, keyTagsName;
  ZString::stringWithUTF8String(keyTagClass, "tagClass");
  ZString::stringWithUTF8String(keyTagValue, "tag");
  ZString::stringWithUTF8String(keyTagsName, "tags");
  const auto malformed = [&](const char* what, uint32_t index) {
    zLog(kTag, this, 1, "malformed ScrapData: %s of flavor %u runs past the end", what, index);
    return kZResultInsufficientData;
  };
  uint64_t flavorsRead = 0;
  // Every pass consumes at least the four count bytes, so the loop ends even for groups of 0
  // flavors. One to three bytes left after a group are taken as the start of another and fail.
  while (!reader.atEnd()) {
    uint32_t flavorCount = 0;
    if (!reader.readU32(flavorCount)) return malformed("flavor count", 0);
    zLog(kTag, this, 3, "filling with Apple ScrapData, flavorCount %d.", static_cast<int>(flavorCount));
    // Dividing avoids overflow and refuses an impossible count before the loop starts: with 40
    // bytes left, at most 2 flavors fit.
    if (flavorCount > reader.remaining() / kMinFlavorBytes) return malformed("flavor count", 0);
    // The sum runs over all groups and uses the declared counts, so a group that crosses the limit
    // is refused before its first flavor is read.
    flavorsRead += flavorCount;
    if (flavorsRead > kMaxFlavors) return malformed("flavor count above the limit", 0);
    for (uint32_t i = 0; i < flavorCount; ++i) {
      ZSmartPtr<ZString> type;
      if (!reader.readString(type)) return malformed("type", i);
      if (!type) {
        // Gives each nameless flavor a type of its own; under one shared name they would replace
        // each other. appleScrapData recognises the "dyn." prefix and writes an empty name again.
        makeDynamicType(type);
        zLog(kTag, this, 3, "flavor[%u] dynamic UTI: %s.", i, type->UTF8String());
      } else {
        zLog(kTag, this, 3, "flavor[%u] UTI: %s.", i, type->UTF8String());
      }
      uint32_t reserved = 0, tagCount = 0;
      // The reserved word is read only to step over it; the writer puts 0 there.
      if (!reader.readU32(reserved) || !reader.readU32(tagCount)) return malformed("tag count", i);
      if (tagCount > reader.remaining() / kMinTagBytes || tagCount > kMaxTags)
        return malformed("tags", i);
      // Stays null when there are no tags, so no "tags" entry is stored and appleScrapData falls
      // back to madeUpTags.
      ZSmartPtr<ZMutableArray> tags;
      for (uint32_t t = 0; t < tagCount; ++t) {
        ZSmartPtr<ZString> tagClass, tag;
        if (!reader.readString(tagClass) || !reader.readString(tag)) return malformed("tag", i);
        tagClass = emptyIfNull(tagClass);
        tag = emptyIfNull(tag);
        zLog(kTag, this, 3, "flavor[%u] tag: %s :: %s.", i, tagClass->UTF8String(), tag->UTF8String());
        if (!tags) ZMutableArray::create(tags);
        ZSmartPtr<ZDictionary> pair;
        // Each value comes before its key. appleScrapData looks the pair up under the same two
        // keys.
        ZDictionary::createWithTwoEntries(pair, tagClass, keyTagClass, tag, keyTagValue);
        tags->addObject(pair);
      }
      const uint8_t* bytes = nullptr;
      uint32_t length = 0;
      if (!reader.readBytes(bytes, length)) return malformed("data", i);
      ZSmartPtr<ZData> flavorData;
      // Without bytes flavorData stays null, which setDataForType stores as a promise.
      if (length > 0) ZData::dataWithBytes(flavorData, bytes, length);

      if (isType(type, kFileURL)) {
        // The whole record has been consumed by now, so skipping it leaves the reader at the next
        // flavor.
        if (!flavorData) continue;
        ZSmartPtr<ZString> text;
        ZString::stringWithData(text, flavorData, kZStringEncodingUTF8);
        ZSmartPtr<ZURL> url;
        if (text) ZURL::URLWithString(url, text);
        ZSmartPtr<ZString> path;
        if (url) url->path(path);
        if (!path || path->length() == 0) {
          zLog(kTag, this, 3, "flavor[%u] file URL that does not parse", i);
          continue;
        }
        m_filePaths->addObject(path);
        zLog(kTag, this, 3, "flavor[%u] adding file path: %s", i, path->UTF8String());
      } else if (isType(type, kDragImagePNG)) {
        if (!flavorData) continue;
        ZSmartPtr<ZBitmapGeneric> image;
        ZBitmapGeneric::create(image, kZBitmapFormatRGBA32);
        // Set before decoding, then cleared together with m_dragImageData on failure, so that
        // image and bytes belong together. A bad image therefore also drops a good one from
        // earlier in the block.
        m_dragImage = image.get();
        if (ZImageDecoder::decodeWithAny(flavorData, image) < 0) {
          zLog(kTag, this, 3, "dragImage decoding failed.");
          m_dragImage = nullptr;
          m_dragImageData = nullptr;
        } else {
          zLog(kTag, this, 3, "found dragImage %dx%d.", static_cast<int>(image->size().width),
               static_cast<int>(image->size().height));
          m_dragImageData = flavorData;
        }
      } else {
        ZSmartPtr<ZMutableDictionary> content;
        setDataForType(content, type, flavorData);
        // The tags go into the dictionary that setDataForType has just made, so this has to follow
        // that call.
        if (tags) content->setObjectForKey(tags, keyTagsName);
        if (m_types->count() > kMaxTypes) return malformed("types above the limit", i);
      }
    }
  }
  return kZResultOK;
}

// Writes from m_types alone; file paths and the drag image are left out. The count goes out first,
// so every pass of the loop must write exactly one complete record.
void HVClipboard::appleScrapData(ZSmartPtr<ZMutableData>& out) const {
  std::string block;
  const uint64_t count = m_types->count();
  writeU32(block, static_cast<uint32_t>(count));
  ZSmartPtr<ZString> keyTagClass, keyTagValue, dynPrefix;
  ZString::stringWithUTF8String(keyTagClass, "tagClass");
  ZString::stringWithUTF8String(keyTagValue, "tag");
  ZString::stringWithUTF8String(dynPrefix, "dyn.");
  for (uint64_t i = 0; i < count; ++i) {
    auto* type = zCast<ZString>(m_types->objectAtIndexUnretained(i));
    zLog(kTag, this, 2, "[%d] type %s.", static_cast<int>(i), type->UTF8String());
    // A dynamic name means nothing outside this model, so it is sent as length 0 and the reader
    // makes a new one.
    if (type->hasPrefix(dynPrefix)) {
      writeU32(block, 0);
    } else {
      const std::string name = utf8Bytes(type);
      writeString(block, name.data(), name.size());
    }
    writeU32(block, 0);
    ZSmartPtr<ZArray> tags;
    tagsForType(tags, type);
    if (tags && tags->count() > 0) {
      writeU32(block, static_cast<uint32_t>(tags->count()));
      for (uint64_t t = 0; t < tags->count(); ++t) {
        auto* pair = zCast<ZDictionary>(tags->objectAtIndexUnretained(t));
        ZSmartPtr<ZString> tagClass, tag;
        // The tag count is already written, so an entry that is no dictionary must still produce a
        // pair: both strings stay null and go out as two zero lengths.
        if (pair) {
          pair->stringForKey(tagClass, keyTagClass);
          pair->stringForKey(tag, keyTagValue);
        }
        const std::string c = utf8Bytes(tagClass);
        const std::string v = utf8Bytes(tag);
        writeString(block, c.data(), c.size());
        writeString(block, v.data(), v.size());
      }
    } else {
      const auto made = madeUpTags(type);
      writeU32(block, static_cast<uint32_t>(made.size()));
      for (const auto& [tagClass, tag] : made) {
        writeString(block, tagClass, strlen(tagClass));
        writeString(block, tag, strlen(tag));
      }
    }
    ZSmartPtr<ZData> data;
    dataForType(data, type);
    // A promise and empty data look the same in the block, and both are read back as promises.
    if (data && data->length() > 0) {
      writeU32(block, static_cast<uint32_t>(data->length()));
      block.append(reinterpret_cast<const char*>(data->bytes()), static_cast<size_t>(data->length()));
    } else {
      writeU32(block, 0);
    }
  }
  ZMutableData::dataWithBytes(out, block.data(), block.size());
}
