// codec_tool modes over the XML document model, the digests and CRCs, GUID
// texts and the rotating log file (see xmldoc_crosscheck.py). Strings in
// answers are a 32-bit big-endian length and the UTF-8 bytes; a length of
// FFFFFFFF stands for null.
//
//   codec_tool xml-doc       XML in; the parse's result (32-bit), the lines
//                            it logged (a string), then on
//                            success the document's tree (see putNode), its
//                            xmlString and its xmlDataWithEncoding for ASCII,
//                            UTF-8, UTF-16 BE and LE, UTF-32 BE and LE.
//   codec_tool xml-events    XML in; the delegate's calls, each a letter
//                            (S name, pair count, pairs; E name; C text;
//                            X error text), then "R" and the result.
//   codec_tool xml-write     a tree as putNode writes it, in; the tree as
//                            built (putNode), xmlString of it as an element, then as a document, each a
//                            string or null.
//   codec_tool hash          algorithm (8-bit: 0 MD5, else the SHA size in
//                            bits, 16-bit), piece count (16-bit), the piece
//                            lengths (32-bit), the message; see hashStream.
//   codec_tool crc           signed 32-bit length, bytes; crc32 (32-bit) and
//                            crc16 (16-bit) of them.
//   codec_tool md5-hex       UTF-8 text in; its upper- and lower-case forms.
//   codec_tool guid-parse    UTF-8 text in; see guidParse.
//   codec_tool guid-make     number (32-bit), two words (64-bit each); the
//                            texts of guidWithNumber and guidWithWords.
//   codec_tool xmldoc        a mode's name, a NUL byte and its input: any of
//                            the modes here, so that one batch can mix them.
//   codec_tool error-text    code (signed 32-bit), a text; see errorTexts.
//   codec_tool log-rotate    lines "open PATH MAXSIZE MAXFILES" and
//                            "write N BYTE"; per line the result and the
//                            folder's listing, one line each.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZError.h"
#include "foundation/ZGUID.h"
#include "foundation/ZNumber.h"
#include "foundation/ZLog.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/services/ZCRC.h"
#include "foundation/services/ZMD5.h"
#include "foundation/services/ZOutputStreamFileRotate.h"
#include "foundation/services/ZSHA.h"
#include "foundation/services/ZXMLEmitter.h"
#include "foundation/services/ZXMLNode.h"
#include "foundation/services/ZXMLParser.h"

#include "ToolBytes.h"

namespace {

using crosscheck::FieldReader;
using crosscheck::putBigEndian;

void putString(std::string& out, const ZString* s) {
  if (!s) {
    putBigEndian(out, 0xFFFFFFFF);
    return;
  }
  const std::string bytes = s->stdString();
  putBigEndian(out, bytes.size());
  out += bytes;
}

void putData(std::string& out, const ZData* d) {
  if (!d) {
    putBigEndian(out, 0xFFFFFFFF);
    return;
  }
  putBigEndian(out, d->length());
  out.append(reinterpret_cast<const char*>(d->bytes()), d->length());
}

ZSmartPtr<ZString> takeString(FieldReader& r) {
  const uint32_t n = static_cast<uint32_t>(r.be(4));
  ZSmartPtr<ZString> s;
  if (n == 0xFFFFFFFF) return s;
  const std::string bytes = r.take(n);
  if (r.ok()) ZString::stringWithStdString(s, bytes);
  return s;
}

// A node: its name, the attribute count and pairs in the dictionary's key
// order, the text, the child count and the children.
void putNode(std::string& out, const ZXMLNode* node) {
  ZSmartPtr<ZString> name, text;
  node->name(name);
  node->text(text);
  putString(out, name);
  ZSmartPtr<ZMutableDictionary> attributes;
  node->attributes(attributes);
  ZSmartPtr<ZMutableArray> keys;
  if (attributes) attributes->allKeys(keys);
  const uint64_t count = keys ? keys->count() : 0;
  putBigEndian(out, count);
  for (uint64_t i = 0; i < count; ++i) {
    ZObject* key = keys->objectAtIndexUnretained(i);
    ZSmartPtr<ZString> value;
    attributes->stringForKey(value, key);
    putString(out, zCast<ZString>(key));
    putString(out, value);
  }
  putString(out, text);
  ZSmartPtr<ZMutableArray> children;
  node->children(children);
  const uint64_t childCount = children ? children->count() : 0;
  putBigEndian(out, childCount);
  for (uint64_t i = 0; i < childCount; ++i)
    putNode(out, zCast<ZXMLNode>(children->objectAtIndexUnretained(i)));
}

// The inverse of putNode, into a new element; null when the record is cut.
ZSmartPtr<ZXMLElement> takeNode(FieldReader& r, int depth) {
  ZSmartPtr<ZXMLElement> element(new ZXMLElement);
  element->setName(takeString(r));
  ZSmartPtr<ZMutableDictionary> attributes;
  element->attributes(attributes);
  const uint32_t count = static_cast<uint32_t>(r.be(4));
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    ZSmartPtr<ZString> key = takeString(r), value = takeString(r);
    if (key && value) attributes->setObjectForKey(value, key);
  }
  element->setText(takeString(r));
  ZSmartPtr<ZMutableArray> children;
  element->children(children);
  const uint32_t childCount = static_cast<uint32_t>(r.be(4));
  for (uint32_t i = 0; i < childCount && r.ok() && depth < 64; ++i) {
    ZSmartPtr<ZXMLElement> child = takeNode(r, depth + 1);
    if (child) children->addObject(child);
  }
  return r.ok() ? element : ZSmartPtr<ZXMLElement>();
}

