// Writes every client-to-server message of an RFB session: handshake
// replies, the standard messages, the Apple screen-sharing, rich clipboard
// and UltraVNC messages. Bytes go straight to the output stream, or, once
// Apple session encryption is on, as encrypted packets. No queue: a send
// writes at once and returns the write's result (the first failing write's,
// else the last one's).
//
// Threading: any thread. The recursive object mutex is held for a whole
// message, so the parts of a message and the packets' sequence numbers
// never interleave with another message; nothing is called out under it
// but the output stream and the cryptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <pthread.h>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class ZAESCryptorCBC;
class ZAESCryptorECB;
class ZArray;
class ZData;
class ZOutputStream;
class ZSHA;
class ZString;

// The 16-byte pixel format record of the handshake and SetPixelFormat.
struct RFBPixelFormat {
  uint8_t bitsPerPixel = 0;
  uint8_t depth = 0;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 0;
  uint16_t redMax = 0;
  uint16_t greenMax = 0;
  uint16_t blueMax = 0;
  uint8_t redShift = 0;
  uint8_t greenShift = 0;
  uint8_t blueShift = 0;

  static constexpr size_t kSize = 16;
  void write(uint8_t out[kSize]) const;
  static RFBPixelFormat read(const uint8_t in[kSize]);
};

// The name of a client message type, "Unknown" for numbers without one.
const char* rfbClientMessageName(uint32_t type);
// The same for a server message type.
const char* rfbServerMessageName(uint32_t type);

class RFBNetworkDest : public ZObject {
  Z_DECLARE_CLASS(RFBNetworkDest, ZObject)

 public:
  // Plaintext bytes per encrypted packet: the most a peer's reader takes.
  static constexpr size_t kMaxPacketPlain = 32768;

  explicit RFBNetworkDest(ZOutputStream* output);
  ~RFBNetworkDest() override;

  // The one write path; in the clear, or split into encrypted packets.
  ZResult write(const void* bytes, size_t length);
  // From here on every write is encrypted with the cryptor's encryption
  // direction; the sequence starts at 0. One-way.
  void enableEncryption(ZAESCryptorCBC* cryptor);
  ZResult cancel();
  // False while a buffered output stream still holds unsent bytes.
  bool isSendBufferEmpty();

  // Handshake.
  ZResult sendProtocolVersionMessage(int32_t major, int32_t minor);
  ZResult sendSecurityMessage(uint8_t type);
  ZResult sendClientInitMessage(uint8_t shared);
  ZResult sendAppleSessionSelectMessage(uint8_t command);

  // Standard messages.
  ZResult sendSetPixelFormatMessage(const RFBPixelFormat& format);
  // -1 for an empty list, nothing written.
  ZResult sendSetEncodingsMessage(const int32_t* encodings, size_t count);
  ZResult sendFramebufferUpdateRequestMessage(uint16_t x, uint16_t y, uint16_t w, uint16_t h,
                                              bool incremental);
  ZResult sendKeyEventMessage(uint32_t key, bool down);
  ZResult sendPointerEventMessage(uint8_t buttons, uint16_t x, uint16_t y);
  // kZResultInvalidArguments for text longer than a 32-bit length.
  ZResult sendClientCutTextMessage(const void* text, size_t length);

