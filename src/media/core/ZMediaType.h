// The description of one audio or video stream: major type, format code and
// attributes keyed by small integer ids, coded as a tagged binary record.
// ZMediaType is read-only once built; ZMutableMediaType adds the setters.
//
// Threading: no lock. A type is filled by one thread and shared only once it
// is complete; reference counts are atomic.
#pragma once

#include <cstdint>

#include "foundation/ZDictionary.h"
#include "foundation/services/MDataCoding.h"

class ZData;

enum : int32_t {
  kZMediaMajorTypeAudio = 1,
  kZMediaMajorTypeVideo = 2,
};

// Format codes (the ones the system names; others pass through unnamed).
enum : int32_t {
  kZMediaFormatRGB565BE = 100,
  kZMediaFormatARGB = 200,
  kZMediaFormatYV12 = 300,
  kZMediaFormat2VUY = 301,
  kZMediaFormatNV12 = 304,
  kZMediaFormatH264 = 400,
  kZMediaFormatRFBDiff = 409,
  kZMediaFormatAVCC = 410,
  kZMediaFormatZVS = 414,
  kZMediaFormatPCM = 1000,
  kZMediaFormatUnsignedPCM = 1001,
  kZMediaFormatMP4A = 1103,
  kZMediaFormatOpus = 1106,
};

// Attribute ids.
enum : int32_t {
  kZMediaTypeFrameRate = 0,
  kZMediaTypeWidth = 1,
  kZMediaTypeHeight = 2,
  // Layout of a raw picture in its buffer: byte offsets and row pitches.
  kZMediaTypeYOffset = 6,
  kZMediaTypeYPitch = 7,
  kZMediaTypeUOffset = 8,
  kZMediaTypeUPitch = 9,
  kZMediaTypeVOffset = 10,
  kZMediaTypeVPitch = 11,
  kZMediaTypeUVOffset = 12,
  kZMediaTypeUVPitch = 13,
  kZMediaTypePitch = 14,
  kZMediaTypeExtraDataAnnexB = 16,
  kZMediaTypeExtraDataAVCC = 17,
  kZMediaTypeSampleRate = 18,
  kZMediaTypeChannels = 19,
  kZMediaTypeDepthBits = 20,
  kZMediaTypeBlockAlign = 21,
  kZMediaTypeAvgBytesPerSec = 22,
  kZMediaTypeExtraDataHVCC = 24,
  // Colour description of decoded video: the matrix coefficients code of
  // ITU-T H.273 (1 BT.709; 5 and 6 BT.601; absent or 2 unspecified), and 1
  // for full-range samples (absent or 0: video range, 16..235).
  kZMediaTypeColorMatrix = 25,
  kZMediaTypeFullRange = 26,
};

class ZMediaType : public ZObject, public MDataCoding {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZMediaType, ZObject, MDataCoding)

 public:
  // The registry's empty instance: major type 0, format 0, no attributes.
  ZMediaType();
  // attributes is copied; null gives an empty dictionary.
  ZMediaType(int32_t majorType, int32_t format, const ZDictionary* attributes);
  static ZObject* createInstance();

  static void createAudio(ZSmartPtr<ZMediaType>& out, int32_t format);
  static void createVideo(ZSmartPtr<ZMediaType>& out, int32_t format);
  // Audio PCM (format 1000) with channels, sample rate and bits per sample.
  static void createPCM(ZSmartPtr<ZMediaType>& out, int32_t channels, int32_t sampleRate,
                        int32_t bits);

  int32_t majorType() const { return m_majorType; }
  int32_t format() const { return m_format; }

  bool hasAttribute(int32_t id) const;
  // Null when absent.
  void attribute(ZSmartPtr<ZObject>& out, int32_t id) const;
  // The number's value (floats truncated toward zero); 0 when absent or not
  // a number.
  int32_t intAttribute(int32_t id) const;
  int64_t int64Attribute(int32_t id) const;
  // Null when absent or not data.
  void dataAttribute(ZSmartPtr<ZData>& out, int32_t id) const;
  // Same major type and format; PCM also needs equal rate, channels, bits.
  bool isSameFormat(const ZMediaType* other) const;

  // The printed names; null for codes and ids without one.
  static const char* formatName(int32_t format);
  static const char* attributeName(int32_t id);

  bool isEqual(const ZObject* other) const override;
  void description(ZSmartPtr<ZString>& out) const override;
  void mutableCopy(ZSmartPtr<ZObject>& out) const override;

  // Fields 0 major type, 1 format, 2 the attributes as a nested record.
  ZResult encode(MDataEncoder* encoder) override;
  // -9 when field 0, 1 or 2 is absent. Major type and format are replaced as
  // they are read; the attributes only when every value was read.
  ZResult decode(MDataDecoder* decoder) override;

 protected:
  void setNumber(int32_t id, int32_t value);

  ZSmartPtr<ZMutableDictionary> m_attributes;
  int32_t m_majorType = 0;
  int32_t m_format = 0;
};

class ZMutableMediaType : public ZMediaType {
  Z_DECLARE_CLASS(ZMutableMediaType, ZMediaType)

 public:
  ZMutableMediaType(int32_t majorType, int32_t format, const ZDictionary* attributes);

  static void create(ZSmartPtr<ZMutableMediaType>& out, int32_t majorType, int32_t format);
  static void createAudio(ZSmartPtr<ZMutableMediaType>& out, int32_t format);
  static void createVideo(ZSmartPtr<ZMutableMediaType>& out, int32_t format);

  // Both replace any earlier value of the id.
  void setIntAttribute(int32_t id, int32_t value) { setNumber(id, value); }
  void setAttribute(int32_t id, ZObject* value);
};
