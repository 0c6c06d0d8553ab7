// A filter over our codecs for the cross-check scripts: reads standard
// input, writes the result to standard output, exits 0 on success and 1
// (with the result code on standard error) on failure.
//
//   codec_tool base64-encode | base64-decode
//   codec_tool deflate FRAMING | inflate FRAMING [MAX_OUTPUT] | uncompress OUTPUT_LENGTH
//   codec_tool gzip-stream FRAMING [SYNC_EVERY]   through ZGZipStream; with
//                                     SYNC_EVERY, a sync flush point after
//                                     every that many input bytes
//   codec_tool gunzip-stream FRAMING [MAX_OUTPUT] through ZGUnZipStream
//   codec_tool json                   JSON text in, our JSON text of it out
//   codec_tool plist-S-to-T           S, T: binary or xml
//   codec_tool apple-...              the Apple screen-sharing formats
//                                     (codec_tool_apple.cpp)
//   codec_tool aft-...                an Apple file-transfer session, and the
//                                     UltraVNC clipboard payloads
//                                     (codec_tool_aft.cpp)
//   codec_tool settings-...           settings texts, URL import and display
//                                     values (codec_tool_settings.cpp)
//   codec_tool varint | tagged-encode | tagged-decode | aes | des | pbkdf2 |
//              crypt-write | crypt-read | bits-read | bits-write |
//              plist-stream-read
//                                     see codec_tool_tagged.cpp
//   codec_tool mvs                    an MVS session (see mvsSession) through
//                                     HVDecoderMVS
//   codec_tool mvs-kernels            one block through the tile kernels (see
//                                     mvsKernels)
//   codec_tool zvs                    a ZVS stream (width, height 16-bit, pixel
//                                     format 8-bit, packet count 16-bit, then
//                                     each packet with a 32-bit length, all
//                                     big-endian) through HVPZVSDecoder: per
//                                     packet its 32-bit result, the dirty
//                                     rectangle (x, y, width, height, 32-bit
//                                     each) and the picture
//   codec_tool zvs-kernels            kernel set (0 scalar, 1 SSE2), 64
//                                     quantisation entries, 64 coefficients and
//                                     three sample planes (16-bit big-endian) in;
//                                     64 samples, 64 RGBA and 64 BGRA pixels out
//   codec_tool rdp-import             see codec_tool_rdpfile.cpp
//   codec_tool logger | logger-print  the logger, debug prints, class registry,
//                                     errors and UI texts (codec_tool_logger.cpp)
//   codec_tool rfbmsg-write | rfbmsg-read
//                                     the VNC messages (codec_tool_rfbmsg.cpp)
//   codec_tool keys                   key tables, key map and connection
//                                     information texts (codec_tool_keys.cpp)
//   codec_tool format | date-...      the formatter and the date texts
//                                     (codec_tool_format.cpp)
//   codec_tool dates-...              calendar conversions, date values and
//                                     time zones (codec_tool_dates.cpp)
//   codec_tool http-...               see codec_tool_http.cpp
//   codec_tool rfb-rects              FramebufferUpdate messages through
//                                     RFBClient (codec_tool_rfbrects.cpp)
//   codec_tool proxy-... | wol-... | arp-lookup
//                                     proxy settings and Wake-on-LAN
//                                     (codec_tool_proxies.cpp)
//   codec_tool tight-...              the Tight and cursor decoders
//                                     (codec_tool_tight.cpp)
//   codec_tool hp-...                 see codec_tool_httpparse.cpp
//   codec_tool strings                strings, text adaptors, numbers, values
//                                     and log options (codec_tool_strings.cpp)
//   codec_tool xml-... | hash | crc | md5-hex | guid-... | log-rotate
//                                     see codec_tool_xmldoc.cpp
//   codec_tool updater-...            the updater's feed, download items and
//                                     verifier (codec_tool_updater.cpp)
//   codec_tool setrec-...             settings records, shared credentials,
//                                     gateway and tunnel settings, server
//                                     information (codec_tool_settingsrec.cpp)
//   codec_tool indexset               a program over index sets
//                                     (codec_tool_indexset.cpp)
//   codec_tool array-ops              array searches and sorting
//                                     (codec_tool_arraysearch.cpp)
//   codec_tool pixels                 bitmaps, canvas and framebuffer
//                                     (codec_tool_pixels.cpp)
//   codec_tool setedit-record         editor descriptions, findings and the
//                                     record factory (codec_tool_settingsed.cpp)
//   codec_tool media                  media types, samples and sample buffers
//                                     (codec_tool_media.cpp)
//   codec_tool files ROOT | folders   the file manager, file handles, the
//                                     directory enumerator and the folders
//                                     (codec_tool_files.cpp)
//   codec_tool dirs ROOT              the directory enumerator and the change
//                                     watcher (codec_tool_dirs.cpp)
//   codec_tool collections            a program over vectors, data, arrays,
//                                     dictionaries, sets and rings
//                                     (codec_tool_collections.cpp)
//   codec_tool images-...             colours, image codecs, thumbnails and
//                                     fonts (codec_tool_images.cpp)
//   codec_tool evl-...                the run loop, main-thread timers,
//                                     notifications and callback lists
//                                     (codec_tool_ioloop.cpp)
//   codec_tool conninfo | appwindow   connection-information texts and the
//                                     remote application window record
//                                     (codec_tool_conninfo.cpp)
//   codec_tool crashrep-...           the crash reporter, by crashing
//                                     (codec_tool_crashrep.cpp)
//   codec_tool attrstr                a program over attributed strings
//                                     (codec_tool_attrstr.cpp)
//   codec_tool printers-... | random the printer list, raw print jobs and the
//                                     random stream (codec_tool_printers.cpp)
//   codec_tool textadapt | textadapt-print
//                                     text sinks and sources, debug prints and
//                                     UI texts (codec_tool_textadapt.cpp)
//   codec_tool cmdline | devinfo ...  the command line, its log options, the
//                                     device information and the machine
//                                     (codec_tool_cmdline.cpp)
//   codec_tool thr-...                callbacks, posting, threads and their
//                                     synchronisation (codec_tool_threads.cpp)
//   codec_tool logrotate              the rotating log file in a scratch
//                                     folder (codec_tool_logrotate.cpp)
//   codec_tool batch MODE             records of a 4-byte big-endian length and
//                                     the input, answered the same way; a
//                                     failed record answers the length FFFFFFFF
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "foundation/ZData.h"
#include "foundation/ZDataInputStream.h"
#include "foundation/ZDataOutputStream.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"
#include "foundation/services/ZGUnZipStream.h"
#include "foundation/services/ZGZipStream.h"
#include "foundation/services/ZJSON.h"
#include "foundation/services/ZZLibHelper.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "hvp/channels/tilecodecs/HVDecoderMVS.h"
#include "hvp/channels/tilecodecs/HVPZVSDecoder.h"
#include "hvp/channels/tilecodecs/ZTileKernels.h"
#include "media/core/ZMediaSample.h"
#include "media/core/ZMediaType.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include <zlib.h>

