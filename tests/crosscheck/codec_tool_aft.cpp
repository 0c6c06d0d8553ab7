// The Apple file-transfer modes of codec_tool: one session driven from a
// record, with every client message it writes captured. Strings are a
// 16-bit length and UTF-8 bytes; numbers are big-endian.
//
//   aft-tx   local path, server folder, 32-bit session id in. The session
//            sends the item with sending allowed from the start; out: the
//            16-bit error code, then the client bytes written.
//   aft-rx   local folder, server path, 32-bit session id, 16-bit message
//            count, then each message as a 16-bit command, a 32-bit length
//            and the payload. Out: one byte per message (0 handled, 1
//            failed), the 16-bit error code, the result name and the reveal
//            path (strings, empty when none), 64-bit total size and bytes
//            done, then the client bytes written.
//   aft-ultra-caps    auto-sync byte in; the client's Ultra caps flags and
//                     payload out.
//   aft-ultra-write   the server's caps flags and four size limits, then
//                     text, RTF, HTML and DIB each as a present byte, a 32-bit
//                     length and the bytes; the provide flags and payload out.
//   aft-ultra-read    provide flags, then the compressed payload; the 32-bit
//                     result of reading it, then the four formats as above.
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "vnc/RFBAppleFileTransferSession.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

ZResult aftConvert(const std::string& mode, const std::string& in, std::string& out);

namespace {

class CaptureOutput : public ZOutputStream {
 public:
  ZResult write(const void* bytes, uint64_t length) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.append(static_cast<const char*>(bytes), length);
    return kZResultOK;
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }

