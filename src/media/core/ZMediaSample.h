// One unit of media in flight (an encoded packet, a block of PCM frames, a
// decoded picture): its bytes, the media type that describes them, a
// presentation time, flags and optional attachments. The coded form carries
// flags, time, bytes and attachments; the media type travels separately.
//
// Threading: no lock; a sample is filled by one thread and then handed on.
// Holds references to its type and buffer and owns its attachments.
#pragma once

#include <cstdint>

#include "foundation/ZDictionary.h"
#include "foundation/services/MDataCoding.h"
#include "media/core/ZMediaSampleBuffer.h"
#include "media/core/ZMediaType.h"

enum : uint64_t {
  kZMediaSampleHasTime = 8,
  kZMediaSampleCarriesTime = 16,
  kZMediaSampleResetCodec = 64,
  kZMediaSampleDrop = 128,
};

class ZMediaSample : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZMediaSample, ZObject, MDataCoding)

 public:
  // Flags gain kZMediaSampleHasTime when time >= 0; attachments are copied.
  static void create(ZSmartPtr<ZMediaSample>& out, ZMediaType* mediaType,
                     ZMediaSampleBuffer* buffer, uint64_t flags, const ZDictionary* attachments,
                     double time);
  // As create, over a new buffer holding a copy of the bytes.
  static void createWithBytes(ZSmartPtr<ZMediaSample>& out, ZMediaType* mediaType,
                              const void* bytes, uint64_t length, uint64_t flags,
                              const ZDictionary* attachments, double time);

  ZMediaType* mediaType() const { return m_mediaType; }
  ZMediaSampleBuffer* buffer() const { return m_buffer; }
  uint64_t flags() const { return m_flags; }
  // The time when kZMediaSampleHasTime is set, else -1.0.
  double time() const;
  // With one more reference, or null.
  void attachments(ZSmartPtr<ZMutableDictionary>& out) const { out = m_attachments; }

  void description(ZSmartPtr<ZString>& out) const override;
  // A new mutable sample with the same type, a copy of the bytes, the time
  // and the flags; no attachments.
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  ZResult encode(MDataEncoder* encoder) override;
  // Fills this sample in place; -9 for a missing time (when the flags ask
  // for one) or missing bytes, with the flags already replaced.
  ZResult decode(MDataDecoder* decoder) override;

 protected:
  ZMediaSample() = default;

  ZSmartPtr<ZMediaType> m_mediaType;
  double m_time = -1.0;
  uint64_t m_flags = 0;
  ZSmartPtr<ZMutableDictionary> m_attachments;
  ZSmartPtr<ZMediaSampleBuffer> m_buffer;
};

class ZMutableMediaSample : public ZMediaSample {
  Z_DECLARE_CLASS(ZMutableMediaSample, ZMediaSample)

 public:
  // No type, time -1.0, flags 0, a new empty growable buffer.
  ZMutableMediaSample();
  // buffer null gives a new empty growable buffer; kZMediaSampleHasTime is
  // set exactly when time >= 0.
  static void create(ZSmartPtr<ZMutableMediaSample>& out, ZMediaType* mediaType,
                     ZMediaSampleBuffer* buffer, uint64_t flags, double time);

  void setMediaType(ZMediaType* type) { m_mediaType = type; }
  void setBuffer(ZMediaSampleBuffer* buffer) { m_buffer = buffer; }
  void setFlags(uint64_t flags) { m_flags = flags; }
  void setTime(double time) { m_time = time; }

  void description(ZSmartPtr<ZString>& out) const override;
};
