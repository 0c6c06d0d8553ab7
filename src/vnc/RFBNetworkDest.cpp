/*
 * Builds a client's outgoing RFB messages byte by byte and writes them to an output stream, in the
 * clear at first and as encrypted packets once enableEncryption() has supplied a cryptor. A
 * typical send method fills a zeroed buffer, takes the mutex and hands the bytes to writeBytes(),
 * which passes them straight on or cuts them into pieces for writePacket(). A message of several
 * parts keeps the mutex across its writes, so another thread's message cannot land in the middle.
 * The packet buffer, hash context, cryptor and sequence number are shared by the senders, so
 * writeBytes(), writePacket(), writeString(), and sendScrap() count on the caller holding the
 * mutex.
 */
#include "vnc/RFBNetworkDest.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/MDestStreamBuffer.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "foundation/services/ZAESCryptorECB.h"
#include "foundation/services/ZSHA.h"
#include "foundation/services/ZZLibHelper.h"
#include "vnc/RFBBytes.h"

Z_CLASS_NAME_DEF(RFBNetworkDest);

namespace {

constexpr const char* kTag = "RFBNetworkDest";
// Size of a SHA-1 digest, which ends the encrypted part of a packet.
constexpr size_t kDigestLength = 20;
// Length, plaintext length and digest around the plaintext, plus padding to
// whole blocks.
constexpr size_t kPacketBufferSize = 2 + (RFBNetworkDest::kMaxPacketPlain + 37) / 16 * 16;
// Limit in bytes, not characters, on the text of a ChangeSessionVisibility message.
constexpr size_t kMaxVisibilityText = 512;

// Indexed by message type, so an entry's position is its number: the null entries hold the places
// of types without a name here (15, 19 and 24 to 30) and keep later names such as
// Apple_ClipboardSend at 31. Removing one would shift the names after it.
const char* const kClientMessageNames[] = {
    "RFB_SetPixelFormat",
    "RFB_SetColourMapEntries",
    "RFB_SetEncodings",
    "RFB_FramebufferUpdateRequest",
    "RFB_KeyEvent",
    "RFB_PointerEvent",
    "RFB_ClientCutText",
    "Apple_NOP",
    "Apple_SetServerScaling",
    "Apple_AutoFramebufferUpdate",
    "Apple_SetMode",
    "Apple_ClipboardRequest",
    "Apple_ChangeSessionVisibility",
    "Apple_SetDisplay",
    "Apple_DragEvent",
    nullptr,
    "Apple_EncryptedEvent",
    "Apple_RedirectFramebufferUpdates",
    "Apple_SetEncryption",
    nullptr,
    "Apple_ChangeSessionVisibility2",
    "Apple_AutoPasteboard",
    "Apple_AssistCursor",
    "Apple_GestureEvent",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "Apple_ClipboardSend",
    "Apple_DropEvent",
    "Apple_ViewerInfo",
    "Apple_FileCopy",
};

// Counts bytes up to the first NUL, without the terminator. A null string, or one that yields no
// UTF-8 text, counts as empty, so callers that test the length first do not touch a null pointer.
size_t utf8Length(const ZString* text) {
  const char* s = text ? text->UTF8String() : nullptr;
  return s ? std::strlen(s) : 0;
}

}  // namespace

// Lays the format out in the 16 bytes RFB uses: four single bytes, three 16-bit maxima, three
// shifts, then padding. read() is its mirror, so a change of offset has to be made in both.
void RFBPixelFormat::write(uint8_t out[kSize]) const {
  out[0] = bitsPerPixel;
  out[1] = depth;
  out[2] = bigEndian;
  out[3] = trueColour;
  rfbPut16(out + 4, redMax);
  rfbPut16(out + 6, greenMax);
  rfbPut16(out + 8, blueMax);
  out[10] = redShift;
  out[11] = greenShift;
  out[12] = blueShift;
  // The padding is cleared because the caller's buffer may hold anything.
  out[13] = out[14] = out[15] = 0;
}

// Takes the fields from the offsets write() uses and skips the three padding bytes. Values are not
// checked here: a depth or shift that makes no sense comes back as it was received.
RFBPixelFormat RFBPixelFormat::read(const uint8_t in[kSize]) {
  RFBPixelFormat f;
  f.bitsPerPixel = in[0];
  f.depth = in[1];
  f.bigEndian = in[2];
  f.trueColour = in[3];
  f.redMax = rfbGet16(in + 4);
  f.greenMax = rfbGet16(in + 6);
  f.blueMax = rfbGet16(in + 8);
  f.redShift = in[10];
  f.greenShift = in[11];
  f.blueShift = in[12];
  return f;
}

// Both tests are needed: type 131 lies past the end of the table, while type 15 lies inside it but
// has a null entry. Either gives "Unknown", so the result can go to a log without a null check.
const char* rfbClientMessageName(uint32_t type) {
  if (type < sizeof kClientMessageNames / sizeof kClientMessageNames[0] &&
      kClientMessageNames[type])
    return kClientMessageNames[type];
  return "Unknown";
}

