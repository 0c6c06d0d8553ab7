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
//   aft-tx-status  as aft-tx, but sending is never allowed: the messages
//            (as for aft-rx) reach the sending session while it waits, then
//            it is aborted. Out: one byte per message, the error code and
//            the result name.
//   aft-ultra-caps    auto-sync byte in; the client's Ultra caps flags and
//                     payload out.
//   aft-ultra-write   the server's caps flags and four size limits, then
//                     text, RTF, HTML and DIB each as a present byte, a 32-bit
//                     length and the bytes; the provide flags and payload out.
//   aft-ultra-read    provide flags, then the compressed payload; the 32-bit
//                     result of reading it, then the four formats as above.
//   aft-rich-write    message type (131 to 133), 32-bit sequence, then the
//                     fields as present byte, 32-bit length and bytes: the
//                     name and a 16-bit count of types (16-bit length each)
//                     for 131; two strings for 132; two strings and the data
//                     for 133. Out: the bytes the writer sends.
//   aft-server-read   server messages in; per message read its reports
//                     (present byte, 32-bit length, bytes for each value, see
//                     EventRecorder) and after the last one the 32-bit result
//                     of the read that ended the input.
#include <cstdint>
#include <string>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZArray.h"
#include "vnc/MRFBClientDelegate.h"
#include "vnc/RFBAppleFileTransferSession.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBClipboard.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

#include "ToolBytes.h"
#include "ScriptReader.h"

ZResult aftConvert(const std::string& mode, const std::string& in, std::string& out);

namespace {

using CaptureOutput = crosscheck::RecordingOutput;

using Reader = crosscheck::ScriptReader;

using crosscheck::putBigEndian;

void putString(std::string& out, const ZString* value) {
  std::string text = value ? value->stdString() : std::string();
  putBigEndian(out, text.size(), 2);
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
  putBigEndian(out, session->errorCode(), 2);
  out += output->written();
  return kZResultOK;
}

ZResult transmitStatus(const std::string& in, std::string& out) {
  Reader reader(in);
  ZSmartPtr<ZString> localPath, serverFolder;
  uint64_t sessionId = 0, count = 0;
  if (!reader.string(localPath) || !reader.string(serverFolder) || !reader.number(4, sessionId) ||
      !reader.number(2, count))
    return kZResultInvalidArguments;
  ZSmartPtr<CaptureOutput> output = new CaptureOutput;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(output);
  ZSmartPtr<RFBAppleFileTransferSession> session =
      new RFBAppleFileTransferSession(static_cast<uint32_t>(sessionId), nullptr, writer);
  session->startTransmitter(localPath, serverFolder);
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
  session->abort();
  session->joinTransmitter();
  putBigEndian(out, session->errorCode(), 2);
  ZSmartPtr<ZString> name;
  session->resultName(name);
  putString(out, name);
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
  putBigEndian(out, session->errorCode(), 2);
  ZSmartPtr<ZString> name, reveal;
  session->resultName(name);
  session->revealPath(reveal);
  putString(out, name);
  putString(out, reveal);
  putBigEndian(out, session->totalSize(), 8);
  putBigEndian(out, session->bytesDone(), 8);
  out += output->written();
  return kZResultOK;
}

void putBytes(std::string& out, const void* bytes, size_t length, bool present) {
  out.push_back(present ? 1 : 0);
  putBigEndian(out, present ? length : 0, 4);
  if (present) out.append(static_cast<const char*>(bytes), length);
}

void putData(std::string& out, const ZData* data) {
  putBytes(out, data ? data->bytes() : nullptr, data ? data->length() : 0, data != nullptr);
}

ZResult ultraCaps(const std::string& in, std::string& out) {
  if (in.size() != 1) return kZResultInvalidArguments;
  RFBClipboard clipboard(false, false);
  ZSmartPtr<ZMutableData> payload;
  putBigEndian(out, clipboard.ultraCapsPayload(in[0] != 0, payload), 4);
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
  putBigEndian(out, flags, 4);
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
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)), 4);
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