#include "ToolBytes.h"
#include "ToolResults.h"

// The Apple screen-sharing modes (codec_tool_apple.cpp).
ZResult appleConvert(const std::string& mode, const std::string& in, std::string& out);

// The Apple file-transfer and UltraVNC clipboard modes (codec_tool_aft.cpp).
ZResult aftConvert(const std::string& mode, const std::string& in, std::string& out);

// Settings texts, URL import and display values (codec_tool_settings.cpp).
ZResult settingsConvert(const std::string& mode, const std::string& in, std::string& out);

// Key tables, key map and connection information texts (codec_tool_keys.cpp).
ZResult keysConvert(const std::string& in, std::string& out);

// The RFB client and server messages (codec_tool_rfbmsg.cpp).
ZResult rfbMessageConvert(const std::string& mode, const std::string& in, std::string& out);

// The formatter and the date texts (codec_tool_format.cpp).
ZResult formatConvert(const std::string& mode, const std::string& in, std::string& out);

// Calendar conversions, date values and time zones (codec_tool_dates.cpp).
ZResult datesConvert(const std::string& mode, const std::string& in, std::string& out);

// Media types, samples and sample buffers (codec_tool_media.cpp).
ZResult mediaProgram(const std::string& in, std::string& out);

// Varints, tagged binary coding and crypt streams (codec_tool_tagged.cpp).
bool taggedCodecModes(const std::string& mode, const std::string& in, std::string& out,
                      ZResult* result);

// The .rdp file import (codec_tool_rdpfile.cpp).
bool rdpFileModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result);

// HTTP cookies and authentication texts (codec_tool_http.cpp).
bool httpModes(const std::string& mode, const std::string& in, std::string& out, ZResult* result);

