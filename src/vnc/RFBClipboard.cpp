/*
 * Converts the clipboard's text, RTF, HTML and DIB entries to and from the compressed provide
 * payload of the Ultra clipboard extension, and records promises, which are types listed without
 * data. In both directions the payload is a zlib stream of items in that fixed order, each a
 * 32-bit size followed by its bytes, and the message flags tell which items are present. Writing
 * depends on setUltraCaps having stored the server's flags and size limits: until then no format
 * is allowed and the payload holds no items.
 */
#include "vnc/RFBClipboard.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "foundation/ZString.h"
#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBBytes.h"
#include "vnc/RFBNetworkSource.h"

Z_CLASS_NAME_DEF(RFBClipboard);

namespace {

constexpr const char* kTag = "RFBClipboard";
constexpr const char* kRichTypes[] = {"public.utf8-plain-text", "public.png", "public.jpeg",
                                      "public.tiff", "public.rtf"};

// The search goes on behind each match and never looks at inserted text, so turning "\n" into
// "\r\n" comes to an end. from must not be empty, or the search would stay in one place.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size())
    out.append(s, start, at - start).append(to);
  return out.append(s, start, std::string::npos);
}

// The size counts the closing zero: "ab" becomes 00 00 00 03 61 62 00.
void appendItem(std::string& out, const std::string& bytes) {
  uint8_t size[4];
  rfbPut32(size, static_cast<uint32_t>(bytes.size() + 1));
  out.append(reinterpret_cast<char*>(size), 4).append(bytes).push_back('\0');
}

// The text with its line ends turned to CR LF, as UTF-8.
std::string windowsText(const ZString* text) {
  const char* s = text ? text->UTF8String() : nullptr;
  return replaceAll(s ? s : "", "\n", "\r\n");
}

std::string dataBytes(const ZData* data) {
  return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

// Inflates a provide payload: a finished zlib stream, or one that is only
// flushed (TigerVNC ends its payloads with a sync flush). The output is
// capped at four full items.
ZResult inflateProvide(const uint8_t* input, size_t length, std::string& out) {
  // Four items, each with its 4-byte size. The limit is tested before a chunk is added, so a small
  // input that expands enormously cannot use more memory than this.
  constexpr size_t kCap = 4 * (size_t{RFBClipboard::kMaxItemSize} + 4);
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return kZResultZLibError;
  z.next_in = const_cast<Bytef*>(input);
  z.avail_in = static_cast<uInt>(length);
  uint8_t chunk[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_SYNC_FLUSH);
    const size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > kCap) {
      inflateEnd(&z);
      return kZResultOverflow;
    }
    out.append(reinterpret_cast<const char*>(chunk), produced);
    // All input taken and nothing more to come out: a flushed stream.
    if (status == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
  }
  // Z_BUF_ERROR counts as complete when a flushed stream fills the last chunk exactly. With 16384
  // bytes of output the first call leaves no room, so the loop runs once more and finds nothing
  // left to do. A stream cut short looks the same, and is left to the item checks in
  // readUltraProvide.
  const bool complete = status == Z_STREAM_END || (status == Z_OK && z.avail_in == 0) ||
                        (status == Z_BUF_ERROR && z.avail_in == 0);
  inflateEnd(&z);
  return complete ? kZResultOK : kZResultZLibError;
}

}  // namespace

RFBClipboard::RFBClipboard(bool appleServer, bool richClipboard)
    : m_richClipboard(richClipboard), m_appleFlags{appleServer, appleServer, appleServer} {}

RFBClipboard::~RFBClipboard() = default;

// A promise is a type the clipboard lists but has no data for yet.
bool RFBClipboard::isPromiseForType(const char* type) const {
  if (!hasType(type)) return false;
  ZSmartPtr<ZData> data;
  dataForType(data, type);
  return !data;
}

// Clears first, so a null or empty type leaves the clipboard empty.
void RFBClipboard::setDataForSingleType(const char* type, const ZData* data) {
  clear();
  if (type && *type)
    ignoreResult(setDataForType(type, data), "the clipboard only refuses a null type");
}

// Stores null data for each type found in kRichTypes and passes over the others. It fails only if
// none was known, and leaves entries already on the clipboard in place.
ZResult RFBClipboard::addRichPromises(const std::vector<std::string>& types) {
  std::string list;
  for (const auto& t : types) list += (list.empty() ? "" : ", ") + t;
  zLog(kTag, this, 3, "rich types %s", list.c_str());
  bool stored = false;
  for (const auto& t : types) {
    if (std::find(std::begin(kRichTypes), std::end(kRichTypes), t) == std::end(kRichTypes))
      continue;
    ignoreResult(setDataForType(t.c_str(), nullptr), "the clipboard only refuses a null type");
    stored = true;
  }
  return stored ? kZResultOK : kZResultFail;
}

void RFBClipboard::setRichPasteboard(const std::string& name,
                                     const std::vector<std::string>& types) {
  m_richPasteboardName = name;
  m_richTypes = types;
}

// The sizes are indexed 0 to 3 for text, RTF, HTML and DIB, the order writeUltraProvide uses.
void RFBClipboard::setUltraCaps(uint32_t flags, const uint32_t sizes[4]) {
  m_ultraFlags = flags;
  std::copy(sizes, sizes + 4, m_ultraSizes);
}

// The payload has one 32-bit limit for each format named in the returned flags, text and then RTF.
// The two have to change together.
uint32_t RFBClipboard::ultraCapsPayload(bool autoSync, ZSmartPtr<ZMutableData>& payload) {
  uint8_t limits[8];
  const uint32_t limit = autoSync ? kMaxItemSize : 0;
  rfbPut32(limits, limit);
  rfbPut32(limits + 4, limit);
  ZMutableData::dataWithBytes(payload, limits, sizeof limits);
  return kUltraCaps | kUltraRequest | kUltraNotify | kUltraProvide | kUltraText | kUltraRTF;
}

