/*
 * Decodes H.264 with the OpenH264 library and lays each picture out as YV12, NV12 or packed 2VUY.
 * setInputType() checks the type, makes a decoder and feeds it the parameter sets. putSample()
 * then turns length prefixes into start codes where the input uses them and passes the bytes to
 * decode(), which hands a finished picture to layOut(). The result waits in m_pendingOutput until
 * takeOutput(). Only one picture is held, so output has to be taken after each sample or the next
 * picture replaces it.
 */
#include "media/codecs/ZOpenH264Decoder.h"

#include <wels/codec_api.h>

#include <climits>
#include <cstring>

#include "foundation/ZArray.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZData.h"
#include "foundation/ZLog.h"
#include "media/convert/ZRawVideoConverter.h"

Z_CLASS_NAME_DEF(ZOpenH264Decoder);

namespace {

constexpr const char* kTag = "ZOpenH264Decoder";
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

const ZClassRegistration kRegistration(ZOpenH264Decoder::kClassName, ZVideoDecoder::kClassName,
                                       &ZOpenH264Decoder::createInstance, 1);

// Partial blocks count as whole ones: 1920x1080 gives 120 * 68 = 8160. The 64-bit parameters keep
// the sums and the product from overflowing for any 32-bit size.
int64_t macroblocks(int64_t width, int64_t height) { return ((width + 15) / 16) * ((height + 15) / 16); }

// The avcC record's parameter sets behind start codes, and its NAL length
// size; false when the record is cut short or names a length size of 3.
bool parameterSetsFromAVCC(const ZData* avcc, std::vector<uint8_t>& annexB, uint8_t& lengthSize) {
  const uint8_t* p = avcc->bytes();
  const uint64_t n = avcc->length();
  // Six bytes reach as far as the SPS count; the first byte is the record's version.
  if (n < 6 || p[0] != 1) return false;
  // The low two bits hold the size less one, so 3 means prefixes of 4 bytes.
  lengthSize = static_cast<uint8_t>((p[4] & 3) + 1);
  if (lengthSize == 3) return false;
  uint64_t at = 5;
  for (int list = 0; list < 2; ++list) {
    if (at >= n) return list == 1;  // no PPS count: none
    // The first pass reads the SPS list, whose count is the low five bits; the second reads the
    // PPS list, whose count fills the byte.
    const unsigned count = list == 0 ? (p[at] & 31u) : p[at];
    ++at;
    for (unsigned i = 0; i < count; ++i) {
      // The position never passes n, so the unsigned subtraction cannot wrap. Sizes are compared
      // with what is left before anything is copied.
      if (n - at < 2) return false;
      // Big-endian: bytes 0x00 0x19 give 25.
      const uint64_t size = (static_cast<uint64_t>(p[at]) << 8) | p[at + 1];
      at += 2;
      if (n - at < size) return false;
      annexB.insert(annexB.end(), kStartCode, kStartCode + 4);
      annexB.insert(annexB.end(), p + at, p + at + size);
      at += size;
    }
  }
  return true;
}

}  // namespace

ZObject* ZOpenH264Decoder::createInstance() { return new ZOpenH264Decoder(); }

ZOpenH264Decoder::ZOpenH264Decoder() { ZMediaSampleBufferPool::create(m_bufferPool); }

ZOpenH264Decoder::~ZOpenH264Decoder() { destroyDecoder(); }

// Only for a decoder whose Initialize() succeeded, since it undoes that before destroying the
// object. Does nothing when there is none, so it can be called at any time.
void ZOpenH264Decoder::destroyDecoder() {
  if (!m_decoder) return;
  m_decoder->Uninitialize();
  WelsDestroyDecoder(m_decoder);
  m_decoder = nullptr;
}

void ZOpenH264Decoder::codecName(ZSmartPtr<ZString>& out) {
  ZString::stringWithLiteral(out, "OpenH264");
}