// FramebufferUpdate messages drawn by the VNC client (codec_tool_rfbrects.cpp).
ZResult rfbRects(const std::string& in, std::string& out);
// Proxy settings and Wake-on-LAN (codec_tool_proxies.cpp).
bool proxyModes(const std::string& mode, const std::string& in, std::string& out,
                ZResult* result);
// The Tight and cursor decoders (codec_tool_tight.cpp).
ZResult tightConvert(const std::string& mode, const std::string& in, std::string& out);
// Programs over the file manager and the folders (codec_tool_files.cpp).
ZResult filesProgram(const std::string& root, const std::string& in, std::string& out);
ZResult foldersProgram(const std::string& in, std::string& out);
// The directory enumerator and the change watcher (codec_tool_dirs.cpp).
ZResult dirsProgram(const std::string& root, const std::string& in, std::string& out);
// The HTTP message parser and streams, multipart bodies and URLs
// (codec_tool_httpparse.cpp).
bool httpParseModes(const std::string& mode, const std::string& in, std::string& out,
                    ZResult* result);

// Strings, text adaptors, numbers, values and log options
// (codec_tool_strings.cpp).
ZResult stringsConvert(const std::string& in, std::string& out);
// The logger and its neighbours (codec_tool_logger.cpp).
ZResult loggerProgram(const std::string& in, std::string& out);
ZResult loggerPrintProgram(const std::string& in, std::string& out);

// The XML document model, digests, GUID texts and the rotating log file
// (codec_tool_xmldoc.cpp).
bool xmlDocModes(const std::string& mode, const std::string& in, std::string& out,
                 ZResult* result);
// The updater (codec_tool_updater.cpp).
ZResult updaterConvert(int argc, char** argv, const std::string& in, std::string& out);
// Per-computer settings records and their companions (codec_tool_settingsrec.cpp).
bool settingsRecordModes(const std::string& mode, const std::string& in, std::string& out,
                         ZResult* result);
// Socket addresses, endpoints and numeric resolution (codec_tool_sockaddr.cpp).
ZResult sockaddrConvert(const std::string& in, std::string& out);
// Index sets: a program of operations and its answers (codec_tool_indexset.cpp).
ZResult indexSetProgram(const std::string& in, std::string& out);
// Array searches and sorting (codec_tool_arraysearch.cpp).
ZResult arrayOpsProgram(const std::string& in, std::string& out);
// The clipboard content model driven by a program (codec_tool_clipmodel.cpp).
ZResult clipModelProgram(const std::string& in, std::string& out);
// Bitmaps, the software canvas and the framebuffer (codec_tool_pixels.cpp).
ZResult pixelsProgram(const std::string& in, std::string& out);
// What a settings editor and the record factory see (codec_tool_settingsed.cpp).
bool settingsEditorModes(const std::string& mode, const std::string& in, std::string& out,
                         ZResult* result);
// The settings store, the keychain and the cloud keychain driven by a
// program (codec_tool_appstore.cpp).
bool appStoreModes(const std::string& mode, const std::string& in, std::string& out,
                   ZResult* result);
// Vectors, data, arrays, dictionaries, sets and rings (codec_tool_collections.cpp).
ZResult collectionsProgram(const std::string& in, std::string& out);
// Connection-information texts and the remote application window record
// (codec_tool_conninfo.cpp).
ZResult connInfoProgram(const std::string& in, std::string& out);
ZResult appWindowProgram(const std::string& in, std::string& out);
// The connection factory, event lists, modifier keys and the connector's
// target (codec_tool_connfactory.cpp).
ZResult connFactoryProgram(const std::string& in, std::string& out);
// Colours, image codecs, thumbnails and fonts (codec_tool_images.cpp).
bool imagesModes(int argc, char** argv, const std::string& in, std::string& out,
                 ZResult* result);
// The run loop, main-thread timers, notifications and callback lists
// (codec_tool_ioloop.cpp).
bool ioLoopModes(const std::string& mode, const std::string& in, std::string& out,
                 ZResult* result);
// The Apple file-transfer manager driven by a script (codec_tool_aftmgr.cpp).
ZResult aftManagerProgram(const std::string& in, std::string& out);
// The crash reporter: a child that dies, and the next start that reads its
// report (codec_tool_crashrep.cpp).
bool crashRepModes(const std::string& mode, int argc, char** argv, const std::string& in,
                   std::string& out, ZResult* result);