 private:
  std::mutex m_mutex;
  std::string m_bytes;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : m_in(in) {}
  bool number(int bytes, uint64_t& value) {
    if (m_in.size() - m_pos < static_cast<size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<uint8_t>(m_in[m_pos++]);
    return true;
  }
  bool bytes(size_t n, std::string& value) {
    if (m_in.size() - m_pos < n) return false;
    value = m_in.substr(m_pos, n);
    m_pos += n;
    return true;
  }
  bool string(ZSmartPtr<ZString>& value) {
    uint64_t n = 0;
    std::string text;
    if (!number(2, n) || !bytes(n, text)) return false;
    ZString::stringWithStdString(value, text);
    return true;
  }

 private:
  const std::string& m_in;
  size_t m_pos = 0;
};

void putNumber(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void putString(std::string& out, const ZString* value) {
  std::string text = value ? value->stdString() : std::string();
  putNumber(out, text.size(), 2);
  out += text;
}

ZResult transmit(const std::string& in, std::string& out) {
  Reader reader(in);
  ZSmartPtr<ZString> localPath, serverFolder;
  uint64_t sessionId = 0;
  if (!reader.string(localPath) || !reader.string(serverFolder) || !reader.number(4, sessionId))
    return kZResultInvalidArguments;
  ZSmartPtr<CaptureOutput> output = new CaptureOutput;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(output);
  ZSmartPtr<RFBAppleFileTransferSession> session =
      new RFBAppleFileTransferSession(static_cast<uint32_t>(sessionId), nullptr, writer);
  session->startTransmitter(localPath, serverFolder);
  session->allowSending();
  session->joinTransmitter();
  putNumber(out, session->errorCode(), 2);
  out += output->bytes();
  return kZResultOK;
}

ZResult receive(const std::string& in, std::string& out) {
  Reader reader(in);
  ZSmartPtr<ZString> localFolder, serverPath;
  uint64_t sessionId = 0, count = 0;
  if (!reader.string(localFolder) || !reader.string(serverPath) || !reader.number(4, sessionId) ||
      !reader.number(2, count))
    return kZResultInvalidArguments;
  ZSmartPtr<CaptureOutput> output = new CaptureOutput;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(output);
  ZSmartPtr<RFBAppleFileTransferSession> session =
      new RFBAppleFileTransferSession(static_cast<uint32_t>(sessionId), nullptr, writer);
  session->startReceiver(localFolder, serverPath);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t command = 0, length = 0;
    std::string payload;
    if (!reader.number(2, command) || !reader.number(4, length) || !reader.bytes(length, payload))
      return kZResultInvalidArguments;
    ZResult r = session->handleCommand(static_cast<uint16_t>(command),
                                       reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size());
    out.push_back(r.failed() ? 1 : 0);
  }
  putNumber(out, session->errorCode(), 2);
  ZSmartPtr<ZString> name, reveal;
  session->resultName(name);
  session->revealPath(reveal);
  putString(out, name);
  putString(out, reveal);
  putNumber(out, session->totalSize(), 8);
  putNumber(out, session->bytesDone(), 8);
  out += output->bytes();
  return kZResultOK;
}

void putBytes(std::string& out, const void* bytes, size_t length, bool present) {
  out.push_back(present ? 1 : 0);
  putNumber(out, present ? length : 0, 4);
  if (present) out.append(static_cast<const char*>(bytes), length);
}

void putData(std::string& out, const ZData* data) {
  putBytes(out, data ? data->bytes() : nullptr, data ? data->length() : 0, data != nullptr);
}

ZResult ultraCaps(const std::string& in, std::string& out) {
  if (in.size() != 1) return kZResultInvalidArguments;
  RFBClipboard clipboard(false, false);
  ZSmartPtr<ZMutableData> payload;
  putNumber(out, clipboard.ultraCapsPayload(in[0] != 0, payload), 4);
  out.append(reinterpret_cast<const char*>(payload->bytes()), payload->length());
  return kZResultOK;
}

ZResult ultraWrite(const std::string& in, std::string& out) {
  Reader reader(in);
  uint64_t caps = 0, size = 0;
  uint32_t sizes[4] = {};
  if (!reader.number(4, caps)) return kZResultInvalidArguments;
  for (uint32_t& limit : sizes) {
    if (!reader.number(4, size)) return kZResultInvalidArguments;
    limit = static_cast<uint32_t>(size);
  }
  RFBClipboard clipboard(false, false);
  clipboard.setUltraCaps(static_cast<uint32_t>(caps), sizes);
  for (int format = 0; format < 4; ++format) {
    uint64_t present = 0, length = 0;
    std::string bytes;
    if (!reader.number(1, present) || !reader.number(4, length) || !reader.bytes(length, bytes))
      return kZResultInvalidArguments;
    if (!present) continue;
    ZSmartPtr<ZString> text;
    ZSmartPtr<ZData> data;
    if (format < 2) {
      ZString::stringWithStdString(text, bytes);
    } else {
      ZData::dataWithBytes(data, bytes.data(), bytes.size());
    }
    if (format == 0) clipboard.setText(text);
    if (format == 1) clipboard.setRTF(text);
    if (format == 2) clipboard.setHTML(data);
    if (format == 3) clipboard.setDIB(data);
  }
  uint32_t flags = 0;
  ZSmartPtr<ZMutableData> payload;
  ZResult r = clipboard.writeUltraProvide(flags, payload);
  if (r.failed()) return r;
  putNumber(out, flags, 4);
  out.append(reinterpret_cast<const char*>(payload->bytes()), payload->length());
  return kZResultOK;
}

ZResult ultraRead(const std::string& in, std::string& out) {
  if (in.size() < 4) return kZResultInvalidArguments;
  Reader reader(in);
  uint64_t flags = 0;
  reader.number(4, flags);
  ZSmartPtr<ZDataInputStream> wire;
  ZDataInputStream::streamWithBytes(wire, in.data() + 4, in.size() - 4);
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  RFBClipboard clipboard(false, false);
  ZResult r = clipboard.readUltraProvide(static_cast<uint32_t>(flags), source,
                                         static_cast<uint32_t>(in.size() - 4));
  putNumber(out, static_cast<uint32_t>(static_cast<int32_t>(r)), 4);
  // The stored bytes themselves: a zero inside a text would hide the rest.
  ZSmartPtr<ZData> text, rtf, html, dib;
  clipboard.dataForType(text, HVClipboard::kUTF8Text);
  clipboard.dataForType(rtf, HVClipboard::kRTF);
  clipboard.htmlData(html);
  clipboard.dibData(dib);
  putData(out, text);
  putData(out, rtf);
  putData(out, html);
  putData(out, dib);
  return kZResultOK;
}

}  // namespace

ZResult aftConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "aft-tx") return transmit(in, out);
  if (mode == "aft-rx") return receive(in, out);
  if (mode == "aft-ultra-caps") return ultraCaps(in, out);
  if (mode == "aft-ultra-write") return ultraWrite(in, out);
  if (mode == "aft-ultra-read") return ultraRead(in, out);
  return kZResultInvalidArguments;
}
