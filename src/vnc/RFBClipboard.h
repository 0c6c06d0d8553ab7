// The clipboard contents of a VNC session and its UltraVNC extended
// clipboard payloads: caps, and provide payloads (one zlib stream of the
// text, RTF, HTML and DIB items the flags name, each a 32-bit size and its
// bytes ending in a zero byte). It also keeps the last rich clipboard offer
// and the server's Ultra capabilities.
//
// The contents live in the shared clipboard model it derives from.
//
// Threading: one thread at a time; a clipboard belongs to one session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZResult.h"

class ZData;
class ZMutableData;
class ZString;
class RFBNetworkSource;

class RFBClipboard : public HVClipboard {
  Z_DECLARE_CLASS(RFBClipboard, HVClipboard)

 public:
  enum : uint32_t {
    kUltraText = 0x1,
    kUltraRTF = 0x2,
    kUltraHTML = 0x4,
    kUltraDIB = 0x8,
    kUltraCaps = 0x1000000,
    kUltraRequest = 0x2000000,
    kUltraNotify = 0x8000000,
    kUltraProvide = 0x10000000,
  };
  // What the client accepts per item, and announces when auto-sync is on.
  static constexpr uint32_t kMaxItemSize = 1 << 20;
  // Compressed bytes of a provide payload read at most: four full items.
  static constexpr uint32_t kMaxProvideLength = 4 * kMaxItemSize + 64;
  // Largest clipboard taken from a server as a whole (an Apple scrap or a
  // rich data message, inflated): several formats, pictures among them.
  static constexpr uint32_t kMaxClipboardSize = 16 * kMaxItemSize;

  RFBClipboard(bool appleServer, bool richClipboard);
  ~RFBClipboard() override;

  // Clears, then stores data under type (none makes a promise).
  void setDataForSingleType(const char* type, const ZData* data);
  // Stores each of the accepted rich types as a promise: 0 when one was
  // stored, kZResultFail otherwise.
  ZResult addRichPromises(const std::vector<std::string>& types);
  void setRichPasteboard(const std::string& name, const std::vector<std::string>& types);
  const std::string& richPasteboardName() const { return m_richPasteboardName; }
  const std::vector<std::string>& richTypes() const { return m_richTypes; }
  void setUltraCaps(uint32_t flags, const uint32_t sizes[4]);
  uint32_t ultraFlags() const { return m_ultraFlags; }

  // Reads length compressed bytes from the source and fills the clipboard
  // from the items the flags name. kZResultRFBInvalidData for a length or
  // an item beyond the caps, or items that are cut short.
  ZResult readUltraProvide(uint32_t flags, RFBNetworkSource* source, uint32_t length);
  // The provide payload of what the server's caps allow; flags out.
  ZResult writeUltraProvide(uint32_t& flags, ZSmartPtr<ZMutableData>& payload);
  // The client's caps payload; answers its flags.
  uint32_t ultraCapsPayload(bool autoSync, ZSmartPtr<ZMutableData>& payload);

  // Made for a rich clipboard server; for an Apple server.
  bool isRichClipboard() const { return m_richClipboard; }
  bool isForAppleServer() const { return m_appleFlags[0]; }
  // The type is listed without data.
  bool isPromiseForType(const char* type) const;

 private:
  bool m_richClipboard;
  bool m_appleFlags[3];
  std::string m_richPasteboardName;
  std::vector<std::string> m_richTypes;
  uint32_t m_ultraFlags = 0;
  uint32_t m_ultraSizes[4] = {};
};