// Attributed strings driven by a program (codec_tool_attrstr.cpp).
ZResult attributedStringProgram(const std::string& in, std::string& out);
// The printer list, raw print jobs and the random stream (codec_tool_printers.cpp).
bool printerModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result);
// Shared credentials and gateway settings over a private keychain
// (codec_tool_credgw.cpp).
ZResult credGatewayProgram(const std::string& in, std::string& out);
// Text sinks and sources, debug prints and UI texts
// (codec_tool_textadapt.cpp).
bool textAdaptModes(const std::string& mode, const std::string& in, std::string& out,
                    ZResult* result);
// The command line, device information and machine (codec_tool_cmdline.cpp).
bool commandLineModes(const std::string& mode, int argc, char** argv, const std::string& in,
                      std::string& out, ZResult* result);
// Callbacks, posting, threads and their synchronisation (codec_tool_threads.cpp).
bool threadsModes(const std::string& mode, const std::string& in, std::string& out,
                  ZResult* result);
// The rotating log file in a scratch folder (codec_tool_logrotate.cpp).
ZResult logRotateProgram(const std::string& in, std::string& out);

namespace {

// In blocks: a character at a time through std::cin took a fifth of some
// scripts' run time.
std::string readAll() {
  std::string s;
  char block[65536];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) s.append(block, n);
  return s;
}

FILE*& gResults = crosscheck::results();
using crosscheck::separateResults;

int writeAll(const void* bytes, size_t length) {
  if (length && std::fwrite(bytes, 1, length, gResults) != length) return 1;
  return std::fflush(gResults) == 0 ? 0 : 1;
}

ZResult deflateAll(const std::string& in, int32_t framing, std::string& out) {
  ZSmartPtr<ZZLibHelper> z(new ZZLibHelper);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  uint32_t left = static_cast<uint32_t>(in.size());
  for (;;) {
    uint8_t chunk[16384];
    uint8_t* o = chunk;
    uint32_t room = sizeof chunk;
    ZResult r = z->compressBufferPart(&p, &left, &o, &room, 4, framing, 9);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - room);
    if (r == kZResultEOF) return kZResultOK;
    if (r.failed() && r != kZResultZLibBufError) return r;
  }
}

// Writes in pieces of growing size, so that pieces smaller and larger than
// the stream's buffer both occur.
ZResult gzipStream(const std::string& in, int32_t framing, uint64_t syncEvery, std::string& out) {
  ZSmartPtr<ZMutableData> packed;
  ZMutableData::data(packed);
  ZSmartPtr<ZDataOutputStream> sink;
  ZDataOutputStream::streamWithData(sink, packed);
  ZSmartPtr<ZGZipStream> z(new ZGZipStream(framing));
  z->setDestination(sink);
  uint64_t pos = 0, sinceSync = 0;
  for (uint64_t piece = 1; pos < in.size(); piece = piece % 5000 * 3 + 1) {
    uint64_t n = std::min<uint64_t>(piece, in.size() - pos);
    if (syncEvery) n = std::min(n, syncEvery - sinceSync);
    ZResult r = z->write(in.data() + pos, n);
    if (r.failed()) return r;
    pos += n;
    sinceSync += n;
    if (syncEvery && sinceSync == syncEvery) {
      z->setSyncFlush(true);
      r = z->finish();
      if (r.failed()) return r;
      sinceSync = 0;
    }
  }
  z->setSyncFlush(false);
  ZResult r = z->finish();
  if (r.failed()) return r;
  out.assign(reinterpret_cast<const char*>(packed->bytes()), packed->length());
  return kZResultOK;
}

ZResult gunzipStream(const std::string& in, int32_t framing, uint64_t cap, std::string& out) {
  ZSmartPtr<ZDataInputStream> source;
  ZDataInputStream::streamWithBytes(source, in.data(), in.size());
  ZSmartPtr<ZGUnZipStream> z(new ZGUnZipStream(framing));
  z->setSource(source);
  z->setMaxOutput(cap);
  ZSmartPtr<ZMutableData> plain;
  z->readToEnd(plain);
  if (!plain) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(plain->bytes()), plain->length());
  return kZResultOK;
}

ZResult jsonRoundTrip(const std::string& in, std::string& out) {
  ZSmartPtr<ZString> text;
  ZString::stringWithBytes(text, in.data(), in.size(), kZStringEncodingUTF8);
  ZSmartPtr<ZObject> object;
  ZResult r = ZJSON::parse(text, object);
  if (r.failed()) return r;
  ZSmartPtr<ZString> written;
  r = ZJSON::write(object, written);
  if (r.failed()) return r;
  out = written->stdString();
  return kZResultOK;
}

