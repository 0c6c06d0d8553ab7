// codec_tool modes over the HTTP message parser and its streams, multipart
// bodies and URLs (see httpparse_crosscheck.py). Answers are lines
// "key value"; texts and bytes are written as lower-case hex ("-" for
// null, "" for empty).
//
//   codec_tool hp-feed       response flag (1 byte), head-only flag (1
//                            byte), cut count (32-bit) and cut offsets
//                            (32-bit each), then the message: fed one piece
//                            at a time until a failure or the end; per feed
//                            "feed result consumed state", then the record.
//   codec_tool hp-stream     response flag, segment count, segments (32-bit
//                            length each): the head read through a message
//                            stream over a source that pauses between the
//                            segments, then the rest read through the
//                            stream; "result", the record and "rest".
//   codec_tool hp-chunked    segment count and segments, read-size count and
//                            sizes: the chunked decoder over the same
//                            pausing source; "end result", "data" and "rest"
//                            (the decoder's surplus and the unread source).
//   codec_tool hp-url        a URL text; "null", or its parts, full text,
//                            path text and parameters (sorted).
//   codec_tool hp-params     a text; parametersFromString (sorted pairs).
//   codec_tool hp-query      NUL-separated keys and values;
//                            queryStringFromDictionary.
//   codec_tool hp-mime-write per part four fields (name, file name, content
//                            type, data; a lone 0x01 is null), NUL apart:
//                            "boundary" and "body".
//   codec_tool hp-mime-parse boundary, NUL, body: "null" or the parts.
#include <algorithm>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZEnumerator.h"
#include "foundation/ZInputStream.h"
#include "foundation/ZNumber.h"
#include "foundation/ZResult.h"
#include "foundation/ZString.h"
#include "foundation/ZURL.h"
#include "http/ZHTTPChunkedInputStream.h"
#include "http/ZHTTPHeader.h"
#include "http/ZHTTPMessage.h"
#include "http/ZHTTPMessageInputStream.h"
#include "http/ZMIMENode.h"

#include "ToolBytes.h"

