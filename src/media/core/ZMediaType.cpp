/*
 * Builds, compares, prints and codes a stream description made of two integers and a dictionary
 * keyed by boxed integer ids. The typed getters all go through attribute(), so the boxing of a key
 * stays in one helper. The constructor and decode both leave a dictionary in m_attributes, and the
 * other methods use it without a null check. encode and decode are mirror images that share field
 * numbers 0, 1 and 2, so a change in one needs the same change in the other.
 */
#include "media/core/ZMediaType.h"

#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZMediaType);
Z_CLASS_NAME_DEF(ZMutableMediaType);

namespace {

// An instance made through this registration is empty, with both codes 0, and gets its content
// from decode.
const ZClassRegistration gRegistration(ZMediaType::kClassName, &ZMediaType::createInstance);

struct NamedCode {
  int32_t code;
  const char* name;
};

// These strings are output: description prints them and the tests compare them letter by letter. A
// code missing here, such as 302, prints as its number.
constexpr NamedCode kFormatNames[] = {
    {100, "kZMediaTypeRGB565BE"},   {101, "kZMediaTypeRGB565LE"},
    {102, "kZMediaTypeRGB555BE"},   {103, "kZMediaTypeRGB555LE"},
    {200, "kZMediaTypeARGB"},       {201, "kZMediaTypeRGBA"},
    {202, "kZMediaTypeRGB24"},      {300, "kZMediaTypeYV12"},
    {301, "kZMediaType2VUY"},       {304, "kZMediaTypeNV12"},
    {400, "h264"},                  {401, "kZMediaTypeJPEG"},
    {402, "kZMediaTypeMPG4"},       {403, "kZMediaTypeXVID"},
    {404, "kZMediaTypeMSMPEG4V3"},  {405, "kZMediaTypeCinepak"},
    {406, "kZMediaTypeMPEG2Video"}, {407, "kZMediaTypeSVQ3"},
    {409, "kZMediaTypeRFBDiff"},    {410, "kZMediaTypeAVCC"},
    {414, "zvs"},                   {416, "progressive"},
    {418, "hevc"},                  {1000, "pcm"},
    {1001, "kZMediaTypePCM_U8"},    {1101, "kZMediaTypeMP2"},
    {1102, "mp3"},                  {1103, "mp4a"},
    {1104, "kZMediaTypeADTS"},      {1105, "kZMediaTypeQDM2"},
    {1106, "opus"},
};

// Ids 12, 24, 25 and 26 have no entry, so attributeName gives null for them and description prints
// the number.
constexpr NamedCode kAttributeNames[] = {
    {0, "kZMediaTypeFrameRate"},
    {1, "kZMediaTypeWidth"},
    {2, "kZMediaTypeHeight"},
    {3, "kZMediaTypeAspectWidth"},
    {4, "kZMediaTypeAspectHeight"},
    {5, "kZMediaTypeScale"},
    {6, "kZMediaTypeYOffset"},
    {7, "kZMediaTypeYPitch"},
    {8, "kZMediaTypeUOffset"},
    {9, "kZMediaTypeUPitch"},
    {10, "kZMediaTypeVOffset"},
    {11, "kZMediaTypeVPitch"},
    {13, "kZMediaTypeUVPitch"},
    {14, "kZMediaTypePitch"},
    {15, "kZMediaTypeSize"},
    {16, "kZMediaTypeExtraDataAnnexB"},
    {17, "kZMediaTypeExtraDataAVCC"},
    {18, "kZMediaTypeSampleRate"},
    {19, "kZMediaTypeChannels"},
    {20, "kZMediaTypeDepthBits"},
    {21, "kZMediaTypeBlockAlign"},
    {22, "kZMediaTypeAvgBytesPerSec"},
    {23, "kZMediaTypeOSTypeInternalDescriptionData"},
};

// The array is taken by reference so that N is deduced and the loop knows its end; a table needs
// no terminator. The first match wins.
template <size_t N>
const char* lookUp(const NamedCode (&table)[N], int32_t code) {
  for (const NamedCode& entry : table)
    if (entry.code == code) return entry.name;
  return nullptr;
}

// The dictionary takes objects as keys. A fresh number is made for each access, so a lookup relies
// on numbers being equal by value, not on being the same object.
ZSmartPtr<ZNumber> idKey(int32_t id) {
  ZSmartPtr<ZNumber> key;
  ZNumber::numberWithInt(key, id);
  return key;
}

// Text for a code without a printed name: the number itself.
void appendName(ZSmartPtr<ZMutableString>& text, const char* name, int32_t code) {
  if (name)
    text->appendUTF8String(name);
  else
    ZMutableString::appendInt(text, code);
}

}  // namespace

