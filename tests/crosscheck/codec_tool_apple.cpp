// The Apple screen-sharing modes of codec_tool: the logins, session
// encryption, the Apple zlib rectangles and ScrapData. Every record answers
// a 32-bit big-endian result code first, so refusals are compared as well.
//
//   apple-login       kind (1: 30 = Diffie-Hellman, 31 = ask, 113 = MS-Logon
//                     II), piece size (1: 0 all at once), user and password
//                     (16-bit length each), then the server's bytes; answers
//                     what the client wrote
//   apple-stream-read key (16), iv (16), 32-bit most bytes per inner read,
//                     8-bit "would block" period (0: never), 32-bit read
//                     length, 8-bit duplex flag, then the wire; answers the
//                     plaintext of the full reads of that length that
//                     succeeded before one failed (32-bit length first) and,
//                     with duplex, the KeyEvents 0, 1, ... that a writer
//                     sharing the cryptor sent before each read
//   apple-stream-write key (16), iv (16), then pieces (32-bit length and
//                     bytes) each sent as ClientCutText; answers the wire
//   apple-zlib        bitmap format (1), width and height (16-bit), rectangle
//                     count (16-bit), rectangles (x, y, w, h 16-bit, encoding
//                     32-bit), then the stream; answers each rectangle's
//                     result, then the bitmap (packed rows) over a start
//                     pattern of byte i = 7i + 3
//   apple-scrap       ScrapData in; answers the model (types with data and
//                     tags, file paths, drag image size and bytes) and the
//                     model written again
//   apple-scrap-model kind (1: 0 text, 1 file paths one a line), then the
//                     text; answers the model it makes written as ScrapData
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "clipboard/model/HVClipboard.h"
#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZOutputStream.h"
#include "foundation/ZString.h"
#include "foundation/services/ZAESCryptorCBC.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "viewer/framebuffer/RFBFramebuffer.h"
#include "vnc/RFBAppleEncryptedInputStream.h"
#include "vnc/RFBClient.h"
#include "vnc/RFBDecoderZlib.h"
#include "vnc/RFBNetworkDest.h"
#include "vnc/RFBNetworkSource.h"

#include "ToolBytes.h"