// Server types are numbered apart from client types: 3 is cut text here but an update request in
// the client table. The two lookups cannot stand in for each other.
const char* rfbServerMessageName(uint32_t type) {
  switch (type) {
    case 0:
      return "RFB_FramebufferUpdate";
    case 1:
      return "RFB_SetColourMapEntries";
    case 2:
      return "RFB_Bell";
    case 3:
      return "RFB_ServerCutText";
    case 20:
      return "Apple_ServerMiscStatus";
    case 30:
      return "Apple_ServerFileRequest";
    case 31:
      return "Apple_ServerClipboardResponse";
    case 32:
      return "Apple_ServerDragEvent";
    case 34:
      return "Apple_ServerFileCopy";
    default:
      return "Unknown";
  }
}

// The mutex is recursive, so a thread that already holds it can enter another locking method of
// this object without blocking itself.
RFBNetworkDest::RFBNetworkDest(ZOutputStream* output) : m_output(output) {
  initRecursiveMutex(&m_mutex);
}

RFBNetworkDest::~RFBNetworkDest() {
  // Plaintext is assembled in this buffer before it is encrypted in place, so it is wiped before
  // the memory is released. It exists only if enableEncryption() was called.
  if (m_packet) zeroMemory(m_packet.get(), kPacketBufferSize);
  pthread_mutex_destroy(&m_mutex);
}

// Switches the stream to packets from the next write on; bytes written earlier went out in the
// clear. The sequence number starts at 0 again, so the peer has to begin its count at the same
// point in the stream. The packet buffer is kept if the method is called again.
void RFBNetworkDest::enableEncryption(ZAESCryptorCBC* cryptor) {
  ZLockGuard guard(&m_mutex);
  ZSHA::createSHA1(m_sha);
  if (!m_packet) m_packet.reset(new uint8_t[kPacketBufferSize]);
  m_cryptor = cryptor;
  m_sequence = 0;
}

// With no output there is nothing to cancel, which counts as success, whereas a write without an
// output fails.
ZResult RFBNetworkDest::cancel() {
  ZLockGuard guard(&m_mutex);
  return m_output ? m_output->cancel() : ZResult(kZResultOK);
}

bool RFBNetworkDest::isSendBufferEmpty() {
  ZLockGuard guard(&m_mutex);
  auto* buffer = zCast<MDestStreamBuffer>(static_cast<ZObject*>(m_output.get()));
  // Only a MDestStreamBuffer can tell how much is waiting: it is empty when its free space equals
  // its capacity. Any other kind of output is reported as empty.
  return !buffer || buffer->freeBytes() == buffer->capacity();
}

// Locking entry for bytes that form a whole message by themselves. Messages sent in parts take the
// mutex once and call writeBytes() for each part instead.
ZResult RFBNetworkDest::write(const void* bytes, size_t length) {
  ZLockGuard guard(&m_mutex);
  return writeBytes(bytes, length);
}

// Expects the mutex to be held. The choice between clear and encrypted output is made here, so the
// message builders need not know about it. With a cryptor set, a length of 0 produces no packet at
// all.
ZResult RFBNetworkDest::writeBytes(const void* bytes, size_t length) {
  if (!m_output) return kZResultFail;
  if (!m_cryptor) return m_output->write(bytes, length);
  // Larger writes (an Apple file-transfer block is 65,540 bytes) go out as
  // several packets, each one a peer's reader takes.
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (length) {
    size_t n = std::min(length, kMaxPacketPlain);
    ZResult result = writePacket(p, n);
    // Stops at the first failure; pieces written before it have already gone to the output and are
    // not taken back.
    if (result.failed()) return result;
    p += n;
    length -= n;
  }
  return kZResultOK;
}

