// One part of a multipart/form-data body (RFC 7578): its header fields
// (lower-case names), its data, and the form field name and file name taken
// from its Content-Disposition. Also writes a list of parts as a multipart
// body with a boundary of its own, and parses such a body back.
//
// Threading: no lock; one thread at a time.
#pragma once

#include "foundation/ZObject.h"
#include "foundation/ZString.h"

class ZArray;
class ZData;
class ZMutableArray;
class ZMutableDictionary;

class ZMIMENode : public ZObject {
  Z_DECLARE_CLASS(ZMIMENode, ZObject)

 public:
  ~ZMIMENode() override;
  static void create(ZSmartPtr<ZMIMENode>& out);
  // UTF-8 text with "content-type" "text/plain; charset=utf-8".
  static void createTextPart(ZSmartPtr<ZMIMENode>& out, const ZString* name, const ZString* text);

  // Stores the data, then takes name and file name from the
  // "content-disposition" header (null when it names none).
  void setData(const ZData* data);
  void setName(const ZString* name) { m_name = const_cast<ZString*>(name); }
  void setFilename(const ZString* name) { m_filename = const_cast<ZString*>(name); }
  void setHeader(const ZString* name, const ZString* value);
  void setContentType(const ZString* value);
  void contentType(ZSmartPtr<ZString>& out) const;

  ZString* name() const { return m_name.get(); }
  ZString* filename() const { return m_filename.get(); }
  ZData* data() const { return m_data.get(); }
  ZMutableDictionary* headers() const { return m_headers.get(); }

  // The parts as a multipart body; the boundary chosen goes to boundary.
  // Null when a name or file name holds a double quote, CR, LF or NUL,
  // which would break the part's header line.
  static void multipartBody(ZSmartPtr<ZData>& out, const ZArray* parts,
                            ZSmartPtr<ZString>& boundary);
  // The parts of a well-formed body for the boundary; null for any framing
  // error.
  static void parseMultipart(ZSmartPtr<ZMutableArray>& out, const ZData* body,
                             const ZString* boundary);

 private:
  ZMIMENode();

  ZSmartPtr<ZMutableDictionary> m_headers;
  ZSmartPtr<ZData> m_data;
  ZSmartPtr<ZString> m_name;
  ZSmartPtr<ZString> m_filename;
};