// Works in three stages: check the type and read its parameter sets into locals, build the new
// decoder, then store the fields. A refusal in the first stage leaves the old decoder and its
// settings in use; a failure while building leaves no decoder.
ZResult ZOpenH264Decoder::setInputType(ZMediaType* type) {
  if (!type) return kZResultFail;
  zLog(kTag, this, 3, "applying type: format %d, %dx%d.", type->format(),
       type->intAttribute(kZMediaTypeWidth), type->intAttribute(kZMediaTypeHeight));
  const int32_t format = type->format();
  if (type->majorType() != kZMediaMajorTypeVideo ||
      (format != kZMediaFormatH264 && format != kZMediaFormatAVCC) ||
      !type->hasAttribute(kZMediaTypeWidth) || !type->hasAttribute(kZMediaTypeHeight))
    return kZResultFail;
  const int32_t width = type->intAttribute(kZMediaTypeWidth);
  const int32_t height = type->intAttribute(kZMediaTypeHeight);
  // The size is checked for being positive first, so the block count is taken only from sensible
  // values.
  if (width <= 0 || height <= 0 || macroblocks(width, height) > kMaxMacroblocks) {
    zLog(kTag, this, 3, "Decoder fails: frame size too big (%dx%d)", width, height);
    return kZResultFail;
  }

  // The parameter sets are read before a decoder is made, so that a bad
  // record leaves nothing half set up.
  ZSmartPtr<ZData> extraData = m_extraData;
  uint8_t lengthSize = m_nalLengthSize;
  if (format == kZMediaFormatH264) {
    type->dataAttribute(extraData, kZMediaTypeExtraDataAnnexB);
  } else {
    ZSmartPtr<ZData> avcc;
    type->dataAttribute(avcc, kZMediaTypeExtraDataAVCC);
    if (!avcc) {
      zLog(kTag, this, 3, "No extradata!");
    } else {
      std::vector<uint8_t> sets;
      if (!parameterSetsFromAVCC(avcc, sets, lengthSize)) {
        zLog(kTag, this, 3, "malformed avcC record (%llu bytes)",
             static_cast<unsigned long long>(avcc->length()));
        return kZResultFail;
      }
      ZData::dataWithBytes(extraData, sets.data(), sets.size());
    }
  }

  destroyDecoder();
  if (WelsCreateDecoder(&m_decoder) != 0 || !m_decoder) {
    m_decoder = nullptr;
    zLog(kTag, this, 3, "Create Decoder failed.");
    return kZResultFail;
  }
  SDecodingParam params{};
  params.pFileNameRestructed = nullptr;
  params.uiCpuLoad = 0;
  params.uiTargetDqLayer = UCHAR_MAX;
  params.eEcActiveIdc = ERROR_CON_FRAME_COPY;
  // Whole pictures are wanted, not just a parsed bitstream.
  params.bParseOnly = false;
  params.sVideoProperty.size = sizeof(params.sVideoProperty);
  params.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (m_decoder->Initialize(&params) != 0) {
    zLog(kTag, this, 3, "Decoder initialization failed.");
    // Destroyed directly and not through destroyDecoder(), as there is no successful Initialize()
    // to undo.
    WelsDestroyDecoder(m_decoder);
    m_decoder = nullptr;
    return kZResultFail;
  }
  int traceLevel = WELS_LOG_ERROR;
  if (m_decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &traceLevel) != 0) {
    zLog(kTag, this, 3, "SetOption() failed, opt_id : %d  ..", DECODER_OPTION_TRACE_LEVEL);
    destroyDecoder();
    return kZResultFail;
  }
  // Stored together only now, so that these fields describe the decoder just built.
  m_width = width;
  m_height = height;
  m_isByteStream = format == kZMediaFormatH264;
  m_nalLengthSize = lengthSize;
  m_extraData = extraData;
  if (!m_extraData) return kZResultOK;
  // An avcC record's sets were given start codes above, so they skip rewriteLengthPrefixed() even
  // when the samples need it. No picture is expected from them, and the time is not used.
  const ZResult result = decode(m_extraData->bytes(), m_extraData->length(), -1.0, false);
  zLog(kTag, this, 3, "decstate %d", static_cast<int>(result));
  return result;
}

