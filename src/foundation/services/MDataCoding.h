// The interfaces of the tagged binary coding: MDataCoding for objects that
// write themselves into an MDataEncoder and read themselves back from an
// MDataDecoder. Every value operation takes the value (or the out location)
// first and the field number after it; reads also take the occurrence index
// (0 for the first occurrence of the field).
//
// Threading: an encoder or decoder serves one thread at a time.
#pragma once

#include <cstdint>

#include "foundation/ZObject.h"
#include "foundation/ZResult.h"

class MDataEncoder;
class MDataDecoder;
class ZData;
class ZNumber;

class MDataCoding : public MObject {
  Z_DECLARE_INTERFACE(MDataCoding)

 public:
  virtual ZResult encode(MDataEncoder* encoder) = 0;
  virtual ZResult decode(MDataDecoder* decoder) = 0;
};

class MDataEncoder : public MObject {
  Z_DECLARE_INTERFACE(MDataEncoder)

 public:
  virtual ZResult encodeBool(uint8_t value, int32_t field) = 0;
  virtual ZResult encodeUInt16(uint16_t value, int32_t field) = 0;
  virtual ZResult encodeUInt32(uint32_t value, int32_t field) = 0;
  virtual ZResult encodeUInt64(uint64_t value, int32_t field) = 0;
  virtual ZResult encodeInt8(int8_t value, int32_t field) = 0;
  virtual ZResult encodeInt16(int16_t value, int32_t field) = 0;
  virtual ZResult encodeInt32(int32_t value, int32_t field) = 0;
  virtual ZResult encodeInt64(int64_t value, int32_t field) = 0;
  virtual ZResult encodeInteger(long value, int32_t field) = 0;
  virtual ZResult encodeFloat(float value, int32_t field) = 0;
  virtual ZResult encodeDouble(double value, int32_t field) = 0;
  virtual ZResult encodeBytes(const void* bytes, uint64_t length, int32_t field) = 0;
  virtual ZResult encodeNumber(const ZNumber* value, int32_t field) = 0;
  virtual ZResult encodeString(const ZString* value, int32_t field) = 0;
  virtual ZResult encodeObject(const ZObject* value, int32_t field) = 0;
  // A new encoder without a stream, for one nested record.
  virtual void createNestedEncoder(ZSmartPtr<MDataEncoder>& out) = 0;
  // Writes everything written so far into nested (one handed out by
  // createNestedEncoder) as one field.
  virtual ZResult encodeNested(MDataEncoder* nested, int32_t field) = 0;
};

class MDataDecoder : public MObject {
  Z_DECLARE_INTERFACE(MDataDecoder)

 public:
  virtual ZResult decodeBool(uint8_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeUInt16(uint16_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeUInt32(uint32_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeUInt64(uint64_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeInt8(int8_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeInt16(int16_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeInt32(int32_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeInt64(int64_t* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeInteger(long* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeFloat(float* out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeDouble(double* out, int32_t field, uint64_t index) = 0;
  // Copies a field of exactly length bytes; another length gives -1.
  virtual ZResult decodeBytes(void* out, uint64_t length, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeData(ZSmartPtr<ZData>& out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeString(ZSmartPtr<ZString>& out, int32_t field, uint64_t index) = 0;
  virtual ZResult decodeObject(ZSmartPtr<ZObject>& out, int32_t field, uint64_t index) = 0;
  virtual uint64_t fieldCount() const = 0;
  virtual int64_t fieldNumberAtIndex(uint64_t i) const = 0;
  virtual uint64_t countOfField(int32_t field) const = 0;
  virtual ZResult decodeNested(ZSmartPtr<MDataDecoder>& out, int32_t field, uint64_t index) = 0;
};