// Packet layout: a 16-bit length in the clear, then the encrypted part, which holds a 16-bit
// plaintext length, the plaintext, random padding and the digest. Expects the mutex held,
// enableEncryption() done and a length of at most kMaxPacketPlain, since the buffer is sized for
// that.
ZResult RFBNetworkDest::writePacket(const uint8_t* bytes, size_t length) {
  uint8_t* packet = m_packet.get();
  // Rounds length + 22 (2 for the inner length, 20 for the digest) up to whole 16-byte blocks. For
  // 10 bytes this gives 47 / 16 * 16 = 32 with no padding; for 11 bytes it gives 48, with 48 - 11
  // - 22 = 15 bytes of padding.
  const size_t a = (length + 37) / 16 * 16;
  rfbPut16(packet, static_cast<uint16_t>(a));
  rfbPut16(packet + 2, static_cast<uint16_t>(length));
  std::memcpy(packet + 4, bytes, length);
  // The padding fills the gap between plaintext and digest, 0 to 15 bytes. It is written before
  // hashing because the digest covers it.
  ZResult result = ZRandom::systemRandomBytes(packet + 4 + length, a - length - 22);
  if (result.failed()) return result;
  uint8_t sequence[4];
  rfbPut32(sequence, m_sequence);
  // The context is reused from packet to packet, so what the previous one left must be dropped
  // first. The sequence number is hashed but not sent: a packet lost, repeated or moved no longer
  // matches the count the receiver keeps.
  m_sha->reset();
  ignoreResult(m_sha->update(sequence, sizeof sequence),
               "hashing into memory cannot fail once the context exists");
  // Covers the inner length, plaintext and padding, which is the encrypted part without its last
  // 20 bytes. The clear length in front is left out.
  ignoreResult(m_sha->update(packet + 2, a - kDigestLength),
               "hashing into memory cannot fail once the context exists");
  result = m_sha->finishInto(packet + 2 + a - kDigestLength, kDigestLength);
  if (result.failed()) return result;
  // Advances once the digest that used the number is complete. A failure of the random source or
  // the hash returns earlier and leaves the number unused, while a failed encryption or write
  // still uses it up.
  ++m_sequence;
  // Encrypts in place from byte 2 on. The length at the front stays readable because the receiver
  // needs it to know how many bytes to collect before decrypting.
  result = m_cryptor->encrypt(packet + 2, a, nullptr);
  if (result.failed()) return result;
  // Length and encrypted part leave in a single write of a + 2 bytes, so 10 bytes of plaintext
  // cost 34 on the wire.
  return m_output->write(packet, a + 2);
}

// Writes a 32-bit byte count and then the UTF-8 bytes, without a terminator. A null or empty
// string is sent as the count 0 alone, so the receiver still finds a field in its place. Expects
// the mutex to be held.
ZResult RFBNetworkDest::writeString(const ZString* text) {
  uint8_t length[4];
  size_t n = utf8Length(text);
  if (n > UINT32_MAX) return kZResultInvalidArguments;
  rfbPut32(length, static_cast<uint32_t>(n));
  ZResult result = writeBytes(length, sizeof length);
  if (result.succeeded() && n) result = writeBytes(text->UTF8String(), n);
  return result;
}

// Handshake ------------------------------------------------------------------

ZResult RFBNetworkDest::sendProtocolVersionMessage(int32_t major, int32_t minor) {
  // The text is exactly 12 characters, as in "RFB 003.008\n" for 3 and 8, plus the terminator. The
  // remainder by 1000 keeps each number to three digits, which the fixed length sent below depends
  // on.
  char text[16];
  std::snprintf(text, sizeof text, "RFB %03d.%03d\n", major % 1000, minor % 1000);
  // Logging with the mutex held keeps the log lines in the order in which the messages reach the
  // output.
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "(INIT) sending ProtocolVersion message %s", text);
  return writeBytes(text, 12);
}

ZResult RFBNetworkDest::sendSecurityMessage(uint8_t type) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "(INIT) sending Security message with securityType %d.", type);
  return writeBytes(&type, 1);
}

ZResult RFBNetworkDest::sendClientInitMessage(uint8_t shared) {
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "(INIT) sending ClientInit message 0x%02x", shared);
  return writeBytes(&shared, 1);
}

ZResult RFBNetworkDest::sendAppleSessionSelectMessage(uint8_t command) {
  // The first two bytes give the size of what follows, 74 - 2 = 72. The zeroed array also ends the
  // text at offset 10, which is copied without its terminator, and fills the rest of its field.
  uint8_t m[74] = {};
  rfbPut16(m, 72);
  rfbPut16(m + 2, 1);
  m[8] = command;
  std::memcpy(m + 10, "Halvane", 7);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple session select message: %d.", command);
  return writeBytes(m, sizeof m);
}

// Standard messages ------------------------------------------------------------