// Each prefix is replaced by a four-byte start code: 00 00 00 05 and five bytes become 00 00 00 01
// and the same five. The result stays in m_annexB, which putSample() reads and the next call
// overwrites. On false the sample is given up whole, though m_annexB may hold its first units.
bool ZOpenH264Decoder::rewriteLengthPrefixed(const uint8_t* bytes, uint64_t length) {
  m_annexB.clear();
  uint64_t at = 0;
  while (at < length) {
    // The loop condition keeps at below length, so this subtraction cannot wrap.
    if (length - at < m_nalLengthSize) {
      zLog(kTag, this, 3, "length prefix cut short at byte %llu of %llu",
           static_cast<unsigned long long>(at), static_cast<unsigned long long>(length));
      return false;
    }
    uint64_t size = 0;
    // Big-endian, at most four bytes, so the value fits easily.
    for (uint8_t i = 0; i < m_nalLengthSize; ++i) size = (size << 8) | bytes[at + i];
    at += m_nalLengthSize;
    // Compared with the bytes left and not by adding to at, and done before the copy, which would
    // otherwise read beyond the sample.
    if (size > length - at) {
      zLog(kTag, this, 3, "NAL unit of %llu bytes runs past the sample (%llu left)",
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(length - at));
      return false;
    }
    // An empty unit would leave a start code with nothing behind it. The position has already
    // moved past the prefix, so the loop still advances.
    if (size == 0) continue;
    m_annexB.insert(m_annexB.end(), kStartCode, kStartCode + 4);
    m_annexB.insert(m_annexB.end(), bytes + at, bytes + at + size);
    at += size;
  }
  return true;
}

ZResult ZOpenH264Decoder::putSample(ZMediaSample* sample) {
  if (!sample) return kZResultOK;
  if (!m_decoder) {
    zLog(kTag, this, 3, "sample before an input type");
    return kZResultFail;
  }
  ZMediaSampleBuffer* buffer = sample->buffer();
  // An empty sample is accepted and leaves any waiting picture alone.
  if (!buffer || buffer->length() == 0) return kZResultOK;
  const uint8_t* bytes = buffer->bytes();
  uint64_t length = buffer->length();
  if (!m_isByteStream) {
    if (!rewriteLengthPrefixed(bytes, length)) return kZResultFail;
    bytes = m_annexB.data();
    length = m_annexB.size();
  }
  return decode(bytes, length, sample->time(), true);
}

// Used both for parameter sets, with expectPicture false, and for samples. A sample that completes
// no picture still returns kZResultOK, so success does not mean that takeOutput() has something
// new.
ZResult ZOpenH264Decoder::decode(const uint8_t* bytes, uint64_t length, double time,
                                 bool expectPicture) {
  if (length == 0) return kZResultOK;
  // The library takes the length as an int, so a larger value would be cut by the cast.
  if (length > INT_MAX) {
    zLog(kTag, this, 3, "sample of %llu bytes is too large", static_cast<unsigned long long>(length));
    return kZResultFail;
  }
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state =
      m_decoder->DecodeFrameNoDelay(bytes, static_cast<int>(length), planes, &info);
  if (state != dsErrorFree) {
    zLog(kTag, this, 3, "decode fail %d", static_cast<int>(state));
    return kZResultFail;
  }
  if (info.iBufferStatus != 1 && expectPicture) {
    // Outside the baseline profile the library may hold a picture back for
    // reordering even here; this unit's picture is due now.
    int remaining = 0;
    if (m_decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining) == 0 &&
        remaining > 0) {
      // Cleared so that the status read below can only come from the flush.
      info = SBufferInfo{};
      const DECODING_STATE flushed = m_decoder->FlushFrame(planes, &info);
      if (flushed != dsErrorFree) {
        zLog(kTag, this, 3, "decode fail %d", static_cast<int>(flushed));
        return kZResultFail;
      }
    }
  }
  if (info.iBufferStatus != 1 || !expectPicture) return kZResultOK;
  // The library gives one stride for luma and one shared by both chroma planes.
  const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
  return layOut(planes, picture.iWidth, picture.iHeight, picture.iStride[0], picture.iStride[1],
                time);
}