bool readField(Reader& reader, ZSmartPtr<ZString>& text, ZSmartPtr<ZData>* data = nullptr) {
  uint64_t present = 0, length = 0;
  std::string bytes;
  if (!reader.number(1, present) || !reader.number(4, length) || !reader.bytes(length, bytes))
    return false;
  if (!present) return true;
  if (data) {
    ZData::dataWithBytes(*data, bytes.data(), bytes.size());
  } else {
    ZString::stringWithStdString(text, bytes);
  }
  return true;
}

ZResult richWrite(const std::string& in, std::string& out) {
  Reader reader(in);
  uint64_t type = 0, sequence = 0;
  if (!reader.number(1, type) || !reader.number(4, sequence)) return kZResultInvalidArguments;
  ZSmartPtr<CaptureOutput> output = new CaptureOutput;
  ZSmartPtr<RFBNetworkDest> writer = new RFBNetworkDest(output);
  ZSmartPtr<ZString> first, second;
  ZSmartPtr<ZData> data;
  const auto seq = static_cast<uint32_t>(sequence);
  ZResult r = kZResultInvalidArguments;
  if (type == 131) {
    uint64_t count = 0;
    if (!readField(reader, first) || !reader.number(2, count)) return kZResultInvalidArguments;
    ZSmartPtr<ZMutableArray> types;
    ZMutableArray::create(types);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t n = 0;
      std::string bytes;
      if (!reader.number(2, n) || !reader.bytes(n, bytes)) return kZResultInvalidArguments;
      ZSmartPtr<ZString> item;
      ZString::stringWithStdString(item, bytes);
      types->addObject(item);
    }
    r = writer->sendRichClipboardAvailableMessage(seq, first, types);
  } else if (type == 132 || type == 133) {
    if (!readField(reader, first) || !readField(reader, second)) return kZResultInvalidArguments;
    if (type == 132) {
      r = writer->sendRichClipboardRequestMessage(seq, first, second);
    } else {
      ZSmartPtr<ZString> unused;
      if (!readField(reader, unused, &data)) return kZResultInvalidArguments;
      r = writer->sendRichClipboardDataMessage(seq, first, second, data);
    }
  }
  if (r.failed()) return r;
  out += output->written();
  return kZResultOK;
}