ZSmartPtr<ZData> dataOf(const std::string& in) {
  ZSmartPtr<ZData> data;
  ZData::dataWithBytes(data, in.data(), in.size());
  return data;
}

constexpr ZStringEncoding kEncodings[] = {kZStringEncodingASCII, kZStringEncodingUTF8,
                                          kZStringEncodingUTF16BE, kZStringEncodingUTF16LE,
                                          kZStringEncodingUTF32BE, kZStringEncodingUTF32LE};

ZResult xmlDocument(const std::string& in, std::string& out) {
  ZSmartPtr<ZXMLParser> parser(new ZXMLParser(in.empty() ? nullptr : dataOf(in).get()));
  ZResult r;
  std::string logged;
  {
    ZLogCapture capture;
    r = parser->parse();
    for (const std::string& line : capture.lines()) logged += line + "\n";
  }
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  putBigEndian(out, logged.size());
  out += logged;
  ZSmartPtr<ZXMLDocument> document;
  parser->document(document);
  if (r.failed()) return document ? kZResultFail : kZResultOK;
  if (!document) return kZResultFail;
  putNode(out, document);
  ZSmartPtr<ZString> text;
  document->xmlString(text);
  putString(out, text);
  for (ZStringEncoding encoding : kEncodings) {
    ZSmartPtr<ZData> data;
    document->xmlDataWithEncoding(data, encoding);
    putData(out, data);
  }
  return kZResultOK;
}

class RecordingDelegate : public ZObject, public MXMLParserDelegate {
  Z_DECLARE_CLASS_WITH_INTERFACES(RecordingDelegate, ZObject, MXMLParserDelegate)

 public:
  void didStartElement(const ZString* name, const ZDictionary* attributes) override {
    events += 'S';
    putString(events, name);
    ZSmartPtr<ZMutableArray> keys;
    if (attributes) attributes->allKeys(keys);
    const uint64_t count = keys ? keys->count() : 0;
    putBigEndian(events, count);
    for (uint64_t i = 0; i < count; ++i) {
      ZObject* key = keys->objectAtIndexUnretained(i);
      ZSmartPtr<ZString> value;
      attributes->stringForKey(value, key);
      putString(events, zCast<ZString>(key));
      putString(events, value);
    }
  }
  void didEndElement(const ZString* name) override {
    events += 'E';
    putString(events, name);
  }
  void foundCharacters(const ZString* text) override {
    events += 'C';
    putString(events, text);
  }
  void parseErrorOccurred(const ZString* error) override {
    events += 'X';
    putString(events, error);
  }

  std::string events;
};

Z_CLASS_NAME_DEF(RecordingDelegate);