ZResult RFBClipboard::writeUltraProvide(uint32_t& flags, ZSmartPtr<ZMutableData>& payload) {
  flags = kUltraProvide;
  const uint32_t allowed = m_ultraFlags & kUltraCaps ? m_ultraFlags : 0;
  std::string items;
  ZSmartPtr<ZString> text, rtf;
  ZSmartPtr<ZData> html, dib;
  if (allowed & kUltraText) this->text(text);
  if (allowed & kUltraRTF) rtfText(rtf);
  if (allowed & kUltraHTML) htmlData(html);
  if (allowed & kUltraDIB) dibData(dib);
  // Each item within the size the server announced for its format (0: no
  // limit); a text with no UTF-8 form is left out rather than sent empty,
  // which would clear the server's clipboard.
  const auto add = [&](uint32_t flag, int format, const std::string& bytes) {
    // The limit covers the closing zero as well: with a limit of 10, a text of 9 bytes still goes.
    const uint32_t limit = m_ultraSizes[format];
    if (limit > 0 && bytes.size() + 1 > limit) {
      zLog(kTag, this, 3, "Ultra: clipboard item of %zu bytes above the server's %u, left out",
           bytes.size() + 1, limit);
      return;
    }
    // Set only when the item is really added, since the receiver finds the items by these flags.
    flags |= flag;
    appendItem(items, bytes);
  };
  if (text && text->UTF8String()) add(kUltraText, 0, windowsText(text));
  if (rtf && rtf->UTF8String()) add(kUltraRTF, 1, windowsText(rtf));
  if (html) add(kUltraHTML, 2, dataBytes(html));
  if (dib) add(kUltraDIB, 3, dataBytes(dib));
  // Keeps the item bytes, and the somewhat larger compressed size, within the 32-bit counts used
  // below.
  if (items.size() > UINT32_MAX / 2) return kZResultInvalidArguments;
  std::vector<uint8_t> compressed(compressBound(static_cast<uLong>(items.size())) + 16);
  ZSmartPtr<ZZLibHelper> zlib = new ZZLibHelper;
  const auto* in = reinterpret_cast<const uint8_t*>(items.data());
  auto inLength = static_cast<uint32_t>(items.size());
  uint8_t* out = compressed.data();
  auto room = static_cast<uint32_t>(compressed.size());
  ZResult result = zlib->compressBufferPart(&in, &inLength, &out, &room, Z_FINISH,
                                            kZZLibFramingZLib, Z_DEFAULT_COMPRESSION);
  // A finished stream reports its end.
  if (result.failed() && result != kZResultEOF) return result;
  // The call has lowered room to the space left over, so the difference is the length of the
  // stream.
  ZMutableData::dataWithBytes(payload, compressed.data(), compressed.size() - room);
  return kZResultOK;
}

ZResult RFBClipboard::readUltraProvide(uint32_t flags, RFBNetworkSource* source,
                                       uint32_t length) {
  if (!source) return kZResultFail;
  // Checked before the payload is read, so a huge announced length does not make the source buffer
  // it.
  if (length > kMaxProvideLength) {
    zLog(kTag, this, 1, "Ultra clipboard payload of %u bytes refused.", length);
    return kZResultRFBInvalidData;
  }
  ZResult result = source->readIntoBuffer(length, true);
  if (result.failed()) return result;
  std::string inflatedBytes;
  result = inflateProvide(source->buffer(), length, inflatedBytes);
  if (result.failed()) {
    zLog(kTag, this, 1, "Ultra clipboard payload does not inflate (%d).",
         static_cast<int>(result));
    return kZResultRFBInvalidData;
  }
  struct {
    const uint8_t* bytes;
    size_t length;
  } plain{reinterpret_cast<const uint8_t*>(inflatedBytes.data()), inflatedBytes.size()};
  size_t at = 0;
  const uint32_t formats[] = {kUltraText, kUltraRTF, kUltraHTML, kUltraDIB};
  for (uint32_t format : formats) {
    if (!(flags & format)) continue;
    // at never passes plain.length, so this subtraction cannot wrap. The size is compared with
    // what remains for the same reason: at + size is never formed from an unchecked size.
    if (plain.length - at < 4) return kZResultRFBInvalidData;
    const uint32_t size = rfbGet32(plain.bytes + at);
    at += 4;
    if (size > kMaxItemSize || size > plain.length - at) {
      zLog(kTag, this, 1, "Ultra clipboard item of %u bytes refused.", size);
      return kZResultRFBInvalidData;
    }
    const auto* item = reinterpret_cast<const char*>(plain.bytes + at);
    at += size;
    if (format == kUltraText || format == kUltraRTF) {
      // The terminating zero goes; an empty item has none to drop.
      std::string text = replaceAll(std::string(item, size ? size - 1 : 0), "\r\n", "\n");
      ZSmartPtr<ZString> decoded;
      ZString::stringWithBytes(decoded, text.data(), text.size(), kZStringEncodingUTF8);
      // Text that is not valid UTF-8 is passed over. at already stands behind it, so the items
      // that follow are still read.
      if (!decoded) continue;
      if (format == kUltraText) {
        setText(decoded);
      } else {
        setRTF(decoded);
      }
    } else {
      ZSmartPtr<ZData> data;
      ZData::dataWithBytes(data, item, size);
      if (format == kUltraHTML) {
        setHTML(data);
      } else {
        setDIB(data);
      }
    }
  }
  return kZResultOK;
}
