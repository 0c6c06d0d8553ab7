/*
 * Holds one piece of media as a type, a byte buffer, flags, a time and optional attachments, and
 * stores all but the type in numbered fields. The flags decide whether the time counts, both for
 * time() and for the stored form. encode and decode mirror each other field by field, so a change
 * to one needs the same change in the other. The mutable variant starts with an empty buffer that
 * its create may replace and mutableCopy fills.
 */
#include "media/core/ZMediaSample.h"

#include "foundation/ZData.h"
#include "foundation/ZString.h"

Z_CLASS_NAME_DEF(ZMediaSample);
Z_CLASS_NAME_DEF(ZMutableMediaSample);

namespace {

// Gives the sample a dictionary of its own, so attachments added later to the caller's do not
// appear in it. A null source stays null, which encode reads as no attachments.
void copyDictionary(ZSmartPtr<ZMutableDictionary>& out, const ZDictionary* source) {
  out = nullptr;
  if (!source) return;
  ZSmartPtr<ZObject> copy;
  source->mutableCopy(copy);
  out = copy.cast<ZMutableDictionary>();
}

ZSmartPtr<ZMediaSampleBuffer> growableCopy(const void* bytes, uint64_t length) {
  return ZSmartPtr<ZMediaSampleBuffer>(new ZMediaSampleBuffer(bytes, length));
}

}  // namespace

void ZMediaSample::create(ZSmartPtr<ZMediaSample>& out, ZMediaType* mediaType,
                          ZMediaSampleBuffer* buffer, uint64_t flags,
                          const ZDictionary* attachments, double time) {
  ZSmartPtr<ZMediaSample> sample(new ZMediaSample);
  sample->m_mediaType = mediaType;
  // A given buffer is shared, not copied, so later changes to it show in the sample. Null becomes
  // an empty buffer.
  sample->m_buffer = buffer ? ZSmartPtr<ZMediaSampleBuffer>(buffer) : growableCopy(nullptr, 0);
  // Zero is a real time: 0.0 sets the flag, while a negative time leaves the flags as passed.
  sample->m_flags = time >= 0 ? (flags | kZMediaSampleHasTime) : flags;
  sample->m_time = time;
  copyDictionary(sample->m_attachments, attachments);
  out = std::move(sample);
}

void ZMediaSample::createWithBytes(ZSmartPtr<ZMediaSample>& out, ZMediaType* mediaType,
                                   const void* bytes, uint64_t length, uint64_t flags,
                                   const ZDictionary* attachments, double time) {
  create(out, mediaType, growableCopy(bytes, length), flags, attachments, time);
}

// Without the flag the stored number is ignored, even if m_time holds a value.
double ZMediaSample::time() const { return (m_flags & kZMediaSampleHasTime) ? m_time : -1.0; }

void ZMediaSample::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("ZMediaSample: ");
  ZMutableString::appendULongLong(text, m_buffer ? m_buffer->length() : 0);
  text->appendUTF8String(" bytes, flags: ");
  ZMutableString::appendULongLong(text, m_flags);
  text->appendUTF8String(", ");
  ZMutableString::appendObjectDescription(text, m_mediaType);
  if (m_attachments) {
    text->appendUTF8String(", ");
    ZMutableString::appendObjectDescription(text, m_attachments);
  }
  out = text.get();
}

void ZMediaSample::mutableCopy(ZSmartPtr<ZObject>& out) const {
  ZSmartPtr<ZMutableMediaSample> copy(new ZMutableMediaSample);
  copy->m_mediaType = m_mediaType;
  // The constructor has already made an empty buffer, so appending needs no null check on the
  // copy's side. The bytes are duplicated and not shared, so edits to the copy leave this sample
  // alone.
  if (m_buffer) copy->m_buffer->appendBytes(m_buffer->bytes(), m_buffer->length());
  copy->m_time = m_time;
  copy->m_flags = m_flags;
  out = copy.get();
}