ZResult xmlEvents(const std::string& in, std::string& out) {
  ZSmartPtr<ZXMLParser> parser(new ZXMLParser(in.empty() ? nullptr : dataOf(in).get()));
  ZSmartPtr<RecordingDelegate> delegate(new RecordingDelegate);
  const ZResult r = parser->parseWithDelegate(delegate.get());
  out = delegate->events;
  out += 'R';
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(r)));
  return kZResultOK;
}

ZResult xmlWrite(const std::string& in, std::string& out) {
  FieldReader r(in);
  ZSmartPtr<ZXMLElement> element = takeNode(r, 0);
  if (!element) return kZResultInvalidArguments;
  putNode(out, element);
  ZSmartPtr<ZString> text;
  element->xmlString(text);
  putString(out, text);
  ZSmartPtr<ZXMLDocument> document(new ZXMLDocument(element));
  document->xmlString(text);
  putString(out, text);
  return kZResultOK;
}

// Out: per piece the update's result (8-bit, 0 or FF), then
//   MD5: the digest by pieces, the one-shot digest;
//   SHA: finishInto with a buffer one byte short (result, 32-bit), the
//   digest by finish, a second finish without reset, finishInto after a
//   reset and updateWithData of the whole message, the one-shot digest,
//   and for 160, 224 and 256 the matching OfData form.
ZResult hashStream(const std::string& in, std::string& out) {
  FieldReader r(in);
  const uint32_t size = static_cast<uint32_t>(r.be(2));
  const uint32_t pieces = static_cast<uint32_t>(r.be(2));
  std::vector<uint32_t> lengths;
  for (uint32_t i = 0; i < pieces && r.ok(); ++i) lengths.push_back(static_cast<uint32_t>(r.be(4)));
  const std::string message = r.rest();
  if (!r.ok()) return kZResultInvalidArguments;
  // Each piece in a buffer of its own size, so the sanitizer sees overreads.
  auto feed = [&](auto&& update) {
    size_t pos = 0;
    for (uint32_t n : lengths) {
      n = static_cast<uint32_t>(std::min<size_t>(n, message.size() - pos));
      std::vector<uint8_t> piece(message.begin() + static_cast<std::ptrdiff_t>(pos),
                                 message.begin() + static_cast<std::ptrdiff_t>(pos + n));
      out += static_cast<char>(update(piece.data(), n) ? 0 : 0xFF);
      pos += n;
    }
    std::vector<uint8_t> rest(message.begin() + static_cast<std::ptrdiff_t>(pos), message.end());
    out += static_cast<char>(update(rest.data(), rest.size()) ? 0 : 0xFF);
  };
  if (size == 0) {
    ZSmartPtr<ZMD5> md5(new ZMD5);
    md5->reset();
    feed([&](const uint8_t* p, uint64_t n) {
      md5->update(p, n);
      return true;
    });
    uint8_t digest[ZMD5::kDigestLength];
    md5->finish(digest);
    out.append(reinterpret_cast<char*>(digest), sizeof digest);
    md5Digest(message.data(), message.size(), digest);
    out.append(reinterpret_cast<char*>(digest), sizeof digest);
    return kZResultOK;
  }
  ZSmartPtr<ZSHA> sha(new ZSHA(static_cast<int32_t>(size)));
  feed([&](const uint8_t* p, uint64_t n) { return sha->update(p, n).succeeded(); });
  std::vector<uint8_t> shortBuffer(sha->digestLength() > 0 ? sha->digestLength() - 1 : 0);
  putBigEndian(out, static_cast<uint32_t>(
                        static_cast<int32_t>(sha->finishInto(shortBuffer.data(), shortBuffer.size()))));
  ZSmartPtr<ZMutableData> digest;
  sha->finish(digest);
  putData(out, digest);
  sha->finish(digest);
  putData(out, digest);
  sha->reset();
  sha->updateWithData(dataOf(message));
  std::vector<uint8_t> buffer(static_cast<size_t>(std::max(sha->digestLength(), 0)));
  const ZResult intoResult = sha->finishInto(buffer.data(), buffer.size());
  putBigEndian(out, static_cast<uint32_t>(static_cast<int32_t>(intoResult)));
  out.append(reinterpret_cast<char*>(buffer.data()), intoResult.succeeded() ? buffer.size() : 0);
  ZSHA::digest(digest, static_cast<int32_t>(size), message.data(), message.size());
  putData(out, digest);
  if (size == 160) ZSHA::sha1OfData(digest, dataOf(message));
  if (size == 224) ZSHA::sha224OfData(digest, dataOf(message));
  if (size == 256) ZSHA::sha256OfData(digest, dataOf(message));
  if (size == 160 || size == 224 || size == 256) putData(out, digest);
  if (size == 256) {
    ZSHA::sha256OfBytes(digest, message.data(), message.size());
    putData(out, digest);
  }
  return kZResultOK;
}