// Every report of the reader as a tag byte and its values; the reports
// this tool does not expect record their tag alone.
class EventRecorder : public ZObject, public MRFBClientDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(EventRecorder, ZObject, MRFBClientDelegate)

 public:
  std::string events;

  void tag(char t) { events.push_back(t); }
  void text(const ZString* s) {
    std::string bytes = s ? s->stdString() : std::string();
    putBytes(events, bytes.data(), bytes.size(), s != nullptr);
  }
  void data(const ZData* d) { putData(events, d); }

  void rfbClientDidUpdateFramebuffer(RFBClient*, bool, int64_t, int64_t, int64_t,
                                     int64_t) override { tag('u'); }
  ZResult rfbClientDidResizeDesktop(RFBClient*, int64_t, int64_t, int64_t, int64_t) override {
    tag('z');
    return kZResultOK;
  }
  void rfbClientDidMoveCursor(RFBClient*, int64_t, int64_t) override { tag('m'); }
  void rfbClientDidChangeCursor(RFBClient*, ZBitmap*, int64_t, int64_t, bool) override {
    tag('c');
  }
  void rfbClientDidReceiveDisplayInfo(RFBClient*, int64_t, int64_t, const ZArray*, bool, int64_t,
                                      int64_t, int64_t) override { tag('d'); }
  void rfbClientDidReceiveUserInfo(RFBClient*, const ZString*, ZBitmap*) override { tag('i'); }
  void rfbClientWillReceiveClipboard(RFBClient*) override { tag('w'); }
  void rfbClientDidReceiveClipboard(RFBClient*, uint32_t, const ZData*) override { tag('k'); }
  void rfbClientDidReceiveDragData(RFBClient*, uint32_t, const ZData*) override { tag('g'); }
  void rfbClientDidReceiveCutText(RFBClient*, const ZString*) override { tag('t'); }
  void rfbClientDidReceiveUltraClipboard(RFBClient*, uint32_t, RFBNetworkSource*,
                                         uint32_t) override { tag('x'); }
  void rfbClientDidReceiveRichClipboardAvailable(RFBClient*, uint32_t sequence,
                                                 const ZString* name,
                                                 const std::vector<std::string>& types) override {
    tag('A');
    putBigEndian(events, sequence, 4);
    text(name);
    putBigEndian(events, types.size(), 4);
    for (const std::string& t : types) putBytes(events, t.data(), t.size(), true);
  }
  void rfbClientDidReceiveRichClipboardRequest(RFBClient*, uint32_t sequence,
                                               const ZString* first,
                                               const ZString* second) override {
    tag('R');
    putBigEndian(events, sequence, 4);
    text(first);
    text(second);
  }
  void rfbClientWillReceiveRichClipboardData(RFBClient*) override { tag('W'); }
  void rfbClientDidReceiveRichClipboardData(RFBClient*, const ZString* first,
                                            const ZString* second, const ZData* d) override {
    tag('D');
    text(first);
    text(second);
    data(d);
  }
  void rfbClientDidRingBell(RFBClient*) override { tag('b'); }
  void rfbClientDidCloseByLocalUser(RFBClient*) override { tag('l'); }
  void rfbClientDidReceiveTickle(RFBClient*) override { tag('T'); }
  void rfbClientDidChangeDisplaySleep(RFBClient*, bool) override { tag('s'); }
  void rfbClientPasteboardDidChange(RFBClient*) override { tag('p'); }
  void rfbClientPasteboardDataNeeded(RFBClient*) override { tag('n'); }
  void rfbClientDidChangeCursorVisibility(RFBClient*, bool) override { tag('v'); }
  void rfbClientDidChangeLockState(RFBClient*, bool) override { tag('L'); }
  void rfbClientDidReceiveFileRequest(RFBClient*, const ZString*) override { tag('r'); }
  void rfbClientDidReceiveFileCopyMessage(RFBClient*, uint32_t sessionId, uint16_t command,
                                          const ZData* payload) override {
    tag('F');
    putBigEndian(events, sessionId, 4);
    putBigEndian(events, command, 2);
    data(payload);
  }
};

Z_CLASS_NAME_DEF(EventRecorder);

ZResult serverRead(const std::string& in, std::string& out) {
  ZSmartPtr<ZDataInputStream> wire;
  ZDataInputStream::streamWithBytes(wire, in.data(), in.size());
  ZSmartPtr<CaptureOutput> sink = new CaptureOutput;
  ZSmartPtr<RFBClient> client = new RFBClient(nullptr);
  client->attachStreams(wire, sink);
  ZSmartPtr<EventRecorder> recorder = new EventRecorder;
  client->setDelegate(recorder);
  ZResult r = kZResultOK;
  // One more read than there are messages: it ends at the end of the input.
  for (size_t i = 0; i <= in.size() && r.succeeded(); ++i) {
    bool update = false, displayInfo = false;
    r = client->processServerMessage(update, displayInfo);
  }
  client->setDelegate(nullptr);
  out = recorder->events;
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)), 4);
  return kZResultOK;
}

}  // namespace

ZResult aftConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "aft-tx") return transmit(in, out);
  if (mode == "aft-rx") return receive(in, out);
  if (mode == "aft-tx-status") return transmitStatus(in, out);
  if (mode == "aft-ultra-caps") return ultraCaps(in, out);
  if (mode == "aft-ultra-write") return ultraWrite(in, out);
  if (mode == "aft-ultra-read") return ultraRead(in, out);
  if (mode == "aft-rich-write") return richWrite(in, out);
  if (mode == "aft-server-read") return serverRead(in, out);
  return kZResultInvalidArguments;
}