// Delegating keeps the creation of the dictionary in one constructor.
ZMediaType::ZMediaType() : ZMediaType(0, 0, nullptr) {}

ZMediaType::ZMediaType(int32_t majorType, int32_t format, const ZDictionary* attributes)
    : m_majorType(majorType), m_format(format) {
  // The copy keeps later setter calls on this object from changing the caller's dictionary.
  // mutableCopy hands back a plain object, hence the cast.
  if (attributes) {
    ZSmartPtr<ZObject> copy;
    attributes->mutableCopy(copy);
    m_attributes = copy.cast<ZMutableDictionary>();
  }
  // Reached for null attributes, and also when the copy gave nothing or was not a mutable
  // dictionary, so the pointer is filled in each case.
  if (!m_attributes) ZMutableDictionary::createEmpty(m_attributes);
}

ZObject* ZMediaType::createInstance() { return new ZMediaType; }

void ZMediaType::createAudio(ZSmartPtr<ZMediaType>& out, int32_t format) {
  out = new ZMediaType(kZMediaMajorTypeAudio, format, nullptr);
}

void ZMediaType::createVideo(ZSmartPtr<ZMediaType>& out, int32_t format) {
  out = new ZMediaType(kZMediaMajorTypeVideo, format, nullptr);
}

void ZMediaType::createPCM(ZSmartPtr<ZMediaType>& out, int32_t channels, int32_t sampleRate,
                           int32_t bits) {
  // The type is filled in a local and moved out last, so out does not show a half-built one.
  // Arguments 2, 48000, 16 give a type that prints as "<pcm 48000x2x16>".
  ZSmartPtr<ZMediaType> type(new ZMediaType(kZMediaMajorTypeAudio, kZMediaFormatPCM, nullptr));
  type->setNumber(kZMediaTypeChannels, channels);
  type->setNumber(kZMediaTypeSampleRate, sampleRate);
  type->setNumber(kZMediaTypeDepthBits, bits);
  out = std::move(type);
}

void ZMediaType::setNumber(int32_t id, int32_t value) {
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithInt(number, value);
  m_attributes->setObjectForKey(number, idKey(id));
}

// Counts a value of any class, so it can tell a stored 0 from an absent id, which the integer
// getters cannot.
bool ZMediaType::hasAttribute(int32_t id) const {
  ZSmartPtr<ZObject> value;
  attribute(value, id);
  return static_cast<bool>(value);
}

void ZMediaType::attribute(ZSmartPtr<ZObject>& out, int32_t id) const {
  m_attributes->objectForKey(out, idKey(id));
}

int32_t ZMediaType::intAttribute(int32_t id) const {
  // The cast keeps the low 32 bits: a stored 4294967297 reads as 1 here, while int64Attribute
  // gives it whole.
  return static_cast<int32_t>(int64Attribute(id));
}

int64_t ZMediaType::int64Attribute(int32_t id) const {
  ZSmartPtr<ZObject> value;
  attribute(value, id);
  // The cast gives null for an absent value as well as for one of another class, so both end in 0.
  const ZNumber* number = zCast<ZNumber>(value.get());
  return number ? number->longLongValue() : 0;
}

