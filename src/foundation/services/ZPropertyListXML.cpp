// The XML entry points of ZPropertyList: reading through the XML parser in
// delegate mode, writing through the XML emitter.
#include <charconv>
#include <cstdio>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZData.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZFileManager.h"
#include "foundation/ZNumber.h"
#include "foundation/ZPropertyList.h"
#include "foundation/ZString.h"
#include "foundation/services/ZBase64.h"
#include "foundation/services/ZPropertyListXMLReader.h"
#include "foundation/services/ZXMLEmitter.h"
#include "foundation/services/ZXMLParser.h"

namespace {

ZSmartPtr<ZString> literal(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// Writes one element holding only text. A failure returns with the element left open, so the
// caller has to give up the whole document.
ZResult writeElementText(ZXMLEmitter* emitter, const char* element, const ZString* text) {
  ZSmartPtr<ZString> name = literal(element);
  ZResult r = emitter->startElement(name, nullptr, false);
  if (r.failed()) return r;
  r = emitter->writeText(text);
  if (r.failed()) return r;
  emitter->endElement(name);
  return kZResultOK;
}

ZResult writeElementText(ZXMLEmitter* emitter, const char* element, const char* text) {
  return writeElementText(emitter, element, literal(text));
}

// Writes one value and, for a container, recurses into its children with depth + 1. The root has
// depth 0 but is already the second element, inside "<plist>", so a value at depth d is element d
// + 2 and the last depth that fits the reader is kZXMLMaxDepth - 2. On failure the output stays
// partly written and must be discarded.
ZResult writeXMLValue(ZXMLEmitter* emitter, const ZObject* object, int32_t depth) {
  // The reader takes at most kZXMLMaxDepth nested elements, "<plist>" one
  // of them: a deeper tree written would not read back.
  if (depth > kZPropertyListMaxDepth || depth > kZXMLMaxDepth - 2) return kZResultFail;
  char buf[64];
  if (const ZNumber* n = zCast<ZNumber>(object)) {
    // A bool is an empty element named after its value, with no text. Unsigned kinds have their
    // own branch because the signed one would turn 18446744073709551615 into -1.
    switch (n->kind()) {
      case ZNumber::kBool:
        return emitter->startElement(literal(n->boolValue() ? "true" : "false"), nullptr, true);
      case ZNumber::kUnsignedInt:
      case ZNumber::kUnsignedLongLong: {
        // to_chars writes no terminator, so one byte of the buffer is held back for the zero
        // stored next. A 64-bit value needs at most 20 characters, well within the 63 left.
        auto r = std::to_chars(buf, buf + sizeof buf - 1, n->unsignedLongLongValue());
        *r.ptr = 0;
        return writeElementText(emitter, "integer", buf);
      }
      case ZNumber::kFloat:
      case ZNumber::kDouble: {
        // A length of 0 means there is no text for this number; failing here avoids writing an
        // empty "real" element.
        if (n->realText(buf, sizeof buf) == 0) return kZResultFail;
        return writeElementText(emitter, "real", buf);
      }
      default: {
        auto r = std::to_chars(buf, buf + sizeof buf - 1, n->longLongValue());
        *r.ptr = 0;
        return writeElementText(emitter, "integer", buf);
      }
    }
  }
  if (const ZString* s = zCast<ZString>(object)) return writeElementText(emitter, "string", s);
  if (const ZDictionary* d = zCast<ZDictionary>(object)) {
    ZSmartPtr<ZString> dict = literal("dict");
    ignoreResult(emitter->startElement(dict, nullptr, false),
                 "the emitter keeps its first failure for the final result");
    ZDictionaryIterator it(d, true);
    ZSmartPtr<ZObject> key, value;
    while (it.nextKeyAndValue(key, value)) {
      const ZString* keyText = zCast<ZString>(key.get());
      // The format has only text keys, so another key type fails the whole document rather than
      // dropping the entry.
      if (!keyText) return kZResultFail;
      // Key and value are siblings, paired only by their order: an entry a = 1 becomes a "key"
      // element with a, then an "integer" element with 1.
      ZResult r = writeElementText(emitter, "key", keyText);
      if (r.failed()) return r;
      r = writeXMLValue(emitter, value, depth + 1);
      if (r.failed()) return r;
    }
    emitter->endElement(dict);
    return kZResultOK;
  }
  if (const ZArray* a = zCast<ZArray>(object)) {
    ZSmartPtr<ZString> array = literal("array");
    ignoreResult(emitter->startElement(array, nullptr, false),
                 "the emitter keeps its first failure for the final result");
    for (uint64_t i = 0; i < a->count(); ++i) {
      ZResult r = writeXMLValue(emitter, a->objectAtIndexUnretained(i), depth + 1);
      if (r.failed()) return r;
    }
    emitter->endElement(array);
    return kZResultOK;
  }
  if (const ZDate* date = zCast<ZDate>(object)) {
    int32_t day, month, year, hour, minute, second;
    date->getComponents(true, &day, &month, &year, &hour, &minute, &second, nullptr);
    // Zero padding keeps the fields at fixed places, as in 2024-03-05T07:08:09Z, where the Z marks
    // UTC. Only whole seconds are written.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                  minute, second);
    return writeElementText(emitter, "date", buf);
  }
  if (const ZData* data = zCast<ZData>(object)) {
    ZSmartPtr<ZString> text;
    base64EncodeBytes(text, data->bytes(), data->length());
    return writeElementText(emitter, "data", text);
  }
  // A type with no property list element fails the conversion instead of leaving a hole, which
  // inside a dictionary would put a key without its value.
  return kZResultFail;
}

}  // namespace

// The parser drives the reader through delegate calls while the reader builds the tree; out stays
// null when data is null or parsing fails.
void ZPropertyList::objectFromXMLData(ZSmartPtr<ZObject>& out, const ZData* data) {
  out = nullptr;
  if (!data) return;
  ZSmartPtr<ZXMLParser> parser(new ZXMLParser(data));
  ZSmartPtr<ZPropertyListXMLReader> reader(new ZPropertyListXMLReader);
  // Returning before the result is fetched keeps a tree built from the part before the error from
  // reaching the caller.
  if (parser->parseWithDelegate(reader).failed()) return;
  reader->result(out);
}

// Builds the document in memory in a fixed order: declaration, document type, "<plist>", the
// value, the closing tag. The bytes are taken from the emitter only at the end.
void ZPropertyList::XMLData(ZSmartPtr<ZData>& out, const ZObject* object) {
  out = nullptr;
  ZSmartPtr<ZXMLEmitter> emitter(new ZXMLEmitter(kZStringEncodingUTF8));
  emitter->writeDeclaration();
  emitter->writeRaw(literal("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"));
  ZSmartPtr<ZMutableDictionary> version;
  ZMutableDictionary::dictionary(version);
  version->setObjectForKey(literal("1.0"), literal("version"));
  ZSmartPtr<ZString> plist = literal("plist");
  ignoreResult(emitter->startElement(plist, version, false),
               "the emitter keeps its first failure for the final result");
  // out is still null here, and the half-written document goes away with the emitter.
  if (writeXMLValue(emitter, object, 0).failed()) return;
  emitter->endElement(plist);
  emitter->data(out);
}

ZResult ZPropertyList::writeXMLToFile(const ZObject* object, const ZString* path) {
  if (!path) return kZResultInvalidArguments;
  ZSmartPtr<ZData> data;
  // The conversion finishes before the file manager is involved, so an object that cannot be
  // written as XML leaves a file already at path untouched.
  XMLData(data, object);
  if (!data) return kZResultFail;
  ZSmartPtr<ZFileManager> manager;
  ZFileManager::defaultManager(manager);
  if (!manager) return kZResultNotImplemented;
  return manager->writeFile(path, data);
}