namespace {

using crosscheck::FieldReader;

std::string hex(const std::string& bytes) { return crosscheck::hexText(bytes); }

std::string hex(const ZData* d) {
  if (!d) return "-";
  return hex(std::string(reinterpret_cast<const char*>(d->bytes()), d->length()));
}

// Through the data, not the C string: a text may hold NUL.
std::string hex(const ZString* s) {
  if (!s) return "-";
  ZSmartPtr<ZData> bytes;
  s->dataUsingEncoding(bytes, kZStringEncodingUTF8);
  return bytes ? hex(bytes) : "?";
}

ZSmartPtr<ZString> str(const std::string& text) {
  ZSmartPtr<ZString> s;
  if (text != "\x01") ZString::stringWithBytes(s, text.data(), text.size(), kZStringEncodingUTF8);
  return s;
}

// Sorted "prefix key value" lines of a dictionary of strings.
std::string sortedPairs(const char* prefix, const ZDictionary* values) {
  std::vector<std::string> lines;
  ZSmartPtr<ZEnumerator> keys;
  values->keyEnumerator(keys);
  for (ZSmartPtr<ZObject> key; keys->nextObject(key);) {
    ZSmartPtr<ZObject> value;
    values->objectForKey(value, key.get());
    lines.push_back(std::string(prefix) + " " + hex(zCast<ZString>(key.get())) + " " +
                    hex(zCast<ZString>(value.get())) + "\n");
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l;
  return out;
}

std::string record(const ZHTTPMessage* m) {
  std::string out = "kind " + std::to_string(m->kind()) + "\nstate " +
                    std::to_string(m->state()) + "\n";
  out += "method " + hex(m->method()) + "\ntarget " + hex(m->target()) + "\nversion " +
         hex(m->version()) + "\nstatus " + std::to_string(m->statusCode()) + "\nreason " +
         hex(m->reasonPhrase()) + "\n";
  out += sortedPairs("header", m->headers()->fields());
  out += "body " + hex(m->body()) + "\n";
  return out;
}

// Hands out its segments in turn: a read that reaches the end of one
// segment answers "nothing yet" once before the next segment starts; after
// the last one, the end.
class PausingSource : public ZInputStream {
 public:
  static constexpr const char kName[] = "CodecToolPausingSource";
  explicit PausingSource(std::vector<std::string> segments) : m_segments(std::move(segments)) {}
  const char* className() const override { return kName; }
  ZResult waitForDataWithTimeout(double) override {
    if (m_pos == m_segments[m_index].size() && m_index + 1 < m_segments.size()) {
      ++m_index;
      m_pos = 0;
    }
    return m_pos < m_segments[m_index].size() ? kZResultOK : kZResultEOF;
  }
  ZResult read(void* buffer, uint64_t length, uint64_t* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    if (m_pos == m_segments[m_index].size()) {
      if (m_index + 1 == m_segments.size()) return kZResultEOF;
      ++m_index;
      m_pos = 0;
      return kZResultSocketEmpty;
    }
    const uint64_t n = std::min<uint64_t>(length, m_segments[m_index].size() - m_pos);
    std::copy_n(m_segments[m_index].data() + m_pos, n, static_cast<char*>(buffer));
    m_pos += n;
    if (bytesRead) *bytesRead = n;
    addBytesRead(n);
    return kZResultOK;
  }
  std::string unread() const {
    std::string out = m_segments[m_index].substr(m_pos);
    for (size_t i = m_index + 1; i < m_segments.size(); ++i) out += m_segments[i];
    return out;
  }

 private:
  std::vector<std::string> m_segments;
  size_t m_index = 0;
  size_t m_pos = 0;
};

std::vector<std::string> readSegments(FieldReader& r) {
  std::vector<std::string> segments;
  const uint64_t count = r.be(4);
  for (uint64_t i = 0; i < count && r.ok(); ++i) segments.push_back(r.take(r.be(4)));
  if (segments.empty()) segments.emplace_back();
  return segments;
}

ZResult feedMode(const std::string& in, std::string& out) {
  FieldReader r(in);
  const bool response = r.be(1) != 0;
  const bool headOnly = r.be(1) != 0;
  std::vector<uint64_t> cuts;
  for (uint64_t n = r.be(4), i = 0; i < n && r.ok(); ++i) cuts.push_back(r.be(4));
  const std::string message = r.rest();
  if (!r.ok()) return kZResultFail;
  cuts.push_back(0);
  cuts.push_back(message.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  ZSmartPtr<ZHTTPMessage> m;
  if (response)
    ZHTTPMessage::createForResponse(m);
  else
    ZHTTPMessage::createForRequest(m);
  for (size_t i = 0; i + 1 < cuts.size() && cuts[i + 1] <= message.size(); ++i) {
    uint64_t consumed = 0;
    const ZResult result =
        m->feed(message.data() + cuts[i], cuts[i + 1] - cuts[i], &consumed, headOnly);
    out += "feed " + std::to_string(static_cast<int32_t>(result)) + " " +
           std::to_string(consumed) + " " + std::to_string(m->state()) + "\n";
    if (result.failed() || m->isComplete() || (headOnly && m->isHeadComplete())) break;
  }
  out += record(m);
  return kZResultOK;
}

ZResult streamMode(const std::string& in, std::string& out) {
  FieldReader r(in);
  const bool response = r.be(1) != 0;
  std::vector<std::string> segments = readSegments(r);
  if (!r.ok()) return kZResultFail;
  ZSmartPtr<PausingSource> source = new PausingSource(segments);
  ZSmartPtr<ZHTTPMessageInputStream> stream = new ZHTTPMessageInputStream(source, !response);
  stream->setTimeout(1);
  ZSmartPtr<ZHTTPMessage> m;
  if (response)
    ZHTTPMessage::createForResponse(m);
  else
    ZHTTPMessage::createForRequest(m);
  const ZResult result = m->readHeadFromStream(stream);
  out += "result " + std::to_string(static_cast<int32_t>(result)) + "\n" + record(m);
  if (result.failed()) return kZResultOK;
  std::string rest;
  char buffer[97];
  for (int guard = 0; guard < 1000000; ++guard) {
    uint64_t count = 0;
    const ZResult rr = stream->read(buffer, sizeof buffer, &count);
    rest.append(buffer, count);
    if (rr.failed() && rr != kZResultSocketEmpty) break;
  }
  out += "rest " + hex(rest) + "\n";
  return kZResultOK;
}

ZResult chunkedMode(const std::string& in, std::string& out) {
  FieldReader r(in);
  std::vector<std::string> segments = readSegments(r);
  std::vector<uint64_t> sizes;
  for (uint64_t n = r.be(4), i = 0; i < n && r.ok(); ++i) sizes.push_back(r.be(4));
  if (!r.ok() || sizes.empty()) return kZResultFail;
  ZSmartPtr<PausingSource> source = new PausingSource(segments);
  ZSmartPtr<ZHTTPChunkedInputStream> chunked = new ZHTTPChunkedInputStream;
  ignoreResult(chunked->setSource(source), "the cross-check compares what this produces");
  std::string data;
  std::vector<char> buffer;
  ZResult result = kZResultOK;
  int emptyReads = 0;
  for (size_t i = 0; emptyReads < 4; ++i) {
    const uint64_t size = sizes[i % sizes.size()];
    buffer.assign(size + 1, '\0');
    uint64_t count = 0;
    result = chunked->read(buffer.data(), size, &count);
    if (count > size) return kZResultFail;
    data.append(buffer.data(), count);
    if (result.failed() && result != kZResultSocketEmpty) break;
    // A read without bytes while the source has none left ends it.
    emptyReads = count == 0 && source->unread().empty() ? emptyReads + 1 : 0;
  }
  ZSmartPtr<ZData> surplus;
  chunked->surplus(surplus);
  std::string rest = surplus ? std::string(reinterpret_cast<const char*>(surplus->bytes()),
                                           surplus->length())
                             : std::string();
  rest += source->unread();
  out = "end " + std::to_string(static_cast<int32_t>(result)) + "\nfinished " +
        (chunked->isFinished() ? "1" : "0") + "\ndata " + hex(data) + "\nrest " + hex(rest) +
        "\n";
  return kZResultOK;
}

ZResult urlMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZURL> url;
  ZURL::URLWithString(url, str(in).get());
  if (!url) {
    out = "null\n";
    return kZResultOK;
  }
  auto part = [&](const char* key, void (ZURL::*get)(ZSmartPtr<ZString>&) const) {
    ZSmartPtr<ZString> s;
    (url.get()->*get)(s);
    out += std::string(key) + " " + hex(s) + "\n";
  };
  part("scheme", &ZURL::scheme);
  part("user", &ZURL::user);
  part("password", &ZURL::password);
  part("host", &ZURL::host);
  ZSmartPtr<ZNumber> port;
  url->port(port);
  out += "port " + (port ? std::to_string(port->longLongValue()) : std::string("-")) + "\n";
  part("path", &ZURL::path);
  part("query", &ZURL::query);
  part("fragment", &ZURL::fragment);
  ZSmartPtr<ZString> text;
  url->absoluteString(text);
  out += "absolute " + hex(text) + "\n";
  url->pathQueryString(text);
  out += "pathquery " + hex(text) + "\n";
  ZSmartPtr<ZDictionary> parameters;
  url->parameters(parameters);
  out += parameters ? "parameters\n" + sortedPairs("param", parameters) : "noparameters\n";
  ZSmartPtr<ZURL> again;
  url->absoluteString(text);
  ZURL::URLWithString(again, text);
  out += std::string("equal ") + (again && again->isEqual(url) ? "1" : "0") + "\n";
  return kZResultOK;
}

ZResult paramsMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZURL::parametersFromString(d, str(in).get());
  out = sortedPairs("param", d);
  return kZResultOK;
}

ZResult queryMode(const std::string& in, std::string& out) {
  ZSmartPtr<ZMutableDictionary> d;
  ZMutableDictionary::dictionary(d);
  auto f = crosscheck::splitFields(in, '\0');
  for (size_t i = 0; i + 1 < f.size(); i += 2) d->setObjectForKey(str(f[i + 1]), str(f[i]));
  ZSmartPtr<ZString> text;
  ZURL::queryStringFromDictionary(text, d);
  out = hex(text);
  return kZResultOK;
}

ZResult mimeWriteMode(const std::string& in, std::string& out) {
  auto f = crosscheck::splitFields(in, '\0');
  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  for (size_t i = 0; i + 3 < f.size(); i += 4) {
    ZSmartPtr<ZMIMENode> part;
    ZMIMENode::create(part);
    part->setName(str(f[i]));
    part->setFilename(str(f[i + 1]));
    if (ZSmartPtr<ZString> type = str(f[i + 2])) part->setContentType(type);
    ZSmartPtr<ZData> data;
    ZData::dataWithBytes(data, f[i + 3].data(), f[i + 3].size());
    part->setData(data);
    part->setName(str(f[i]));
    part->setFilename(str(f[i + 1]));
    parts->addObject(part);
  }
  ZSmartPtr<ZData> body;
  ZSmartPtr<ZString> boundary;
  ZMIMENode::multipartBody(body, parts, boundary);
  out = "boundary " + hex(boundary) + "\nbody " + hex(body) + "\n";
  return kZResultOK;
}

ZResult mimeParseMode(const std::string& in, std::string& out) {
  const size_t nul = in.find('\0');
  if (nul == std::string::npos) return kZResultFail;
  ZSmartPtr<ZData> body;
  ZData::dataWithBytes(body, in.data() + nul + 1, in.size() - nul - 1);
  ZSmartPtr<ZMutableArray> parts;
  ZMIMENode::parseMultipart(parts, body, str(in.substr(0, nul)));
  if (!parts) {
    out = "null\n";
    return kZResultOK;
  }
  for (uint64_t i = 0; i < parts->count(); ++i) {
    auto* part = zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
    out += "part " + hex(part->name()) + " " + hex(part->filename()) + " " + hex(part->data()) +
           "\n" + sortedPairs("header", part->headers());
  }
  return kZResultOK;
}

}  // namespace

bool httpParseModes(const std::string& mode, const std::string& in, std::string& out,
                    ZResult* result) {
  if (mode == "hp-feed")
    *result = feedMode(in, out);
  else if (mode == "hp-stream")
    *result = streamMode(in, out);
  else if (mode == "hp-chunked")
    *result = chunkedMode(in, out);
  else if (mode == "hp-url")
    *result = urlMode(in, out);
  else if (mode == "hp-params")
    *result = paramsMode(in, out);
  else if (mode == "hp-query")
    *result = queryMode(in, out);
  else if (mode == "hp-mime-write")
    *result = mimeWriteMode(in, out);
  else if (mode == "hp-mime-parse")
    *result = mimeParseMode(in, out);
  else
    return false;
  return true;
}