ZResult RFBNetworkDest::sendSetPixelFormatMessage(const RFBPixelFormat& format) {
  // The message type is 0, so the zeroed array already holds the type and the three padding bytes;
  // the format follows at offset 4.
  uint8_t m[20] = {0};
  format.write(m + 4);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending SetPixelFormat message");
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendSetEncodingsMessage(const int32_t* encodings, size_t count) {
  // The count travels in 16 bits, so a longer list is refused rather than cut short. An empty list
  // is refused too and nothing is sent.
  if (!encodings || count == 0 || count > UINT16_MAX) return kZResultFail;
  std::vector<uint8_t> m(4 + 4 * count);
  m[0] = 2;
  rfbPut16(m.data() + 2, static_cast<uint16_t>(count));
  // Encodings are signed, and pseudo-encodings are negative; the cast keeps their bit pattern, so
  // -239 goes out as 0xFFFFFF11. Three encodings make a message of 4 + 4 * 3 = 16 bytes.
  for (size_t i = 0; i < count; ++i) rfbPut32(m.data() + 4 + 4 * i, static_cast<uint32_t>(encodings[i]));
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending SetEncodings message, count = %d.", static_cast<int>(count));
  return writeBytes(m.data(), m.size());
}

// Builds the message without the mutex, as the buffer is local, and leaves the locking to write().
// The key and pointer messages below do the same and are not logged.
ZResult RFBNetworkDest::sendFramebufferUpdateRequestMessage(uint16_t x, uint16_t y, uint16_t w,
                                                            uint16_t h, bool incremental) {
  uint8_t m[10] = {3, static_cast<uint8_t>(incremental ? 1 : 0)};
  rfbPut16(m + 2, x);
  rfbPut16(m + 4, y);
  rfbPut16(m + 6, w);
  rfbPut16(m + 8, h);
  return write(m, sizeof m);
}

ZResult RFBNetworkDest::sendKeyEventMessage(uint32_t key, bool down) {
  uint8_t m[8] = {4, static_cast<uint8_t>(down ? 1 : 0)};
  rfbPut32(m + 4, key);
  return write(m, sizeof m);
}

ZResult RFBNetworkDest::sendPointerEventMessage(uint8_t buttons, uint16_t x, uint16_t y) {
  uint8_t m[6] = {5, buttons};
  rfbPut16(m + 2, x);
  rfbPut16(m + 4, y);
  return write(m, sizeof m);
}

ZResult RFBNetworkDest::sendClientCutTextMessage(const void* text, size_t length) {
  // Checked before the header is written: once a count has been sent, the server would read that
  // many of the following bytes as text. Null text is accepted only with length 0.
  if (length > UINT32_MAX || (length && !text)) return kZResultInvalidArguments;
  uint8_t m[8] = {6};
  rfbPut32(m + 4, static_cast<uint32_t>(length));
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending ClientCutText message, len %d.", static_cast<int>(length));
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded()) result = writeBytes(text ? text : "", length);
  return result;
}

// Apple messages ---------------------------------------------------------------

ZResult RFBNetworkDest::sendAppleSetServerScalingMessage(double scale) {
  uint8_t m[10] = {8};
  rfbPutDouble(m + 2, scale);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple SetServerScaling message, scale = %f.", scale);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleAutoFramebufferUpdateMessage(int32_t mode, uint16_t x,
                                                              uint16_t y, uint16_t w,
                                                              uint16_t h) {
  uint8_t m[16] = {9, 0};
  rfbPut16(m + 2, 1);
  // The mode goes out one lower than it is passed in. Mode 1 becomes 0, and mode 0 wraps round to
  // 0xFFFFFFFF, which is well defined because the subtraction is unsigned.
  rfbPut32(m + 4, static_cast<uint32_t>(mode) - 1);
  rfbPut16(m + 8, x);
  rfbPut16(m + 10, y);
  rfbPut16(m + 12, w);
  rfbPut16(m + 14, h);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple AutoFramebufferUpdate message: %d rect %d:%d %d:%d.", mode,
       x, y, w, h);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleSetModeMessage(uint16_t mode) {
  uint8_t m[4] = {10};
  rfbPut16(m + 2, mode);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple SetMode message, mode %d.", mode);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleClipboardRequestMessage(bool onlyPromises, uint32_t requestId) {
  uint8_t m[8] = {11, static_cast<uint8_t>(onlyPromises ? 1 : 0)};
  rfbPut32(m + 4, requestId);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3,
       "sending Apple ClipboardRequest message, onlyPromises %d, requestId 0x%08X.",
       onlyPromises ? 1 : 0, requestId);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleChangeSessionVisibilityMessage(uint16_t action,
                                                                const ZString* text) {
  // The count is capped before it is written to the header, and the same n is used for the text
  // below, so the two agree. A null text gives a 6-byte message.
  size_t n = std::min(utf8Length(text), kMaxVisibilityText);
  uint8_t m[6] = {12};
  rfbPut16(m + 2, action);
  rfbPut16(m + 4, static_cast<uint16_t>(n));
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple ChangeSessionVisibility message, action %s.",
       action == 0 ? "hide" : "show");
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded() && n) result = writeBytes(text->UTF8String(), n);
  return result;
}

ZResult RFBNetworkDest::sendAppleSetDisplayMessage(uint32_t displayId, bool combineAllDisplays) {
  uint8_t m[8] = {13, static_cast<uint8_t>(combineAllDisplays ? 1 : 0)};
  rfbPut32(m + 4, displayId);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3,
       "sending Apple SetDisplay message, combineAllDisplaysFlag = %d, displayId = %8.8X.",
       combineAllDisplays ? 1 : 0, displayId);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleDragEventMessage(uint32_t sessionId) {
  uint8_t m[8] = {14};
  rfbPut32(m + 4, sessionId);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple DragEvent message with sessionID 0x%x.", sessionId);
  return writeBytes(m, sizeof m);
}

