/*
 * Holds one part of a form as headers, data and two names, and turns a list of parts into a
 * multipart body and back. multipartBody() checks the names, draws a boundary that occurs in no
 * part's data, then writes the parts in order. parseMultipart() walks from delimiter to delimiter,
 * filling a new part's headers before handing it its bytes. That order matters: setData() derives
 * both names from the headers and overwrites earlier ones, so code building a part by hand sets
 * the names after the data.
 */
#include "http/ZMIMENode.h"

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLog.h"
#include "foundation/ZRandom.h"
#include "foundation/ZString.h"
#include "http/ZHTTPText.h"

Z_CLASS_NAME_DEF(ZMIMENode);

namespace {

const char kTag[] = "ZMIMENode";
constexpr size_t kBoundaryLength = 8;

// Borrows the bytes without copying: the view is good only while the data object lives unchanged.
// Null and empty data both give an empty view.
std::string_view view(const ZData* data) {
  if (!data || data->length() == 0) return {};
  return {reinterpret_cast<const char*>(data->bytes()), static_cast<size_t>(data->length())};
}

// The value of a Content-Disposition parameter, or null.
ZSmartPtr<ZString> dispositionParameter(const std::string& disposition, std::string_view name) {
  std::string_view value;
  return zhttp::parameterValue(disposition, name, &value) ? zhttp::string(value) : nullptr;
}

// Null fits, as there is nothing to write. The explicit length of 4 keeps the NUL in the set of
// refused characters; a plain literal would end before it.
bool fitsQuoted(const ZString* text) {
  return !text ||
         zhttp::utf8(text).find_first_of(std::string_view("\"\r\n\0", 4)) == std::string::npos;
}

}  // namespace

ZMIMENode::ZMIMENode() { ZMutableDictionary::dictionary(m_headers); }

void ZMIMENode::create(ZSmartPtr<ZMIMENode>& out) { out = new ZMIMENode; }

void ZMIMENode::createTextPart(ZSmartPtr<ZMIMENode>& out, const ZString* name,
                               const ZString* text) {
  create(out);
  const std::string bytes = zhttp::utf8(text);
  ZData::dataWithBytes(out->m_data, bytes.data(), bytes.size());
  out->setContentType(zhttp::string("text/plain; charset=utf-8"));
  out->setName(name);
}

void ZMIMENode::setData(const ZData* data) {
  m_data = const_cast<ZData*>(data);
  ZSmartPtr<ZString> disposition;
  m_headers->stringForKey(disposition, zhttp::string("content-disposition"));
  const std::string text = zhttp::utf8(disposition);
  m_name = disposition ? dispositionParameter(text, "name") : nullptr;
  m_filename = disposition ? dispositionParameter(text, "filename") : nullptr;
}

// A null name or value leaves the headers as they were, so a null can't remove a field. The name
// is stored as given, while the look-ups here use lower case.
void ZMIMENode::setHeader(const ZString* name, const ZString* value) {
  if (name && value)
    m_headers->setObjectForKey(const_cast<ZString*>(value), const_cast<ZString*>(name));
}

void ZMIMENode::setContentType(const ZString* value) {
  setHeader(zhttp::string("content-type"), value);
}

void ZMIMENode::contentType(ZSmartPtr<ZString>& out) const {
  m_headers->stringForKey(out, zhttp::string("content-type"));
}