  // Apple messages.
  ZResult sendAppleSetServerScalingMessage(double scale);
  ZResult sendAppleAutoFramebufferUpdateMessage(int32_t mode, uint16_t x, uint16_t y, uint16_t w,
                                                uint16_t h);
  ZResult sendAppleSetModeMessage(uint16_t mode);
  ZResult sendAppleClipboardRequestMessage(bool onlyPromises, uint32_t requestId);
  // The text goes out as UTF-8, cut to 512 bytes.
  ZResult sendAppleChangeSessionVisibilityMessage(uint16_t action, const ZString* text);
  ZResult sendAppleSetDisplayMessage(uint32_t displayId, bool combineAllDisplays);
  ZResult sendAppleDragEventMessage(uint32_t sessionId);
  // The 16-byte blocks are encrypted with the logon's ECB cryptor.
  ZResult sendAppleEncryptedKeyEventMessage(ZAESCryptorECB* cryptor, uint32_t key, bool down,
                                            uint32_t time, bool hasKeyboardType,
                                            uint16_t keyboardType, uint16_t keyCode);
  ZResult sendAppleEncryptedPointerEventMessage(ZAESCryptorECB* cryptor, uint8_t buttons,
                                                uint16_t x, uint16_t y, uint32_t time);
  ZResult sendAppleSetEncryptionMessage(uint16_t command, uint16_t level);
  ZResult sendAppleChangeSessionVisibility2Message(uint16_t command);
  ZResult sendAppleAutoPasteboardMessage(uint16_t command);
  // The scrap goes out as one zlib stream; a compression failure sends
  // nothing and gives -1.
  ZResult sendAppleClipboardSendMessage(const ZData* scrap, bool onlyPromises);
  // A compression failure still sends the header, with no data.
  ZResult sendAppleDropEventMessage(uint32_t sessionId, const ZData* scrap);
  ZResult sendAppleViewerInfoMessage(uint16_t value, const uint32_t first[4],
                                     const uint32_t second[3], const uint8_t* messageTypes,
                                     size_t messageTypeCount);
  ZResult sendAppleFileCopyMessage(uint16_t version, uint16_t command, uint32_t sessionId,
                                   const void* payload, size_t length);

  // Apple gestures (type 23): each writes its kind's fields in order.
  ZResult sendAppleGestureStartMessage(uint32_t subtype, uint16_t x, uint16_t y);
  ZResult sendAppleGestureEndMessage(uint32_t subtype, uint16_t x, uint16_t y);
  ZResult sendAppleGestureMagnifyMessage(double zoom, uint16_t x, uint16_t y);
  ZResult sendAppleGestureSmartMagnifyMessage(uint16_t x, uint16_t y);
  ZResult sendAppleGestureRotationMessage(double rotation, uint16_t x, uint16_t y);
  ZResult sendAppleGesturePageSwipeMessage(const int32_t ints[2], const float floats[6],
                                           const int32_t tail[2], uint16_t x, uint16_t y);
  ZResult sendAppleGestureLookupMessage(uint16_t x, uint16_t y);
  ZResult sendAppleGestureKind8Message(const float floats[4], const int32_t ints[2], uint16_t x,
                                       uint16_t y);
  ZResult sendAppleGestureKind11Message(const uint16_t shorts[3], const uint32_t words[8],
                                        const int32_t ints[2], uint16_t x, uint16_t y);

  // Rich clipboard and UltraVNC messages. Absent strings go out as length 0.
  ZResult sendRichClipboardAvailableMessage(uint32_t sequence, const ZString* name,
                                            const ZArray* types);
  ZResult sendRichClipboardRequestMessage(uint32_t sequence, const ZString* first,
                                          const ZString* second);
  ZResult sendRichClipboardDataMessage(uint32_t sequence, const ZString* first,
                                       const ZString* second, const ZData* data);
  ZResult sendUltraSetScaleFactorMessage(uint8_t scale);
  ZResult sendUltraExtendedClipboardMessage(uint32_t flags, const ZData* payload);

 private:
  ZResult writeBytes(const void* bytes, size_t length);
  ZResult writePacket(const uint8_t* bytes, size_t length);
  ZResult writeString(const ZString* text);
  ZResult sendGesture(const char* logText, uint16_t kind, const uint8_t* fields, size_t length);
  ZResult sendScrap(uint8_t type, const uint8_t header[8], const ZData* scrap, bool dropEvent);

  pthread_mutex_t m_mutex;
  ZSmartPtr<ZOutputStream> m_output;
  ZSmartPtr<ZAESCryptorCBC> m_cryptor;
  ZSmartPtr<ZSHA> m_sha;
  std::unique_ptr<uint8_t[]> m_packet;
  uint32_t m_sequence = 0;
};