// The two header bytes stay in the clear and the 16 bytes after them, one AES block, are encrypted
// in place. The caller supplies this cryptor; it is separate from the one for packets, so on an
// encrypted stream the block is encrypted a second time as part of a packet.
ZResult RFBNetworkDest::sendAppleEncryptedKeyEventMessage(ZAESCryptorECB* cryptor, uint32_t key,
                                                          bool down, uint32_t time,
                                                          bool hasKeyboardType,
                                                          uint16_t keyboardType,
                                                          uint16_t keyCode) {
  if (!cryptor) return kZResultFail;
  uint8_t m[18] = {16, static_cast<uint8_t>(hasKeyboardType ? 1 : 0)};
  uint8_t* block = m + 2;
  block[0] = 0xFF;
  block[1] = down ? 1 : 0;
  rfbPut32(block + 2, key);
  rfbPut32(block + 6, time);
  // Without a keyboard type the last four bytes of the block stay zero, and the flag in the clear
  // header is 0.
  if (hasKeyboardType) {
    rfbPut16(block + 12, keyboardType);
    rfbPut16(block + 14, keyCode);
  }
  ZResult result = cryptor->encrypt(block, 16, nullptr);
  // Returns before anything is written, so a block that could not be encrypted does not leave in
  // the clear.
  if (result.failed()) return result;
  return write(m, sizeof m);
}

// Has the size and type of the key message but another block layout: 0xFF stands at byte 10
// instead of byte 0, the first six bytes stay zero, and the time keeps its place at byte 6.
ZResult RFBNetworkDest::sendAppleEncryptedPointerEventMessage(ZAESCryptorECB* cryptor,
                                                              uint8_t buttons, uint16_t x,
                                                              uint16_t y, uint32_t time) {
  if (!cryptor) return kZResultFail;
  uint8_t m[18] = {16, 0};
  uint8_t* block = m + 2;
  rfbPut32(block + 6, time);
  block[10] = 0xFF;
  block[11] = buttons;
  rfbPut16(block + 12, x);
  rfbPut16(block + 14, y);
  ZResult result = cryptor->encrypt(block, 16, nullptr);
  if (result.failed()) return result;
  return write(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleSetEncryptionMessage(uint16_t command, uint16_t level) {
  uint8_t m[12] = {18};
  rfbPut16(m + 2, command);
  rfbPut16(m + 4, level);
  // The message has two sizes: 8 bytes in general, and 12 for command 1, which adds two more
  // fields from offset 6. Only the part in use is written.
  size_t length = 8;
  if (command == 1) {
    rfbPut16(m + 6, 1);
    rfbPut32(m + 8, 1);
    length = 12;
  }
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple SetEncryption message, level = %d.", level);
  return writeBytes(m, length);
}

ZResult RFBNetworkDest::sendAppleChangeSessionVisibility2Message(uint16_t command) {
  uint8_t m[8] = {20};
  // Counts the bytes after the first four, 8 - 4 = 4, as the gesture and viewer messages do.
  rfbPut16(m + 2, 4);
  rfbPut16(m + 6, command);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple ChangeSessionVisibility2 message with command %d.",
       command);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleAutoPasteboardMessage(uint16_t command) {
  uint8_t m[8] = {21};
  rfbPut16(m + 2, command);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple AutoPasteboard message with command %d.", command);
  return writeBytes(m, sizeof m);
}

// Sends a 16-byte header, with the plain and the compressed length in its second half, followed by
// the data compressed as one zlib stream. A null or empty scrap sends the header alone with both
// lengths 0. Expects the mutex held, so compression runs under it and other senders wait
// meanwhile.
ZResult RFBNetworkDest::sendScrap(uint8_t type, const uint8_t header[8], const ZData* scrap,
                                  bool dropEvent) {
  const uint8_t* input = scrap ? scrap->bytes() : nullptr;
  const uint64_t length = scrap ? scrap->length() : 0;
  std::vector<uint8_t> compressed;
  bool failed = false;
  // Keeps the sizes below within 32 bits: at the limit the buffer needs about 2.15 billion bytes,
  // still under UINT32_MAX.
  if (length > UINT32_MAX / 2) {
    zLog(kTag, this, 2, "error: deflate() returns %d.", -1);
    failed = true;
  } else if (length) {
    // Leaves room for data that does not shrink, since the compressor gets a single call. For
    // 100000 bytes: 100000 / 16384 = 6, so 100000 + 6 * 32 + 10006 = 110198.
    compressed.resize(length + length / 16384 * 32 + 10006);
    ZSmartPtr<ZZLibHelper> zlib = new ZZLibHelper;
    const uint8_t* in = input;
    auto inLength = static_cast<uint32_t>(length);
    uint8_t* out = compressed.data();
    auto room = static_cast<uint32_t>(compressed.size());
    ZResult result = zlib->compressBufferPart(&in, &inLength, &out, &room, 2, kZZLibFramingZLib,
                                              -1);
    // Input left over means that the stream is incomplete, so it counts as a failure even when the
    // call reports success.
    if (result.failed() || inLength != 0) {
      zLog(kTag, this, 2, "error: deflate() returns %d.", static_cast<int>(result));
      failed = true;
      compressed.clear();
    } else {
      // The compressor has lowered room to the space still free; the difference is what it
      // produced.
      compressed.resize(compressed.size() - room);
    }
  }
  // A clipboard message that cannot be compressed is dropped before a byte is written. A drop
  // event still goes out, with a compressed length of 0 and no data, and the result then tells
  // only how the write went.
  if (failed && !dropEvent) return kZResultFail;

  uint8_t m[16];
  std::memcpy(m, header, 8);
  m[0] = type;
  rfbPut32(m + 8, static_cast<uint32_t>(length));
  rfbPut32(m + 12, static_cast<uint32_t>(compressed.size()));
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded() && !compressed.empty()) {
    result = writeBytes(compressed.data(), compressed.size());
    zLog(kTag, this, 3, "sent %d (%d uncompressed) bytes of pasteboard scrap data.",
         static_cast<int>(compressed.size()), static_cast<int>(length));
  }
  return result;
}

ZResult RFBNetworkDest::sendAppleClipboardSendMessage(const ZData* scrap, bool onlyPromises) {
  // Byte 2 carries the flag; bytes 4 to 7, where a drop event has its session id, stay zero.
  uint8_t header[8] = {31, 0, static_cast<uint8_t>(onlyPromises ? 1 : 0)};
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple ClipboardSend message, isOnlyPromises %d.",
       onlyPromises ? 1 : 0);
  return sendScrap(31, header, scrap, false);
}