void ZMediaType::dataAttribute(ZSmartPtr<ZData>& out, int32_t id) const {
  ZSmartPtr<ZObject> value;
  attribute(value, id);
  // out is assigned in every case, so a pointer it held before does not survive a miss.
  out = zCast<ZData>(value.get());
}

bool ZMediaType::isSameFormat(const ZMediaType* other) const {
  if (!other || other->m_majorType != m_majorType || other->m_format != m_format) return false;
  // Outside format 1000 the attributes do not count: two AVCC types of different width are still
  // the same format.
  if (m_format != kZMediaFormatPCM) return true;
  for (int32_t id : {kZMediaTypeSampleRate, kZMediaTypeChannels, kZMediaTypeDepthBits}) {
    ZSmartPtr<ZObject> mine, theirs;
    attribute(mine, id);
    other->attribute(theirs, id);
    // The objects are compared, not the results of intAttribute, where 0 can also mean absent.
    if (!ZObject::equalObjects(mine, theirs)) return false;
  }
  return true;
}

const char* ZMediaType::formatName(int32_t format) { return lookUp(kFormatNames, format); }

const char* ZMediaType::attributeName(int32_t id) { return lookUp(kAttributeNames, id); }

// The cast accepts a subclass, so a mutable type can equal a read-only one. Unlike isSameFormat,
// this compares the whole dictionary.
bool ZMediaType::isEqual(const ZObject* other) const {
  if (!other) return false;
  if (other == this) return true;
  const ZMediaType* type = zCast<ZMediaType>(other);
  return type && type->m_majorType == m_majorType && type->m_format == m_format &&
         m_attributes->isEqual(type->m_attributes);
}

void ZMediaType::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("<");
  appendName(text, formatName(m_format), m_format);
  text->appendUTF8String(" ");
  // These audio formats get the short form, rate x channels x bits; their other attributes are not
  // printed.
  if (m_format == kZMediaFormatPCM || m_format == kZMediaFormatMP4A ||
      m_format == kZMediaFormatOpus) {
    // Each "x" is written together with the number before it, so rate and channels without a depth
    // end as "48000x2x".
    if (hasAttribute(kZMediaTypeSampleRate)) {
      ZMutableString::appendInt(text, intAttribute(kZMediaTypeSampleRate));
      text->appendUTF8String("x");
    }
    if (hasAttribute(kZMediaTypeChannels)) {
      ZMutableString::appendInt(text, intAttribute(kZMediaTypeChannels));
      text->appendUTF8String("x");
    }
    if (hasAttribute(kZMediaTypeDepthBits))
      ZMutableString::appendInt(text, intAttribute(kZMediaTypeDepthBits));
  } else {
    ZDictionaryIterator it(m_attributes, true);
    ZSmartPtr<ZObject> key, value;
    while (it.nextKeyAndValue(key, value)) {
      const ZNumber* number = zCast<ZNumber>(key.get());
      // A key that is not a number is shown as -1, which has no name in the table.
      const int32_t id = number ? number->intValue() : -1;
      appendName(text, attributeName(id), id);
      text->appendUTF8String(": ");
      ZMutableString::appendObjectDescription(text, value);
      // The space follows every attribute, the last one included, so the text ends in " >".
      text->appendUTF8String(" ");
    }
  }
  text->appendUTF8String(">");
  out = text.get();
}

void ZMediaType::mutableCopy(ZSmartPtr<ZObject>& out) const {
  // The constructor copies the dictionary, so setters on the result leave this object alone.
  out = new ZMutableMediaType(m_majorType, m_format, m_attributes);
}