ZResult crc(const std::string& in, std::string& out) {
  FieldReader r(in);
  const auto length = static_cast<int32_t>(r.be(4));
  const std::string bytes = r.rest();
  if (!r.ok() || (length > 0 && static_cast<size_t>(length) > bytes.size()))
    return kZResultInvalidArguments;
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  putBigEndian(out, ZCRC::crc32(copy.data(), length));
  putBigEndian(out, ZCRC::crc16(copy.data(), std::max(length, 0)), 2);
  return kZResultOK;
}

ZResult md5Hex(const std::string& in, std::string& out) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, in);
  if (!text) return kZResultInvalidArguments;
  for (bool upper : {true, false}) {
    ZSmartPtr<ZMutableString> hex;
    md5HexString(hex, text, upper);
    putString(out, hex);
  }
  return kZResultOK;
}

// Out: "-" when the text does not parse; otherwise the sixteen bytes, the
// text form, the description, the hash (64-bit) and two flags: equal to
// the GUID parsed back from its text form, and equal to its copy.
ZResult guidParse(const std::string& in, std::string& out) {
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, in);
  if (!text) return kZResultInvalidArguments;
  ZSmartPtr<ZGUID> guid;
  ZGUID::guidWithString(guid, text);
  if (!guid) {
    out = "-";
    return kZResultOK;
  }
  ZSmartPtr<ZData> data;
  guid->data(data);
  if (!data || data->length() != 16) return kZResultFail;
  out.append(reinterpret_cast<const char*>(data->bytes()), 16);
  ZSmartPtr<ZString> form;
  guid->stringValue(form);
  putString(out, form);
  ZSmartPtr<ZString> description;
  guid->description(description);
  putString(out, description);
  putBigEndian(out, guid->hash(), 8);
  ZSmartPtr<ZGUID> again;
  ZGUID::guidWithString(again, form);
  ZSmartPtr<ZObject> copy;
  guid->copy(copy);
  out += static_cast<char>(again && guid->isEqual(again) && again->hash() == guid->hash());
  out += static_cast<char>(copy && guid->isEqual(copy));
  return kZResultOK;
}

ZResult guidMake(const std::string& in, std::string& out) {
  FieldReader r(in);
  const auto n = static_cast<uint32_t>(r.be(4));
  const uint64_t w1 = r.be(8), w2 = r.be(8);
  if (!r.ok()) return kZResultInvalidArguments;
  ZSmartPtr<ZGUID> a, b;
  ZGUID::guidWithNumber(a, n);
  ZGUID::guidWithWords(b, w1, w2);
  ZSmartPtr<ZString> s;
  a->stringValue(s);
  putString(out, s);
  b->stringValue(s);
  putString(out, s);
  return kZResultOK;
}

// Out, as strings: for errorWithCode without user info its description and
// human-readable text; for errorWithHumanReadableText its code (as text),
// description and human-readable text; for errorWithCode with a dictionary
// holding the text under the tag: the dictionary's description, the error's
// description and human-readable text; the same with a number under the tag.
ZResult errorTexts(const std::string& in, std::string& out) {
  FieldReader r(in);
  const auto code = static_cast<int32_t>(r.be(4));
  ZSmartPtr<ZString> text;
  ZString::stringWithStdString(text, r.rest());
  if (!r.ok() || !text) return kZResultInvalidArguments;
  ZSmartPtr<ZString> s, number;
  ZSmartPtr<ZError> error;
  ZError::errorWithCode(error, code, nullptr);
  error->description(s);
  putString(out, s);
  error->humanReadableText(s);
  putString(out, s);
  ZError::errorWithHumanReadableText(error, text);
  ZString::stringWithCFormat(number, "%d", static_cast<int>(error->code()));
  putString(out, number);
  error->description(s);
  putString(out, s);
  error->humanReadableText(s);
  putString(out, s);
  ZSmartPtr<ZString> tag;
  ZString::stringWithUTF8String(tag, kZErrorHumanReadableTag);
  ZSmartPtr<ZNumber> seven;
  ZNumber::numberWithInt(seven, 7);
  for (ZObject* value : {static_cast<ZObject*>(text.get()), static_cast<ZObject*>(seven.get())}) {
    ZSmartPtr<ZMutableDictionary> info;
    ZMutableDictionary::dictionary(info);
    info->setObjectForKey(value, tag);
    info->description(s);
    putString(out, s);
    ZError::errorWithCode(error, code, info);
    error->description(s);
    putString(out, s);
    error->humanReadableText(s);
    putString(out, s);
  }
  return kZResultOK;
}