// Writes flags as field 0, time as 1, bytes as 3 and attachments as 4. The first failure stops the
// writing and is returned, with the earlier fields already in the encoder.
ZResult ZMediaSample::encode(MDataEncoder* encoder) {
  ZResult r = encoder->encodeUInt32(static_cast<uint32_t>(m_flags), 0);
  // Either flag stores the time, though time() reports it only for kZMediaSampleHasTime. decode
  // tests the same two flags to know whether field 1 is there.
  if (r.succeeded() && (m_flags & (kZMediaSampleHasTime | kZMediaSampleCarriesTime)))
    r = encoder->encodeDouble(m_time, 1);
  if (r.succeeded())
    r = encoder->encodeBytes(m_buffer ? m_buffer->bytes() : nullptr,
                             m_buffer ? m_buffer->length() : 0, 3);
  // Without attachments field 4 is left out, and decode takes its absence as success.
  if (r.failed() || !m_attachments) return r;

  ZSmartPtr<MDataEncoder> nested;
  encoder->createNestedEncoder(nested);
  if (!nested) return kZResultFail;
  ZDictionaryIterator it(m_attachments, true);
  ZSmartPtr<ZObject> key, value;
  // Pair k takes fields 2k and 2k + 1, so the second pair lies in fields 2 and 3. A key that is
  // not a string fails the whole call.
  for (int32_t k = 0; it.nextKeyAndValue(key, value); ++k) {
    const ZString* name = zCast<ZString>(key.get());
    if (!name) return kZResultFail;
    r = nested->encodeString(name, 2 * k);
    if (r.succeeded()) r = nested->encodeObject(value, 2 * k + 1);
    if (r.failed()) return r;
  }
  return encoder->encodeNested(nested, 4);
}

// Reads the fields in the order encode writes them. Members are assigned along the way, so a
// failed decode leaves the sample partly filled.
ZResult ZMediaSample::decode(MDataDecoder* decoder) {
  uint32_t flags = 0;
  ZResult r = decoder->decodeUInt32(&flags, 0, 0);
  if (r.failed()) return r;
  // Must be set before the time is read, since the flags tell whether field 1 exists.
  m_flags = flags;
  if (m_flags & (kZMediaSampleHasTime | kZMediaSampleCarriesTime)) {
    r = decoder->decodeDouble(&m_time, 1, 0);
    if (r.failed()) return r;
  }
  ZSmartPtr<ZData> data;
  r = decoder->decodeData(data, 3, 0);
  if (r.failed()) return r;
  m_buffer = growableCopy(data->bytes(), data->length());

  if (decoder->countOfField(4) == 0) return kZResultOK;
  ZSmartPtr<MDataDecoder> nested;
  r = decoder->decodeNested(nested, 4, 0);
  if (r.failed()) return r;
  // Rounds down, so a field left over without a partner is not read: 5 fields give 2 pairs.
  const uint64_t pairs = nested->fieldCount() / 2;
  for (uint64_t k = 0; k < pairs; ++k) {
    ZSmartPtr<ZString> key;
    r = nested->decodeString(key, static_cast<int32_t>(2 * k), 0);
    if (r.failed()) return r;
    ZSmartPtr<ZObject> value;
    r = nested->decodeObject(value, static_cast<int32_t>(2 * k + 1), 0);
    if (r.failed()) return r;
    // A string that is not UTF-8 reads as none; the pair cannot be kept.
    if (!key || !value) return kZResultNotFound;
    // Made on the first complete pair, so an empty nested message adds no dictionary.
    if (!m_attachments) ZMutableDictionary::createEmpty(m_attachments);
    m_attachments->setObjectForKey(value, key);
  }
  return kZResultOK;
}

// Ensures that m_buffer is set even when create is given no buffer; mutableCopy depends on this
// too.
ZMutableMediaSample::ZMutableMediaSample() { m_buffer = growableCopy(nullptr, 0); }

void ZMutableMediaSample::create(ZSmartPtr<ZMutableMediaSample>& out, ZMediaType* mediaType,
                                 ZMediaSampleBuffer* buffer, uint64_t flags, double time) {
  ZSmartPtr<ZMutableMediaSample> sample(new ZMutableMediaSample);
  sample->m_mediaType = mediaType;
  if (buffer) sample->m_buffer = buffer;
  // A negative time also clears a flag the caller passed in, so time() then answers -1.0.
  sample->m_flags = time >= 0 ? (flags | kZMediaSampleHasTime) : (flags & ~kZMediaSampleHasTime);
  sample->m_time = time;
  out = std::move(sample);
}

void ZMutableMediaSample::description(ZSmartPtr<ZString>& out) const {
  ZSmartPtr<ZMutableString> text;
  ZMutableString::create(text);
  text->appendUTF8String("ZMutableMediaSample ");
  ZMutableString::appendULongLong(text, m_buffer ? m_buffer->length() : 0);
  text->appendUTF8String(" ");
  ZMutableString::appendObjectDescription(text, m_mediaType);
  // Gives only the number of attachments, where the base class writes out their contents.
  if (m_attachments) {
    text->appendUTF8String(" attch: ");
    ZMutableString::appendULongLong(text, m_attachments->count());
  }
  out = text.get();
}