ZResult plistConvert(const std::string& mode, const std::string& in, std::string& out) {
  ZSmartPtr<ZData> input;
  ZData::dataWithBytes(input, in.data(), in.size());
  ZSmartPtr<ZObject> object;
  if (mode.rfind("plist-binary-", 0) == 0)
    ZPropertyList::objectFromBinaryData(object, input);
  else
    ZPropertyList::objectFromXMLData(object, input);
  if (!object) return kZResultFail;
  ZSmartPtr<ZData> written;
  if (mode.size() >= 7 && mode.compare(mode.size() - 7, 7, "-binary") == 0) {
    ZSmartPtr<ZMutableData> binary;
    ZPropertyList::binaryData(binary, object);
    written = binary.get();
  } else {
    ZPropertyList::XMLData(written, object);
  }
  if (!written) return kZResultFail;
  out.assign(reinterpret_cast<const char*>(written->bytes()), written->length());
  return kZResultOK;
}

// Big-endian fields of the mvs records.
struct MVSReader {
  const std::string& in;
  size_t pos = 0;
  bool ok = true;
  uint32_t take(int bytes) {
    if (in.size() - pos < size_t(bytes)) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(in[pos++]);
    return v;
  }
};

// In: width, height (16-bit), format, strict flag (8-bit), the initial
// pixels (rows packed), a packet count (16-bit), then per packet x, y,
// width, height (signed 32-bit), a length (32-bit) and the packet; the
// length FFFFFFFF instead resizes the framebuffer to x by y and fills it
// with the pixels that follow. Out: per packet its result and the CRC-32 of
// the pixels after it, then the pixels.
ZResult mvsSession(const std::string& in, std::string& out) {
  MVSReader r{in};
  uint32_t width = r.take(2), height = r.take(2);
  const uint32_t format = r.take(1), strict = r.take(1);
  if (!r.ok) return kZResultFail;
  ZSmartPtr<RFBFramebuffer> framebuffer(new RFBFramebuffer(0));
  framebuffer->setInternalFormat(static_cast<int32_t>(format));
  auto fill = [&] {
    ZBitmap* bitmap = framebuffer->bitmap();
    if (framebuffer->setPhysicalSize(width, height).failed() || !(bitmap = framebuffer->bitmap()))
      return false;
    const size_t rowLength = size_t(width) * bitmap->bytesPerPixel();
    if (in.size() - r.pos < rowLength * height) return false;
    for (uint32_t row = 0; row < height; ++row, r.pos += rowLength)
      std::memcpy(bitmap->rowPointer(row), in.data() + r.pos, rowLength);
    return true;
  };
  auto pixels = [&] {
    ZBitmap* bitmap = framebuffer->bitmap();
    std::string all;
    for (uint32_t row = 0; row < height; ++row)
      all.append(reinterpret_cast<const char*>(bitmap->rowPointer(row)),
                 size_t(width) * bitmap->bytesPerPixel());
    return all;
  };
  if (!fill()) return kZResultFail;
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, framebuffer);
  ZSmartPtr<HVDecoderMVS> decoder(new HVDecoderMVS);
  decoder->setStrictCacheIndex(strict != 0);
  const uint32_t count = r.take(2);
  for (uint32_t i = 0; i < count && r.ok; ++i) {
    const auto x = static_cast<int32_t>(r.take(4)), y = static_cast<int32_t>(r.take(4));
    const auto w = static_cast<int32_t>(r.take(4)), h = static_cast<int32_t>(r.take(4));
    const uint32_t length = r.take(4);
    ZResult result = kZResultOK;
    if (length == 0xFFFFFFFF) {
      width = static_cast<uint32_t>(x);
      height = static_cast<uint32_t>(y);
      if (!r.ok || !fill()) return kZResultFail;
    } else {
      if (!r.ok || in.size() - r.pos < length) return kZResultFail;
      // A copy of exactly the packet's size, so that the sanitizer sees any
      // read past its end.
      std::unique_ptr<uint8_t[]> packet(new uint8_t[length ? length : 1]);
      std::memcpy(packet.get(), in.data() + r.pos, length);
      r.pos += length;
      result = decoder->decode(packet.get(), length, layer, x, y, w, h);
    }
    crosscheck::putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(result)));
    const std::string now = pixels();
    crosscheck::putBigEndian(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(now.data()),
                                                 static_cast<uInt>(now.size()))));
  }
  if (!r.ok) return kZResultFail;
  out += pixels();
  return kZResultOK;
}