// "name size" (or "name dir") for every entry of the folder, sorted; a file
// of 64 bytes or less shows its bytes too.
std::string listing(const std::string& folder) {
  std::vector<std::string> entries;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = folder + "/" + name;
      struct stat info;
      if (stat(path.c_str(), &info) != 0) continue;
      std::string entry = name;
      if (S_ISDIR(info.st_mode)) {
        entry += ":dir";
      } else {
        entry += ":" + std::to_string(info.st_size);
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
          char bytes[65];
          const size_t n = std::fread(bytes, 1, sizeof bytes, f);
          std::fclose(f);
          if (n <= 64) entry += ":" + std::string(bytes, n);
        }
      }
      entries.push_back(entry);
    }
    closedir(dir);
  }
  std::sort(entries.begin(), entries.end());
  std::string all;
  for (const std::string& e : entries) all += (all.empty() ? "" : " ") + e;
  return all;
}

ZResult logRotate(const std::string& in, std::string& out) {
  ZSmartPtr<ZOutputStreamFileRotate> stream(new ZOutputStreamFileRotate);
  std::string folder;
  size_t start = 0;
  while (start < in.size()) {
    size_t end = in.find('\n', start);
    if (end == std::string::npos) end = in.size();
    const std::string line = in.substr(start, end - start);
    start = end + 1;
    char word[16] = {};
    char path[512] = {};
    long long a = 0, b = 0;
    char byte = 0;
    ZResult result = kZResultOK;
    if (std::sscanf(line.c_str(), "open %511s %lld %lld", path, &a, &b) == 3) {
      folder = path;
      folder.resize(folder.rfind('/'));
      ZSmartPtr<ZString> p;
      ZString::stringWithUTF8String(p, path);
      result = stream->openPath(p, a, b);
    } else if (std::sscanf(line.c_str(), "write %lld %c", &a, &byte) == 2 && a >= 0 &&
               a < 1 << 20) {
      const std::string bytes(static_cast<size_t>(a), byte);
      result = stream->write(bytes.data(), bytes.size());
    } else if (std::sscanf(line.c_str(), "%15s", word) != 1) {
      continue;
    } else {
      return kZResultInvalidArguments;
    }
    out += std::to_string(static_cast<int32_t>(result)) + " " + listing(folder) + "\n";
  }
  return kZResultOK;
}

}  // namespace

bool xmlDocModes(const std::string& mode, const std::string& in, std::string& out,
                 ZResult* result) {
  if (mode == "xmldoc") {
    const size_t end = in.find('\0');
    if (end == std::string::npos || in.substr(0, end) == "xmldoc" ||
        !xmlDocModes(in.substr(0, end), in.substr(end + 1), out, result))
      *result = kZResultInvalidArguments;
    return true;
  }
  if (mode == "xml-doc") *result = xmlDocument(in, out);
  else if (mode == "xml-events") *result = xmlEvents(in, out);
  else if (mode == "xml-write") *result = xmlWrite(in, out);
  else if (mode == "hash") *result = hashStream(in, out);
  else if (mode == "crc") *result = crc(in, out);
  else if (mode == "md5-hex") *result = md5Hex(in, out);
  else if (mode == "guid-parse") *result = guidParse(in, out);
  else if (mode == "guid-make") *result = guidMake(in, out);
  else if (mode == "error-text") *result = errorTexts(in, out);
  else if (mode == "log-rotate") *result = logRotate(in, out);
  else return false;
  return true;
}