// Copies the planes out of the decoder's own memory, which a later decode may reuse, and publishes
// the sample only at the end. A failure on the way leaves m_pendingOutput as it was.
ZResult ZOpenH264Decoder::layOut(uint8_t* const planes[3], int32_t width, int32_t height,
                                 int32_t lumaPitch, int32_t chromaPitch, double time) {
  const int64_t chromaWidth = ZRawVideoConverter::chromaWidth(width);
  const int64_t chromaRows = ZRawVideoConverter::chromaHeight(height);
  // The size comes from the stream and can differ from the type that was checked, so the limit is
  // applied again. Pitches shorter than a row would make rows overlap in the copies below.
  if (width <= 0 || height <= 0 || macroblocks(width, height) > kMaxMacroblocks ||
      lumaPitch < width || chromaPitch < chromaWidth || !planes[0] || !planes[1] || !planes[2]) {
    zLog(kTag, this, 3, "decoder gave an unusable picture %dx%d (pitches %d, %d)", width, height,
         lumaPitch, chromaPitch);
    return kZResultFail;
  }
  // A different size is only logged; the output type below carries the picture's own.
  if (height != m_height || width != m_width)
    zLog(kTag, this, 3, "picture %dx%d differs from the applied %dx%d", width, height, m_width,
         m_height);

  ZSmartPtr<ZMediaSampleBufferPooled> buffer;
  m_bufferPool->getBuffer(buffer);
  ZSmartPtr<ZMutableMediaType> type;
  ZMutableMediaType::createVideo(type, m_outputFormat);
  type->setIntAttribute(kZMediaTypeWidth, width);
  type->setIntAttribute(kZMediaTypeHeight, height);
  // Whole rows are counted, padding included. With pitches 1984 and 992, 1080 rows and 540 chroma
  // rows, luma takes 2142720 bytes and each chroma plane 535680.
  const int64_t lumaBytes = static_cast<int64_t>(lumaPitch) * height;
  const int64_t chromaBytes = static_cast<int64_t>(chromaPitch) * chromaRows;
  // The planes lie in the order Y, U, V, so a reader has to go by the offsets in the type and not
  // assume an order from the format. In the example above U starts at 2142720 and V at 2678400.
  if (m_outputFormat == kZMediaFormatYV12) {
    buffer->setLength(static_cast<uint64_t>(lumaBytes + 2 * chromaBytes));
    uint8_t* out = buffer->mutableBytes();
    memcpy(out, planes[0], static_cast<size_t>(lumaBytes));
    memcpy(out + lumaBytes, planes[1], static_cast<size_t>(chromaBytes));
    memcpy(out + lumaBytes + chromaBytes, planes[2], static_cast<size_t>(chromaBytes));
    type->setIntAttribute(kZMediaTypeYOffset, 0);
    type->setIntAttribute(kZMediaTypeYPitch, lumaPitch);
    type->setIntAttribute(kZMediaTypeUOffset, static_cast<int32_t>(lumaBytes));
    type->setIntAttribute(kZMediaTypeUPitch, chromaPitch);
    type->setIntAttribute(kZMediaTypeVOffset, static_cast<int32_t>(lumaBytes + chromaBytes));
    type->setIntAttribute(kZMediaTypeVPitch, chromaPitch);
  } else if (m_outputFormat == kZMediaFormatNV12) {
    buffer->setLength(static_cast<uint64_t>(lumaBytes + 2 * chromaBytes));
    uint8_t* out = buffer->mutableBytes();
    memcpy(out, planes[0], static_cast<size_t>(lumaBytes));
    uint8_t* chroma = out + lumaBytes;
    // U goes to the even bytes and V to the odd ones. Padding is interleaved along with the
    // samples, so the loop needs no row arithmetic.
    for (int64_t i = 0; i < chromaBytes; ++i) {
      chroma[2 * i] = planes[1][i];
      chroma[2 * i + 1] = planes[2][i];
    }
    type->setIntAttribute(kZMediaTypeYOffset, 0);
    type->setIntAttribute(kZMediaTypeYPitch, lumaPitch);
    type->setIntAttribute(kZMediaTypeUVOffset, static_cast<int32_t>(lumaBytes));
    type->setIntAttribute(kZMediaTypeUVPitch, chromaPitch);
  } else {
    const int64_t pitch = ZRawVideoConverter::packedRowBytes(width);
    buffer->setLength(static_cast<uint64_t>(pitch * height));
    // Made at the first packed picture and kept for later ones.
    if (!m_converter) ZRawVideoConverter::create(m_converter);
    const ZResult packed =
        m_converter->planarToPacked(width, height, planes[0], lumaPitch, planes[1], planes[2],
                                    chromaPitch, buffer->mutableBytes(), pitch);
    // Leaves before the sample is made, so a failed conversion publishes nothing.
    if (packed < 0) return packed;
    type->setIntAttribute(kZMediaTypeYOffset, 0);
    type->setIntAttribute(kZMediaTypeYPitch, lumaPitch);
    type->setIntAttribute(kZMediaTypeUOffset, static_cast<int32_t>(lumaBytes));
    type->setIntAttribute(kZMediaTypeUPitch, chromaPitch);
    type->setIntAttribute(kZMediaTypePitch, static_cast<int32_t>(pitch));
  }
  // A steady stream keeps one type object.
  if (!m_outputMediaType || !m_outputMediaType->isEqual(type)) m_outputMediaType = type.get();
  ZSmartPtr<ZMediaSample> sample;
  ZMediaSample::create(sample, m_outputMediaType, buffer, kZMediaSampleHasTime, nullptr, time);
  m_pendingOutput = sample;
  return kZResultOK;
}