// In: a flags byte (1: the eight-lane kernels, 2: blue first, 4: the three
// blocks are planes for the colour kernel alone), the luminance and
// chrominance tables, then the Y, Cb and Cr blocks (64 little-endian 16-bit
// values each). Out: the three sample planes and the 64 pixels.
ZResult mvsKernels(const std::string& in, std::string& out) {
  struct alignas(16) Work {
    uint16_t quant[2][64];
    int16_t blocks[3][64];
    int16_t planes[3][64];
    uint32_t pixels[64];
  } work;
  if (in.size() != 1 + sizeof work.quant + sizeof work.blocks) return kZResultFail;
  const uint8_t flags = static_cast<uint8_t>(in[0]);
  const ZTileKernels* kernels = (flags & 1) ? ZTileKernels::sse2() : &ZTileKernels::scalar();
  if (!kernels) return kZResultNotImplemented;
  std::memcpy(work.quant, in.data() + 1, sizeof work.quant);
  std::memcpy(work.blocks, in.data() + 1 + sizeof work.quant, sizeof work.blocks);
  if (flags & 4) {
    std::memcpy(work.planes, work.blocks, sizeof work.planes);
  } else {
    for (int i = 0; i < 3; ++i)
      kernels->inverseDCT(work.quant[i == 0 ? 0 : 1], work.blocks[i], work.planes[i],
                          &ZTileKernels::idctConstants());
  }
  ((flags & 2) ? kernels->colourToBGRA : kernels->colourToRGBA)(
      &work.planes[0][0], work.pixels, &ZTileKernels::colourConstants());
  out.assign(reinterpret_cast<const char*>(work.planes), sizeof work.planes);
  out.append(reinterpret_cast<const char*>(work.pixels), sizeof work.pixels);
  return kZResultOK;
}

// The ZVS tile decoder and its kernels.
namespace zvs {

uint32_t bigEndian(const std::string& in, size_t pos, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<uint8_t>(in[pos + i]);
  return v;
}

using crosscheck::putBigEndian;

ZResult stream(const std::string& in, std::string& out) {
  if (in.size() < 7) return kZResultInvalidArguments;
  const uint32_t width = bigEndian(in, 0, 2), height = bigEndian(in, 2, 2);
  const uint32_t packets = bigEndian(in, 5, 2);
  ZSmartPtr<RFBFramebuffer> framebuffer(new RFBFramebuffer(0));
  framebuffer->setInternalFormat(static_cast<int32_t>(bigEndian(in, 4, 1)));
  ignoreResult(framebuffer->setPhysicalSize(1, 1), "the cross-check compares what this produces");
  ZSmartPtr<HVGLFrameBufferLayer> layer;
  HVGLFrameBufferLayer::create(layer, framebuffer);
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, kZMediaFormatZVS);
  type->setIntAttribute(kZMediaTypeWidth, static_cast<int32_t>(width));
  type->setIntAttribute(kZMediaTypeHeight, static_cast<int32_t>(height));
  ZSmartPtr<HVPZVSDecoder> decoder(new HVPZVSDecoder);
  if (decoder->acceptsType(type).failed()) return kZResultFail;
  decoder->setLayer(layer);
  size_t pos = 7;
  for (uint32_t k = 0; k < packets; ++k) {
    if (in.size() - pos < 4) return kZResultInvalidArguments;
    const uint32_t length = bigEndian(in, pos, 4);
    pos += 4;
    if (in.size() - pos < length) return kZResultInvalidArguments;
    ZSmartPtr<ZMediaSample> sample;
    ZMediaSample::createWithBytes(sample, type, in.data() + pos, length, 0, nullptr, -1.0);
    pos += length;
    putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(decoder->decode(sample))), 4);
    const ZIntRect dirty = framebuffer->dirtyRect();
    for (int64_t v : {dirty.origin.x, dirty.origin.y, dirty.size.width, dirty.size.height})
      putBigEndian(out, static_cast<uint32_t>(v), 4);
    framebuffer->clearDirtyRect();
    ZBitmap* bitmap = framebuffer->bitmap();
    if (width && height &&
        (!bitmap || bitmap->size().width < width || bitmap->size().height < height))
      return kZResultFail;
    for (uint32_t y = 0; y < height && width; ++y)
      out.append(reinterpret_cast<const char*>(bitmap->rowPointer(y)), size_t{width} * 4);
  }
  return kZResultOK;
}

