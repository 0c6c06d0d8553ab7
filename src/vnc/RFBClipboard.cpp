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
constexpr const char* kTypeText = "public.utf8-plain-text";
constexpr const char* kTypeRTF = "public.rtf";
constexpr const char* kTypeHTML = "public.html";
constexpr const char* kTypeDIB = "com.microsoft.bmp";
constexpr const char* kRichTypes[] = {"public.utf8-plain-text", "public.png", "public.jpeg",
                                      "public.tiff", "public.rtf"};

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = s.find(from, start)) != std::string::npos; start = at + from.size())
    out.append(s, start, at - start).append(to);
  return out.append(s, start, std::string::npos);
}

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

}  // namespace

RFBClipboard::RFBClipboard(bool appleServer, bool richClipboard)
    : m_richClipboard(richClipboard), m_appleFlags{appleServer, appleServer, appleServer} {}

RFBClipboard::~RFBClipboard() = default;

void RFBClipboard::clear() {
  m_types.clear();
  m_promises.clear();
  m_text = nullptr;
  m_rtf = nullptr;
  m_html = nullptr;
  m_dib = nullptr;
}

void RFBClipboard::addType(const std::string& type, bool promise) {
  if (std::find(m_types.begin(), m_types.end(), type) == m_types.end()) m_types.push_back(type);
  auto at = std::find(m_promises.begin(), m_promises.end(), type);
  if (promise && at == m_promises.end()) m_promises.push_back(type);
  if (!promise && at != m_promises.end()) m_promises.erase(at);
}

bool RFBClipboard::isPromise(const std::string& type) const {
  return std::find(m_promises.begin(), m_promises.end(), type) != m_promises.end();
}

void RFBClipboard::setText(const ZString* text) {
  m_text = const_cast<ZString*>(text);
  addType(kTypeText, !text);
}
void RFBClipboard::setRTF(const ZString* rtf) {
  m_rtf = const_cast<ZString*>(rtf);
  addType(kTypeRTF, !rtf);
}
void RFBClipboard::setHTML(const ZData* html) {
  m_html = const_cast<ZData*>(html);
  addType(kTypeHTML, !html);
}
void RFBClipboard::setDIB(const ZData* dib) {
  m_dib = const_cast<ZData*>(dib);
  addType(kTypeDIB, !dib);
}

void RFBClipboard::setDataForSingleType(const char* type, const ZData* data) {
  clear();
  const std::string t = type ? type : "";
  ZSmartPtr<ZString> text;
  if (data && (t == kTypeText || t == kTypeRTF))
    ZString::stringWithData(text, data, kZStringEncodingUTF8);
  if (t == kTypeText) {
    setText(text);
  } else if (t == kTypeRTF) {
    setRTF(text);
  } else if (t == kTypeHTML) {
    setHTML(data);
  } else if (t == kTypeDIB) {
    setDIB(data);
  } else if (!t.empty()) {
    addType(t, true);
  }
}

ZResult RFBClipboard::addRichPromises(const std::vector<std::string>& types) {
  std::string list;
  for (const auto& t : types) list += (list.empty() ? "" : ", ") + t;
  zLog(kTag, this, 3, "rich types %s", list.c_str());
  bool stored = false;
  for (const auto& t : types) {
    if (std::find(std::begin(kRichTypes), std::end(kRichTypes), t) == std::end(kRichTypes))
      continue;
    addType(t, true);
    stored = true;
  }
  return stored ? kZResultOK : kZResultFail;
}

void RFBClipboard::setRichPasteboard(const std::string& name,
                                     const std::vector<std::string>& types) {
  m_richPasteboardName = name;
  m_richTypes = types;
}

void RFBClipboard::setUltraCaps(uint32_t flags, const uint32_t sizes[4]) {
  m_ultraFlags = flags;
  std::copy(sizes, sizes + 4, m_ultraSizes);
}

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
  if (allowed & kUltraText && m_text) {
    flags |= kUltraText;
    appendItem(items, windowsText(m_text));
  }
  if (allowed & kUltraRTF && m_rtf) {
    flags |= kUltraRTF;
    appendItem(items, windowsText(m_rtf));
  }
  if (allowed & kUltraHTML && m_html) {
    flags |= kUltraHTML;
    appendItem(items, std::string(reinterpret_cast<const char*>(m_html->bytes()), m_html->length()));
  }
  if (allowed & kUltraDIB && m_dib) {
    flags |= kUltraDIB;
    appendItem(items, std::string(reinterpret_cast<const char*>(m_dib->bytes()), m_dib->length()));
  }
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
  ZMutableData::dataWithBytes(payload, compressed.data(), compressed.size() - room);
  return kZResultOK;
}

ZResult RFBClipboard::readUltraProvide(uint32_t flags, RFBNetworkSource* source,
                                       uint32_t length) {
  if (!source) return kZResultFail;
  if (length > kMaxProvideLength) {
    zLog(kTag, this, 1, "Ultra clipboard payload of %u bytes refused.", length);
    return kZResultRFBInvalidData;
  }
  ZResult result = source->readIntoBuffer(length, true);
  if (result.failed()) return result;
  ZByteStorage plain;
  result = ZZLibHelper::decompressBytes(source->buffer(), length, kZZLibFramingZLib, plain,
                                        4 * (uint64_t{kMaxItemSize} + 4));
  if (result.failed()) {
    zLog(kTag, this, 1, "Ultra clipboard payload does not inflate (%d).",
         static_cast<int>(result));
    return kZResultRFBInvalidData;
  }
  size_t at = 0;
  const uint32_t formats[] = {kUltraText, kUltraRTF, kUltraHTML, kUltraDIB};
  for (uint32_t format : formats) {
    if (!(flags & format)) continue;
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