ZResult RFBNetworkDest::sendAppleDropEventMessage(uint32_t sessionId, const ZData* scrap) {
  uint8_t header[8] = {32};
  rfbPut32(header + 4, sessionId);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple DropEvent message with sessionID 0x%x.", sessionId);
  return sendScrap(32, header, scrap, true);
}

ZResult RFBNetworkDest::sendAppleViewerInfoMessage(uint16_t value, const uint32_t first[4],
                                                   const uint32_t second[3],
                                                   const uint8_t* messageTypes,
                                                   size_t messageTypeCount) {
  uint8_t m[66] = {33};
  // The length leaves out the first four bytes: 66 - 4 = 62.
  rfbPut16(m + 2, 62);
  rfbPut16(m + 4, value);
  for (int i = 0; i < 4; ++i) rfbPut32(m + 6 + 4 * i, first[i]);
  for (int i = 0; i < 3; ++i) rfbPut32(m + 22 + 4 * i, second[i]);
  // The last 32 bytes are a map of 256 bits, one for each message type, highest bit first. Type 10
  // sets 0x80 >> 2 = 0x20 in byte 34 + 1 = 35. An 8-bit type reaches byte 65 at most, the last of
  // the array, and a type listed twice changes nothing.
  for (size_t i = 0; i < messageTypeCount; ++i) {
    uint8_t n = messageTypes[i];
    m[34 + n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
  }
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Apple ViewerInfo message.");
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendAppleFileCopyMessage(uint16_t version, uint16_t command,
                                                 uint32_t sessionId, const void* payload,
                                                 size_t length) {
  // The limit leaves space for the 8 bytes added to the length below, so the sum cannot wrap round
  // in 32 bits.
  if (length > UINT32_MAX - 8 || (length && !payload)) return kZResultInvalidArguments;
  uint8_t m[14] = {34};
  // Counts version, command, session id and payload, but not the type, its padding byte or the
  // length itself. A payload of 100 bytes gives 108, in a message of 114.
  rfbPut32(m + 2, static_cast<uint32_t>(length + 8));
  rfbPut16(m + 6, version);
  rfbPut16(m + 8, command);
  rfbPut32(m + 10, sessionId);
  ZLockGuard guard(&m_mutex);
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded() && length) result = writeBytes(payload, length);
  return result;
}

// Gestures -----------------------------------------------------------------------

ZResult RFBNetworkDest::sendGesture(const char* logText, uint16_t kind, const uint8_t* fields,
                                    size_t length) {
  // The length field holds 4 + length: the two 16-bit values after it plus the fields. Smart
  // magnify has 4 bytes of fields, so the field says 8 and the message is 12 bytes long.
  uint8_t m[64] = {23};
  rfbPut16(m + 2, static_cast<uint16_t>(4 + length));
  rfbPut16(m + 4, 1);
  rfbPut16(m + 6, kind);
  std::memcpy(m + 8, fields, length);
  ZLockGuard guard(&m_mutex);
  if (logText) zLog(kTag, this, 3, "%s", logText);
  return writeBytes(m, 8 + length);
}

namespace {
// Gesture fields end in the point; text for the log line.
std::string gestureLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 159 characters is cut, which can happen with %lf and a very large number. The result
// is a temporary that lives until the end of the calling statement, so its c_str() stays valid
// throughout sendGesture().
std::string gestureLog(const char* format, ...) {
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}
}  // namespace

// Start and end share one field layout and differ only in the kind passed to sendGesture(), 1 or
// 2.
ZResult RFBNetworkDest::sendAppleGestureStartMessage(uint32_t subtype, uint16_t x, uint16_t y) {
  uint8_t f[8];
  rfbPut32(f, subtype);
  rfbPut16(f + 4, x);
  rfbPut16(f + 6, y);
  return sendGesture(gestureLog("sending Apple Gesture Start message: subtype %d, x %d, y %d.",
                                static_cast<int>(subtype), x, y)
                         .c_str(),
                     1, f, sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureEndMessage(uint32_t subtype, uint16_t x, uint16_t y) {
  uint8_t f[8];
  rfbPut32(f, subtype);
  rfbPut16(f + 4, x);
  rfbPut16(f + 6, y);
  return sendGesture(gestureLog("sending Apple Gesture End message: subtype %d, x %d, y %d.",
                                static_cast<int>(subtype), x, y)
                         .c_str(),
                     2, f, sizeof f);
}

// The double takes the first 8 bytes, so the point moves to offset 8. Rotation uses the same
// layout with kind 5.
ZResult RFBNetworkDest::sendAppleGestureMagnifyMessage(double zoom, uint16_t x, uint16_t y) {
  uint8_t f[12];
  rfbPutDouble(f, zoom);
  rfbPut16(f + 8, x);
  rfbPut16(f + 10, y);
  return sendGesture(
      gestureLog("sending Apple Gesture Magnify message: zoom %lf, x %d, y %d.", zoom, x, y)
          .c_str(),
      3, f, sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureSmartMagnifyMessage(uint16_t x, uint16_t y) {
  uint8_t f[4];
  rfbPut16(f, x);
  rfbPut16(f + 2, y);
  return sendGesture(
      gestureLog("sending Apple Gesture SmartMagnify message: x %d, y %d.", x, y).c_str(), 4, f,
      sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureRotationMessage(double rotation, uint16_t x, uint16_t y) {
  uint8_t f[12];
  rfbPutDouble(f, rotation);
  rfbPut16(f + 8, x);
  rfbPut16(f + 10, y);
  return sendGesture(gestureLog("sending Apple Gesture Rotation message: rotation %lf, x %d, y %d.",
                                rotation, x, y)
                         .c_str(),
                     5, f, sizeof f);
}

ZResult RFBNetworkDest::sendAppleGesturePageSwipeMessage(const int32_t ints[2],
                                                         const float floats[6],
                                                         const int32_t tail[2], uint16_t x,
                                                         uint16_t y) {
  // Two integers at 0, six floats at 8, two integers at 32 and the point at 40 fill the 44 bytes
  // exactly. The array is not cleared beforehand, so a gap between the fields would send stray
  // memory.
  uint8_t f[44];
  rfbPut32(f, static_cast<uint32_t>(ints[0]));
  rfbPut32(f + 4, static_cast<uint32_t>(ints[1]));
  for (int i = 0; i < 6; ++i) rfbPutFloat(f + 8 + 4 * i, floats[i]);
  rfbPut32(f + 32, static_cast<uint32_t>(tail[0]));
  rfbPut32(f + 36, static_cast<uint32_t>(tail[1]));
  rfbPut16(f + 40, x);
  rfbPut16(f + 42, y);
  return sendGesture(
      gestureLog("sending Apple Gesture Page Swipe message: x %d, y %d.", x, y).c_str(), 6, f,
      sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureLookupMessage(uint16_t x, uint16_t y) {
  uint8_t f[4];
  rfbPut16(f, x);
  rfbPut16(f + 2, y);
  return sendGesture(gestureLog("sending Apple Gesture Lookup message: x %d, y %d.", x, y).c_str(),
                     7, f, sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureKind8Message(const float floats[4], const int32_t ints[2],
                                                     uint16_t x, uint16_t y) {
  // Filled without gaps: floats at 0, integers at 16 and the point at 24.
  uint8_t f[28];
  for (int i = 0; i < 4; ++i) rfbPutFloat(f + 4 * i, floats[i]);
  rfbPut32(f + 16, static_cast<uint32_t>(ints[0]));
  rfbPut32(f + 20, static_cast<uint32_t>(ints[1]));
  rfbPut16(f + 24, x);
  rfbPut16(f + 26, y);
  return sendGesture(nullptr, 8, f, sizeof f);
}

ZResult RFBNetworkDest::sendAppleGestureKind11Message(const uint16_t shorts[3],
                                                      const uint32_t words[8],
                                                      const int32_t ints[2], uint16_t x,
                                                      uint16_t y) {
  // Three shorts at 0, eight words at 6, two integers at 38 and the point at 46. The words start
  // at 6, so they are not aligned to four bytes and are stored through rfbPut32() rather than
  // copied as an array.
  uint8_t f[50];
  for (int i = 0; i < 3; ++i) rfbPut16(f + 2 * i, shorts[i]);
  for (int i = 0; i < 8; ++i) rfbPut32(f + 6 + 4 * i, words[i]);
  rfbPut32(f + 38, static_cast<uint32_t>(ints[0]));
  rfbPut32(f + 42, static_cast<uint32_t>(ints[1]));
  rfbPut16(f + 46, x);
  rfbPut16(f + 48, y);
  return sendGesture(nullptr, 11, f, sizeof f);
}

// Rich clipboard and UltraVNC ------------------------------------------------------

ZResult RFBNetworkDest::sendRichClipboardAvailableMessage(uint32_t sequence, const ZString* name,
                                                          const ZArray* types) {
  // Joins the type names with tabs into one string, before the mutex is taken. Entries that are
  // not strings are skipped, and a tab is added only once there is text before it, so "a" and "b"
  // give "a\tb". A null list gives an empty string.
  ZSmartPtr<ZMutableString> joined;
  ZMutableString::create(joined);
  for (uint64_t i = 0, n = types ? types->count() : 0; i < n; ++i) {
    auto* type = zCast<ZString>(types->objectAtIndexUnretained(i));
    if (!type) continue;
    if (joined->length()) joined->appendUTF8String("\t");
    joined->appendString(type);
  }
  uint8_t m[8] = {131};
  rfbPut32(m + 4, sequence);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending RichClipboardAvailable message.");
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded()) result = writeString(name);
  // The parts follow each other under one lock, and the first failure ends the message, so a later
  // part is not sent without the one before it.
  if (result.succeeded()) result = writeString(joined);
  return result;
}

ZResult RFBNetworkDest::sendRichClipboardRequestMessage(uint32_t sequence, const ZString* first,
                                                        const ZString* second) {
  uint8_t m[8] = {132};
  rfbPut32(m + 4, sequence);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending RichClipboardRequest message.");
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded()) result = writeString(first);
  if (result.succeeded()) result = writeString(second);
  return result;
}

ZResult RFBNetworkDest::sendRichClipboardDataMessage(uint32_t sequence, const ZString* first,
                                                     const ZString* second, const ZData* data) {
  const uint64_t length = data ? data->length() : 0;
  // Tested before anything is written, so data too long for the 32-bit count leaves the stream
  // untouched.
  if (length > UINT32_MAX) return kZResultInvalidArguments;
  uint8_t m[8] = {133};
  rfbPut32(m + 4, sequence);
  uint8_t dataLength[4];
  rfbPut32(dataLength, static_cast<uint32_t>(length));
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending RichClipboardData message.");
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded()) result = writeString(first);
  if (result.succeeded()) result = writeString(second);
  // The count is written even when there is no data, so that the receiver reads 0 instead of
  // taking the next message for it.
  if (result.succeeded()) result = writeBytes(dataLength, sizeof dataLength);
  if (result.succeeded() && length) result = writeBytes(data->bytes(), length);
  return result;
}

ZResult RFBNetworkDest::sendUltraSetScaleFactorMessage(uint8_t scale) {
  // Uses type 8, as Apple's SetServerScaling does, but with 4 bytes instead of 10 and the scale as
  // a single byte. Which of the two to send depends on the kind of server.
  uint8_t m[4] = {8, scale};
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Ultra SetScaleFactor message, scale = %d", scale);
  return writeBytes(m, sizeof m);
}

ZResult RFBNetworkDest::sendUltraExtendedClipboardMessage(uint32_t flags, const ZData* payload) {
  const uint64_t length = payload ? payload->length() : 0;
  if (length > static_cast<uint64_t>(INT32_MAX) - 4) return kZResultInvalidArguments;
  // A negative length in a cut-text message marks the extended clipboard form; its magnitude
  // counts the 4 flag bytes and the payload. A payload of 10 bytes gives -14, sent as 0xFFFFFFF2.
  // The limit above keeps the sum within INT32_MAX, so it can be negated.
  const int32_t wireLength = -static_cast<int32_t>(length + 4);
  uint8_t m[12] = {6};
  rfbPut32(m + 4, static_cast<uint32_t>(wireLength));
  rfbPut32(m + 8, flags);
  ZLockGuard guard(&m_mutex);
  zLog(kTag, this, 3, "sending Ultra extended clipboard ClientCutText message, caps %8.8x, length %d.",
       flags, wireLength);
  ZResult result = writeBytes(m, sizeof m);
  if (result.succeeded() && length) result = writeBytes(payload->bytes(), length);
  return result;
}