ZResult kernels(const std::string& in, std::string& out) {
  if (in.size() != 1 + 2 * (64 + 64 + 192)) return kZResultInvalidArguments;
  const ZTileKernels* set = in[0] ? ZTileKernels::sse2() : &ZTileKernels::scalar();
  if (!set) return kZResultNotImplemented;
  alignas(16) uint16_t quant[64];
  alignas(16) int16_t coefficients[64], samples[64], planes[192];
  alignas(16) uint32_t rgba[64], bgra[64];
  for (int i = 0; i < 64; ++i) {
    quant[i] = static_cast<uint16_t>(bigEndian(in, 1 + 2 * i, 2));
    coefficients[i] = static_cast<int16_t>(bigEndian(in, 129 + 2 * i, 2));
  }
  for (int i = 0; i < 192; ++i) planes[i] = static_cast<int16_t>(bigEndian(in, 257 + 2 * i, 2));
  set->inverseDCT(quant, coefficients, samples, &ZTileKernels::idctConstants());
  set->colourToRGBA(planes, rgba, &ZTileKernels::colourConstants());
  set->colourToBGRA(planes, bgra, &ZTileKernels::colourConstants());
  for (int16_t s : samples) putBigEndian(out, static_cast<uint16_t>(s), 2);
  out.append(reinterpret_cast<const char*>(rgba), sizeof rgba);
  out.append(reinterpret_cast<const char*>(bgra), sizeof bgra);
  return kZResultOK;
}

}  // namespace zvs