ZResult ZMediaType::encode(MDataEncoder* encoder) {
  // The major type travels as a single byte; the declared values 1 and 2 fit.
  ZResult r = encoder->encodeBool(static_cast<uint8_t>(m_majorType), 0);
  if (r.succeeded()) r = encoder->encodeUInt32(static_cast<uint32_t>(m_format), 1);
  if (r.failed()) return r;
  ZSmartPtr<MDataEncoder> nested;
  // The nested record is written even when there are no attributes, because decode fails without
  // field 2.
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZDictionaryIterator it(m_attributes, true);
  ZSmartPtr<ZObject> key, value;
  while (it.nextKeyAndValue(key, value)) {
    // The attribute id becomes the field number in the nested record, so a key that is not a
    // number cannot be written.
    const ZNumber* id = zCast<ZNumber>(key.get());
    if (!id) return kZResultFail;
    r = nested->encodeObject(value, id->intValue());
    // Fields 0 and 1 are already in the encoder by now, so after a failure the caller must not use
    // its content.
    if (r.failed()) return r;
  }
  return encoder->encodeNested(nested, 2);
}

ZResult ZMediaType::decode(MDataDecoder* decoder) {
  uint8_t major = 0;
  ZResult r = decoder->decodeBool(&major, 0, 0);
  if (r.failed()) return r;
  m_majorType = major;
  uint32_t format = 0;
  r = decoder->decodeUInt32(&format, 1, 0);
  if (r.failed()) return r;
  m_format = static_cast<int32_t>(format);
  ZSmartPtr<MDataDecoder> nested;
  r = decoder->decodeNested(nested, 2, 0);
  if (r.failed()) return r;

  // Values are collected in a new dictionary, so an early return below leaves the old attributes
  // in place.
  ZSmartPtr<ZMutableDictionary> attributes;
  ZMutableDictionary::createEmpty(attributes);
  const uint64_t fields = nested->fieldCount();
  for (uint64_t i = 0; i < fields; ++i) {
    const int64_t field = nested->fieldNumberAtIndex(i);
    // Checked before the cast to 32 bits, which would turn 2147483648 into a negative id.
    if (field < 0 || field > INT32_MAX) return kZResultFail;
    ZSmartPtr<ZNumber> key = idKey(static_cast<int32_t>(field));
    ZSmartPtr<ZObject> present;
    // The decode below asks for occurrence 0 of the field, so a repeat would only read the same
    // value again.
    attributes->objectForKey(present, key);
    if (present) continue;  // a repeated id keeps its first occurrence
    ZSmartPtr<ZObject> value;
    r = nested->decodeObject(value, static_cast<int32_t>(field), 0);
    if (r.failed()) return r;
    // Success without an object is refused too, so no null is stored as a value.
    if (!value) return kZResultNotFound;
    attributes->setObjectForKey(value, key);
  }
  // From here on nothing can fail; the old attributes are dropped whole, not merged with the new
  // ones.
  m_attributes = std::move(attributes);
  return kZResultOK;
}

ZMutableMediaType::ZMutableMediaType(int32_t majorType, int32_t format,
                                     const ZDictionary* attributes)
    : ZMediaType(majorType, format, attributes) {}

void ZMutableMediaType::create(ZSmartPtr<ZMutableMediaType>& out, int32_t majorType,
                               int32_t format) {
  out = new ZMutableMediaType(majorType, format, nullptr);
}

void ZMutableMediaType::createAudio(ZSmartPtr<ZMutableMediaType>& out, int32_t format) {
  create(out, kZMediaMajorTypeAudio, format);
}

void ZMutableMediaType::createVideo(ZSmartPtr<ZMutableMediaType>& out, int32_t format) {
  create(out, kZMediaMajorTypeVideo, format);
}

void ZMutableMediaType::setAttribute(int32_t id, ZObject* value) {
  // Null means remove. A value of any class is accepted here, and one that cannot be coded is
  // refused only when encode runs.
  if (!value) {
    m_attributes->removeObjectForKey(idKey(id));
    return;
  }
  m_attributes->setObjectForKey(value, idKey(id));
}