void ZOpenH264Decoder::takeOutput(ZSmartPtr<ZMediaSample>& out) {
  out = std::move(m_pendingOutput);
  // Set explicitly, so a second call gives null whatever the move left behind.
  m_pendingOutput = nullptr;
}

void ZOpenH264Decoder::outputTypes(ZSmartPtr<ZArray>& out) {
  ZSmartPtr<ZMutableArray> types;
  ZMutableArray::create(types);
  // The same three formats that setOutputType() accepts and layOut() can write; a new one has to
  // be added in all three places.
  for (int32_t format : {kZMediaFormatYV12, kZMediaFormat2VUY, kZMediaFormatNV12}) {
    ZSmartPtr<ZMediaType> type;
    ZMediaType::createVideo(type, format);
    types->addObject(type);
  }
  out = types.get();
}

// After a picture has been laid out this is its full type, with size and offsets. Before that only
// the chosen format is known.
void ZOpenH264Decoder::outputType(ZSmartPtr<ZMediaType>& out) {
  if (m_outputMediaType) {
    out = m_outputMediaType;
    return;
  }
  ZMediaType::createVideo(out, m_outputFormat);
}

// Null is treated as format 0 and goes through the same check. The choice is read by layOut(), so
// it applies from the next picture on without a new decoder.
ZResult ZOpenH264Decoder::setOutputType(ZMediaType* type) {
  const int32_t format = type ? type->format() : 0;
  if (format != kZMediaFormatYV12 && format != kZMediaFormat2VUY && format != kZMediaFormatNV12)
    return kZResultFail;
  m_outputFormat = format;
  return kZResultOK;
}

// Fixed answers that do not depend on the stream; either pointer may be null when that value is
// not wanted.
ZResult ZOpenH264Decoder::profileAndLevel(int32_t* profile, int32_t* level) {
  if (profile) *profile = 1;
  if (level) *level = 52;
  return kZResultOK;
}

ZResult ZOpenH264Decoder::maxResolution(int64_t size[2]) {
  if (size) {
    size[0] = 1920;
    size[1] = 1080;
  }
  return kZResultOK;
}

// A fixed figure for callers to read; the limit enforced on types and pictures is kMaxMacroblocks.
ZResult ZOpenH264Decoder::maxFrameMacroblocks(int64_t* count) {
  if (count) *count = 8100;
  return kZResultOK;
}