void ZMIMENode::multipartBody(ZSmartPtr<ZData>& out, const ZArray* parts,
                              ZSmartPtr<ZString>& boundary) {
  out = nullptr;
  const uint64_t count = parts ? parts->count() : 0;
  for (uint64_t i = 0; i < count; ++i) {
    auto* part = zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
    if (part && (!fitsQuoted(part->m_name) || !fitsQuoted(part->m_filename))) {
      zLog(kTag, nullptr, 3, "part name unfit for a header line");
      return;
    }
  }
  std::string mark;
  // Draws again until no part's data contains the mark, since data holding the delimiter would be
  // split there on parsing.
  for (bool clash = true; clash;) {
    mark.clear();
    // The cast to unsigned keeps the remainder within 0 to 24, so the letters run from 'a' to 'y'.
    for (size_t i = 0; i < kBoundaryLength; ++i)
      mark.push_back(static_cast<char>('a' + static_cast<uint32_t>(randomNumber()) % 25));
    clash = false;
    for (uint64_t i = 0; i < count && !clash; ++i) {
      auto* part = zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
      if (part && view(part->m_data).find(mark) != std::string_view::npos) clash = true;
    }
  }
  std::string body;
  for (uint64_t i = 0; i < count; ++i) {
    auto* part = zCast<ZMIMENode>(parts->objectAtIndexUnretained(i));
    if (!part) continue;
    if (i > 0) body += "\r\n";
    (body += "--") += mark + "\r\n";
    (body += "Content-Disposition: form-data; name=\"") += zhttp::utf8(part->m_name);
    // The name's closing quote is still owed here: this branch writes it and opens the file
    // name's, and the next line closes whichever came last.
    if (part->m_filename) (body += "\"; filename=\"") += zhttp::utf8(part->m_filename);
    body += "\"\r\n";
    // Besides the names, the content type is the one header written; others set on the part are
    // left out.
    ZSmartPtr<ZString> type;
    part->contentType(type);
    (body += "Content-Type: ") += zhttp::utf8(type) + "\r\n\r\n";
    body += view(part->m_data);
  }
  (body += "\r\n--") += mark + "--\r\n\r\n";
  ZData::dataWithBytes(out, body.data(), body.size());
  boundary = zhttp::string(mark);
}

void ZMIMENode::parseMultipart(ZSmartPtr<ZMutableArray>& out, const ZData* body,
                               const ZString* boundary) {
  out = nullptr;
  const std::string_view data = view(body);
  if (!boundary || boundary->length() == 0) return;
  const std::string delimiter = "--" + zhttp::utf8(boundary);
  const std::string separator = "\r\n" + delimiter;
  if (data.substr(0, delimiter.size()) != delimiter) return;

  ZSmartPtr<ZMutableArray> parts;
  ZMutableArray::create(parts);
  size_t t = delimiter.size();
  for (;;) {
    // At each turn t stands just behind a delimiter. Anything but CR LF there means a longer word,
    // such as "--bX" for boundary "b", or a cut body.
    if (data.substr(t, 2) != "\r\n") return;
    const size_t next = data.find(separator, t);
    if (next == std::string_view::npos) return;
    const size_t headEnd = data.find("\r\n\r\n", t);
    // The blank line must end before the next separator's own CR LF begins. In "--b\r\nname:
    // a\r\n\r\n--b--\r\n" the head ends at 12 + 4 = 16 but the separator starts at 14, so the body
    // is refused; one more CR LF makes it an empty part.
    if (headEnd == std::string_view::npos || headEnd + 4 > next) return;

    ZSmartPtr<ZMIMENode> part;
    create(part);
    std::string_view block = data.substr(t + 2, headEnd + 4 - (t + 2));
    while (!block.empty()) {
      const size_t lineEnd = block.find("\r\n");
      const std::string_view line = block.substr(0, lineEnd);
      block.remove_prefix(lineEnd == std::string_view::npos ? block.size() : lineEnd + 2);
      const size_t colon = line.find(':');
      // The empty line ends the head. A line without a colon ends it too, without an error, and
      // the fields after it are not read.
      if (line.empty() || colon == std::string_view::npos) break;
      for (char c : line)
        if (static_cast<unsigned char>(c) > 127) return;
      part->setHeader(zhttp::string(zhttp::lowercased(line.substr(0, colon))),
                      zhttp::string(zhttp::trimmed(line.substr(colon + 1))));
    }
    const std::string_view content = data.substr(headEnd + 4, next - (headEnd + 4));
    ZSmartPtr<ZData> partData;
    ZData::dataWithBytes(partData, content.data(), content.size());
    part->setData(partData);
    parts->addObject(part);

    t = next + separator.size();
    // The parts are handed out only here, so a body cut earlier gives null. Bytes after this CR LF
    // are ignored, such as the extra line break multipartBody() writes.
    if (data.substr(t, 4) == "--\r\n") {
      out = parts;
      return;
    }
  }
}

ZMIMENode::~ZMIMENode() = default;