ZResult convert(int argc, char** argv, const std::string& in, std::string& out) {
  const std::string mode = argv[0];
  if (ZResult r; taggedCodecModes(mode, in, out, &r)) return r;
  if (ZResult r; rdpFileModes(mode, in, out, &r)) return r;
  if (ZResult r; httpModes(mode, in, out, &r)) return r;
  if (ZResult r; proxyModes(mode, in, out, &r)) return r;
  if (ZResult r; httpParseModes(mode, in, out, &r)) return r;
  if (ZResult r; xmlDocModes(mode, in, out, &r)) return r;
  if (ZResult r; settingsRecordModes(mode, in, out, &r)) return r;
  if (ZResult r; settingsEditorModes(mode, in, out, &r)) return r;
  if (mode == "base64-encode") {
    ZSmartPtr<ZString> s;
    base64EncodeBytes(s, in.data(), in.size());
    out = s->stdString();
    return kZResultOK;
  }
  if (mode == "base64-decode") {
    ZSmartPtr<ZString> s;
    ZString::stringWithBytes(s, in.data(), in.size(), kZStringEncodingUTF8);
    ZByteStorage bytes;
    if (!s || !base64DecodeBytes(s, bytes)) return kZResultFail;
    out.assign(reinterpret_cast<const char*>(bytes.bytes), bytes.length);
    return kZResultOK;
  }
  if (mode == "deflate" && argc >= 2) return deflateAll(in, std::atoi(argv[1]), out);
  if (mode == "inflate" && argc >= 2) {
    ZByteStorage bytes(ZVectorGrowPowersOfTwo);
    const uint64_t cap = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : kZZLibDefaultMaxOutput;
    ZResult r = ZZLibHelper::decompressBytes(in.data(), in.size(), std::atoi(argv[1]), bytes, cap);
    if (r.failed()) return r;
    out.assign(reinterpret_cast<const char*>(bytes.bytes), bytes.length);
    return kZResultOK;
  }
  if (mode == "gzip-stream" && argc >= 2)
    return gzipStream(in, std::atoi(argv[1]), argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 0,
                      out);
  if (mode == "gunzip-stream" && argc >= 2)
    return gunzipStream(in, std::atoi(argv[1]),
                        argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : kZZLibDefaultMaxOutput,
                        out);
  if (mode == "uncompress" && argc >= 2) {
    uint64_t length = std::strtoull(argv[1], nullptr, 10);
    out.assign(length, '\0');
    ZResult r = ZZLibHelper::uncompress(in.data(), in.size(), out.data(), &length);
    out.resize(r.succeeded() ? length : 0);
    return r;
  }
  if (mode == "json") return jsonRoundTrip(in, out);
  if (mode.rfind("plist-", 0) == 0) return plistConvert(mode, in, out);
  if (mode.rfind("apple-", 0) == 0) return appleConvert(mode, in, out);
  if (mode.rfind("aft-", 0) == 0) return aftConvert(mode, in, out);
  if (mode.rfind("settings-", 0) == 0) return settingsConvert(mode, in, out);
  if (mode.rfind("rfbmsg-", 0) == 0) return rfbMessageConvert(mode, in, out);
  if (mode == "format" || mode.rfind("date-", 0) == 0) return formatConvert(mode, in, out);
  if (mode == "mvs") return mvsSession(in, out);
  if (mode == "mvs-kernels") return mvsKernels(in, out);
  if (mode == "zvs") return zvs::stream(in, out);
  if (mode == "zvs-kernels") return zvs::kernels(in, out);
  if (mode == "keys") return keysConvert(in, out);
  if (mode == "rfb-rects") return rfbRects(in, out);
  if (mode.rfind("tight-", 0) == 0) return tightConvert(mode, in, out);
  if (mode == "strings") return stringsConvert(in, out);
  if (mode.rfind("updater-", 0) == 0) return updaterConvert(argc, argv, in, out);
  if (mode == "sockaddr") return sockaddrConvert(in, out);
  if (mode == "indexset") return indexSetProgram(in, out);
  if (mode == "array-ops") return arrayOpsProgram(in, out);
  if (mode == "clipmodel") return clipModelProgram(in, out);
  if (mode == "pixels") return pixelsProgram(in, out);
  if (mode == "collections") return collectionsProgram(in, out);
  if (mode.rfind("dates-", 0) == 0) return datesConvert(mode, in, out);
  if (ZResult r; appStoreModes(mode, in, out, &r)) return r;
  if (mode == "media") return mediaProgram(in, out);
  if (mode == "files" && argc >= 2) return filesProgram(argv[1], in, out);
  if (mode == "folders") return foldersProgram(in, out);
  if (ZResult r; imagesModes(argc, argv, in, out, &r)) return r;
  if (ZResult r = kZResultOK; ioLoopModes(mode, in, out, &r)) return r;
  if (mode == "aftmgr") return aftManagerProgram(in, out);
  if (mode == "logger") return loggerProgram(in, out);
  if (mode == "logger-print") return loggerPrintProgram(in, out);
  if (mode == "conninfo") return connInfoProgram(in, out);
  if (mode == "appwindow") return appWindowProgram(in, out);
  if (mode == "connfactory") return connFactoryProgram(in, out);
  if (ZResult r = kZResultOK; crashRepModes(mode, argc, argv, in, out, &r)) return r;
  if (mode == "attrstr") return attributedStringProgram(in, out);
  if (ZResult r = kZResultOK; printerModes(mode, in, out, &r)) return r;
  if (mode == "credgw") return credGatewayProgram(in, out);
  if (ZResult r = kZResultOK; textAdaptModes(mode, in, out, &r)) return r;
  if (ZResult r = kZResultOK; commandLineModes(mode, argc, argv, in, out, &r)) return r;
  if (ZResult r = kZResultOK; threadsModes(mode, in, out, &r)) return r;
  if (mode == "dirs" && argc >= 2) return dirsProgram(argv[1], in, out);
  if (mode == "logrotate") return logRotateProgram(in, out);
  return kZResultInvalidArguments;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  separateResults();
  const std::string in = readAll();
  std::string out;
  if (std::strcmp(argv[1], "batch") == 0 && argc >= 3) {
    size_t pos = 0;
    while (pos + 4 <= in.size()) {
      uint32_t n = 0;
      for (int i = 0; i < 4; ++i) n = n << 8 | static_cast<uint8_t>(in[pos + i]);
      pos += 4;
      if (n > in.size() - pos) return 1;
      std::string result;
      if (convert(argc - 2, argv + 2, in.substr(pos, n), result).succeeded()) {
        crosscheck::putBigEndian(out, static_cast<uint32_t>(result.size()));
        out += result;
      } else {
        crosscheck::putBigEndian(out, 0xFFFFFFFF);
      }
      pos += n;
    }
    return writeAll(out.data(), out.size());
  }
  ZResult r = convert(argc - 1, argv + 1, in, out);
  if (r.failed()) {
    std::fprintf(stderr, "result %d\n", static_cast<int>(r));
    return 1;
  }
  return writeAll(out.data(), out.size());
}
