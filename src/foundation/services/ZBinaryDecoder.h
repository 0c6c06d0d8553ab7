// Reads records of the tagged binary coding. setData indexes the record in
// one pass (tag and value position of every field) without copying it;
// reads then find a field by number and occurrence and decode its value
// where it lies. A read never changes the index.
//
// Hostile input: indexing rejects a varint that ZByteReader refuses (cut
// off, more than 10 bytes, or a tenth byte holding more than bit 63), a
// cut-off tag or value, a negative length and a length beyond the bytes
// left; every read checks its own bounds again.
//
// Threading: none; one decoder serves the thread that parses the message.
// The record belongs to the caller and must outlive the decoder and every
// nested decoder handed out by it.
#pragma once

#include <cstdint>

#include "foundation/ZVector.h"
#include "foundation/services/MDataCoding.h"

class ZBinaryDecoder : public ZObject, public MDataDecoder {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZBinaryDecoder, ZObject, MDataDecoder)

 public:
  ZBinaryDecoder();
  ~ZBinaryDecoder() override;

  // Indexes the record: kZResultOK, or kZResultFail for a malformed record
  // (callers discard the decoder then). Called once, before any read.
  ZResult setData(const void* bytes, uint64_t length);

  ZResult decodeBool(uint8_t* out, int32_t field, uint64_t index) override;
  ZResult decodeUInt16(uint16_t* out, int32_t field, uint64_t index) override;
  ZResult decodeUInt32(uint32_t* out, int32_t field, uint64_t index) override;
  ZResult decodeUInt64(uint64_t* out, int32_t field, uint64_t index) override;
  ZResult decodeInt8(int8_t* out, int32_t field, uint64_t index) override;
  ZResult decodeInt16(int16_t* out, int32_t field, uint64_t index) override;
  ZResult decodeInt32(int32_t* out, int32_t field, uint64_t index) override;
  ZResult decodeInt64(int64_t* out, int32_t field, uint64_t index) override;
  ZResult decodeInteger(long* out, int32_t field, uint64_t index) override;
  ZResult decodeFloat(float* out, int32_t field, uint64_t index) override;
  ZResult decodeDouble(double* out, int32_t field, uint64_t index) override;
  ZResult decodeBytes(void* out, uint64_t length, int32_t field, uint64_t index) override;
  ZResult decodeData(ZSmartPtr<ZData>& out, int32_t field, uint64_t index) override;
  ZResult decodeString(ZSmartPtr<ZString>& out, int32_t field, uint64_t index) override;
  ZResult decodeObject(ZSmartPtr<ZObject>& out, int32_t field, uint64_t index) override;
  uint64_t fieldCount() const override { return m_tags.count; }
  int64_t fieldNumberAtIndex(uint64_t i) const override { return m_tags[i] >> 3; }
  uint64_t countOfField(int32_t field) const override;
  ZResult decodeNested(ZSmartPtr<MDataDecoder>& out, int32_t field, uint64_t index) override;

 private:
  // The one pass of setData over the record.
  ZResult indexFields();
  // The entries of the field, in record order, and their count.
  const uint64_t* fieldEntries(int32_t field, uint64_t* count) const;
  // Logs a record that cannot be indexed; answers -1.
  ZResult malformed(uint64_t position);
  // The index entry of the occurrence, or -9.
  ZResult find(int32_t field, uint64_t index, uint64_t* entry) const;
  ZResult readInteger(int32_t field, uint64_t index, int64_t* out) const;
  // The extent of a length-delimited value of the wire type.
  ZResult findBytes(int32_t field, uint64_t index, int32_t wireType, const uint8_t** start,
                    uint64_t* length) const;
  ZResult readFloating(int32_t field, uint64_t index, double* asDouble, float* asFloat,
                       int32_t* wireType) const;

  const uint8_t* m_bytes = nullptr;
  uint64_t m_length = 0;
  ZVector<int64_t> m_tags{ZVectorGrowPowersOfTwo};
  ZVector<uint64_t> m_offsets{ZVectorGrowPowersOfTwo};
  // Entry numbers sorted by field number, stable.
  ZVector<uint64_t> m_byField;
};