namespace {

using Cursor = crosscheck::FieldReader;
using crosscheck::putBigEndian;
using crosscheck::RecordingOutput;

void putString(std::string& out, const std::string& s) {
  putBigEndian(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// Hands out at most `chunk` bytes per read and, every `blockEvery` reads,
// nothing at all, as a socket that is not ready would.
class ChunkedInput : public ZInputStream {
 public:
  static constexpr const char kName[] = "CodecToolChunkedInput";
  ChunkedInput(std::string bytes, uint64_t chunk, uint32_t blockEvery)
      : m_bytes(std::move(bytes)), m_chunk(chunk ? chunk : 1), m_blockEvery(blockEvery) {}
  const char* className() const override { return kName; }
  ZResult waitForDataWithTimeout(double) override {
    return m_pos < m_bytes.size() ? kZResultOK : kZResultEOF;
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (m_pos >= m_bytes.size()) return kZResultEOF;
    if (m_blockEvery && ++m_reads % m_blockEvery == 0) return kZResultSocketEmpty;
    const uint64_t n = std::min<uint64_t>({length, m_chunk, m_bytes.size() - m_pos});
    std::memcpy(buffer, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (bytesRead) *bytesRead = n;
    return kZResultOK;
  }

 private:
  std::string m_bytes;
  uint64_t m_pos = 0;
  uint64_t m_chunk;
  uint32_t m_blockEvery;
  uint64_t m_reads = 0;
};

ZSmartPtr<ZString> str(const std::string& s) {
  ZSmartPtr<ZString> out;
  ZString::stringWithBytes(out, s.data(), s.size(), kZStringEncodingUTF8);
  return out;
}

ZResult login(const std::string& in, std::string& out) {
  Cursor c(in);
  const uint32_t kind = c.be(1);
  const uint32_t chunk = c.be(1);
  const std::string user = c.take(c.be(2));
  const std::string password = c.take(c.be(2));
  if (!c.ok()) return kZResultInvalidArguments;
  // The server's bytes in pieces of chunk bytes (0: at once), every third
  // read finding nothing yet.
  ZSmartPtr<ChunkedInput> wire = new ChunkedInput(c.rest(), chunk ? chunk : UINT32_MAX,
                                                  chunk ? 3 : 0);
  ZSmartPtr<RecordingOutput> sink = new RecordingOutput;
  ZSmartPtr<RFBClient> client = new RFBClient(nullptr);
  client->attachStreams(wire, sink);
  ZResult r = kZResultInvalidArguments;
  if (kind == 30) r = client->performAppleDHAuthentication(str(user), str(password));
  if (kind == 31) r = client->performAppleAskAuthentication();
  if (kind == 113) r = client->performMSLogonIIAuthentication(str(user), str(password));
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  out += sink->written();
  return kZResultOK;
}

ZSmartPtr<ZAESCryptorCBC> cryptor(Cursor& c) {
  const std::string key = c.take(16);
  const std::string iv = c.take(16);
  ZSmartPtr<ZAESCryptorCBC> out;
  ZAESCryptorCBC_Apple::create(out, key.data(), 128, reinterpret_cast<const uint8_t*>(iv.data()));
  return out;
}

ZResult streamRead(const std::string& in, std::string& out) {
  Cursor c(in);
  ZSmartPtr<ZAESCryptorCBC> aes = cryptor(c);
  const uint32_t chunk = c.be(4);
  const uint32_t blockEvery = c.be(1);
  const uint32_t length = c.be(4);
  const bool duplex = c.be(1) != 0;
  if (!c.ok() || !length) return kZResultInvalidArguments;
  ZSmartPtr<ChunkedInput> inner = new ChunkedInput(c.rest(), chunk, blockEvery);
  ZSmartPtr<RFBAppleEncryptedInputStream> stream = new RFBAppleEncryptedInputStream(inner, aes);
  // With duplex, a writer sharing the cryptor sends between the reads, as
  // input events do while the session reads.
  ZSmartPtr<RecordingOutput> sink = new RecordingOutput;
  ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(sink);
  dest->enableEncryption(aes);
  std::string plain;
  std::vector<uint8_t> buffer(length);
  ZResult r = kZResultOK;
  // Full reads, as the session's source makes them, until one fails.
  for (uint32_t key = 0; r.succeeded(); ++key) {
    if (duplex && dest->sendKeyEventMessage(key, true).failed()) return kZResultFail;
    uint64_t count = 0;
    r = stream->readFully(buffer.data(), length, &count);
    if (r.succeeded()) plain.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  putString(out, plain);
  out += sink->written();
  return kZResultOK;
}

ZResult streamWrite(const std::string& in, std::string& out) {
  Cursor c(in);
  ZSmartPtr<ZAESCryptorCBC> aes = cryptor(c);
  if (!c.ok()) return kZResultInvalidArguments;
  ZSmartPtr<RecordingOutput> sink = new RecordingOutput;
  ZSmartPtr<RFBNetworkDest> dest = new RFBNetworkDest(sink);
  dest->enableEncryption(aes);
  ZResult r = kZResultOK;
  for (;;) {
    const uint32_t n = c.be(4);
    if (!c.ok()) break;
    const std::string piece = c.take(n);
    r = dest->sendClientCutTextMessage(piece.data(), piece.size());
    if (r.failed()) break;
  }
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  out += sink->written();
  return kZResultOK;
}

ZResult zlibRects(const std::string& in, std::string& out) {
  Cursor c(in);
  const auto format = static_cast<int32_t>(c.be(1));
  const uint32_t width = c.be(2), height = c.be(2), count = c.be(2);
  struct Rect {
    uint16_t x, y, w, h;
    int32_t encoding;
  };
  std::vector<Rect> rects;
  for (uint32_t i = 0; i < count; ++i) {
    Rect r;
    r.x = static_cast<uint16_t>(c.be(2));
    r.y = static_cast<uint16_t>(c.be(2));
    r.w = static_cast<uint16_t>(c.be(2));
    r.h = static_cast<uint16_t>(c.be(2));
    r.encoding = static_cast<int32_t>(c.be(4));
    rects.push_back(r);
  }
  if (!c.ok() || format < 0 || format > 3 || !width || !height)
    return kZResultInvalidArguments;
  ZSmartPtr<RFBFramebuffer> fb = new RFBFramebuffer(0);
  fb->setInternalFormat(format);
  if (fb->setPhysicalSize(width, height).failed()) return kZResultFail;
  ZBitmap* bitmap = fb->bitmap();
  const size_t rowBytes = width * static_cast<size_t>(zBitmapBytesPerPixel(format));
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap->rowPointer(y);
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>((y * rowBytes + i) * 7 + 3);
  }
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, fb);
  ZSmartPtr<ZDataInputStream> wire;
  const std::string stream = c.rest();
  ZDataInputStream::streamWithBytes(wire, stream.data(), stream.size());
  ZSmartPtr<RFBNetworkSource> source = new RFBNetworkSource(wire);
  RFBPixelFormat pixel;
  pixel.bitsPerPixel = zBitmapBytesPerPixel(format) == 2 ? 16 : 32;
  // One decoder, and so one zlib stream, per encoding, as the reader keeps.
  std::map<int32_t, ZSmartPtr<RFBDecoderZlib>> decoders;
  std::string results;
  uint32_t done = 0;
  for (const Rect& r : rects) {
    ZSmartPtr<RFBDecoderZlib>& d = decoders[r.encoding];
    if (!d) {
      d = new RFBDecoderZlib;
      d->setMode(r.encoding == 1000 ? 0 : r.encoding == 1001 ? 1 : r.encoding == 1002 ? 2 : 4);
      if (d->init(source, layer).failed()) return kZResultFail;
    }
    const ZResult result = d->decodeRect(pixel, r.x, r.y, r.w, r.h);
    putBigEndian(results, static_cast<uint32_t>(static_cast<int32_t>(result)));
    ++done;
    if (result.failed()) break;
  }
  putBigEndian(out, 0);
  putBigEndian(out, done, 2);
  out += results;
  for (uint32_t y = 0; y < height; ++y)
    out.append(reinterpret_cast<const char*>(bitmap->rowPointer(y)), rowBytes);
  return kZResultOK;
}

std::string dataBytes(const ZData* d) {
  return d ? std::string(reinterpret_cast<const char*>(d->bytes()), d->length()) : std::string();
}

// A string field: 0xFFFFFFFF for an absent or non-string value.
void putObject(std::string& out, ZObject* o) {
  auto* s = o ? static_cast<ZString*>(o->castTo(ZString::kClassName)) : nullptr;
  if (!s) return putBigEndian(out, 0xFFFFFFFF);
  putString(out, s->stdString());
}

ZResult scrap(const std::string& in, std::string& out) {
  ZSmartPtr<HVClipboard> model;
  HVClipboard::create(model);
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, in.data(), in.size());
  const ZResult r = model->setFromAppleScrapData(data);
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  ZMutableArray* types = model->types();
  putBigEndian(out, static_cast<uint32_t>(types->count()));
  ZSmartPtr<ZString> tagClassKey = str("tagClass"), tagKey = str("tag");
  for (uint64_t i = 0; i < types->count(); ++i) {
    auto* type = static_cast<ZString*>(types->objectAtIndexUnretained(i)->castTo(ZString::kClassName));
    putObject(out, type);
    ZSmartPtr<ZData> bytes;
    model->dataForType(bytes, type);
    out.push_back(bytes ? 1 : 0);
    if (bytes) putString(out, dataBytes(bytes));
    ZSmartPtr<ZArray> tags;
    model->tagsForType(tags, type);
    putBigEndian(out, tags ? static_cast<uint32_t>(tags->count()) : 0xFFFFFFFF);
    for (uint64_t k = 0; tags && k < tags->count(); ++k) {
      ZObject* o = tags->objectAtIndexUnretained(k);
      auto* pair = o ? static_cast<ZDictionary*>(o->castTo(ZDictionary::kClassName)) : nullptr;
      ZSmartPtr<ZObject> value;
      if (pair) pair->objectForKey(value, tagClassKey);
      putObject(out, pair ? value.get() : nullptr);
      value = nullptr;
      if (pair) pair->objectForKey(value, tagKey);
      putObject(out, pair ? value.get() : nullptr);
    }
  }
  ZMutableArray* paths = model->filePaths();
  putBigEndian(out, static_cast<uint32_t>(paths->count()));
  for (uint64_t i = 0; i < paths->count(); ++i) putObject(out, paths->objectAtIndexUnretained(i));
  ZBitmap* image = model->dragImage();
  putBigEndian(out, image ? static_cast<uint32_t>(image->size().width) : 0xFFFFFFFF);
  putBigEndian(out, image ? static_cast<uint32_t>(image->size().height) : 0xFFFFFFFF);
  out.push_back(model->dragImageData() ? 1 : 0);
  putString(out, dataBytes(model->dragImageData()));
  ZSmartPtr<ZMutableData> written;
  model->appleScrapData(written);
  putString(out, dataBytes(written));
  return kZResultOK;
}

// The writer over models that reading never makes: kind 0 stores the rest
// as text, kind 1 as file paths (one a line).
ZResult scrapModel(const std::string& in, std::string& out) {
  if (in.empty()) return kZResultInvalidArguments;
  ZSmartPtr<HVClipboard> model;
  HVClipboard::create(model);
  const std::string rest = in.substr(1);
  if (in[0] == 0) {
    model->setText(str(rest));
  } else {
    ZSmartPtr<ZMutableArray> paths;
    ZMutableArray::create(paths);
    for (size_t start = 0; start <= rest.size();) {
      size_t end = rest.find('\n', start);
      if (end == std::string::npos) end = rest.size();
      paths->addObject(str(rest.substr(start, end - start)));
      start = end + 1;
    }
    model->setFilePaths(paths);
  }
  ZSmartPtr<ZMutableData> written;
  model->appleScrapData(written);
  putBigEndian(out, 0);
  out += dataBytes(written);
  return kZResultOK;
}

}  // namespace

ZResult appleConvert(const std::string& mode, const std::string& in, std::string& out) {
  if (mode == "apple-login") return login(in, out);
  if (mode == "apple-stream-read") return streamRead(in, out);
  if (mode == "apple-stream-write") return streamWrite(in, out);
  if (mode == "apple-zlib") return zlibRects(in, out);
  if (mode == "apple-scrap") return scrap(in, out);
  if (mode == "apple-scrap-model") return scrapModel(in, out);
  return kZResultInvalidArguments;
}
