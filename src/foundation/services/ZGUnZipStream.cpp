#include "foundation/services/ZGUnZipStream.h"

#include <algorithm>
#include <climits>

#include "foundation/ZData.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZGUnZipStream);

namespace {

const char kTag[] = "ZGUnZipStream";
constexpr uint64_t kReadToEndChunk = 65536;

}  // namespace

ZGUnZipStream::ZGUnZipStream(int32_t framing) : m_framing(framing), m_codec(new ZZLibHelper) {}

ZGUnZipStream::~ZGUnZipStream() = default;

void ZGUnZipStream::setSource(ZInputStream* source) {
  pthread_mutex_lock(&m_streamMutex);
  m_source = source;
  m_sourceEnded = false;
  pthread_mutex_unlock(&m_streamMutex);
}

void ZGUnZipStream::setSourceLength(int64_t length) {
  pthread_mutex_lock(&m_streamMutex);
  m_sourceLength = length;
  m_consumed = 0;
  m_pending = false;
  pthread_mutex_unlock(&m_streamMutex);
}

void ZGUnZipStream::setMaxOutput(uint64_t bytes) {
  pthread_mutex_lock(&m_streamMutex);
  m_maxOutput = bytes;
  pthread_mutex_unlock(&m_streamMutex);
}

ZResult ZGUnZipStream::inflateBuffered(uint8_t* out, uint64_t length, uint64_t& produced) {
  const uint8_t* in = m_input.bytes;
  uint32_t inLeft = static_cast<uint32_t>(std::min<uint64_t>(m_input.length, UINT_MAX));
  uint8_t* o = out + produced;
  const uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(length - produced, UINT_MAX));
  uint32_t roomLeft = room;
  ZResult r = m_codec->decompressBufferPart(&in, &inLeft, &o, &roomLeft, limitReached(),
                                            m_framing);
  m_input.replaceBytes(0, static_cast<uint64_t>(in - m_input.bytes), nullptr, 0);
  produced += room - roomLeft;
  // A full output may leave inflated bytes behind in zlib or input unused.
  m_pending = roomLeft == 0;
  if (r == kZResultEOF) {
    if (m_framing == kZZLibFramingGZip)
      m_memberEnded = true;
    else
      m_ended = true;
    return kZResultOK;
  }
  // No progress: more input decides.
  if (r == kZResultZLibBufError) return kZResultOK;
  return r;
}

bool ZGUnZipStream::framingKnown() {
  if (m_framing != kZZLibFramingZLibOrRaw) return true;
  if (framingUndecided()) return false;
  m_framing = ZZLibHelper::deflateFraming(m_input.bytes, m_input.length);
  return true;
}

bool ZGUnZipStream::nextMemberFollows() const {
  // What follows the last member and starts none is ignored, as zlib's own
  // gzip reader does.
  return m_input.length >= 2 && m_input.bytes[0] == 0x1f && m_input.bytes[1] == 0x8b;
}

ZResult ZGUnZipStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  pthread_mutex_lock(&m_streamMutex);
  if (m_ended) {
    pthread_mutex_unlock(&m_streamMutex);
    return kZResultEOF;
  }
  ZResult result = m_failure;
  if (result.succeeded() && !m_source) result = kZResultNotReady;
  if (result.failed() || length == 0) {
    pthread_mutex_unlock(&m_streamMutex);
    if (bytesRead && result.succeeded()) *bytesRead = 0;
    return result;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t produced = 0;
  while (produced < length) {
    if (m_memberEnded) {
      // A gzip file is a series of members: the next two bytes, or the end
      // of the input, tell whether another follows.
      if (m_input.length >= 2 || m_sourceEnded || limitReached()) {
        if (!nextMemberFollows()) {
          m_ended = true;
          result = kZResultEOF;
          break;
        }
        m_codec = new ZZLibHelper;
        m_memberEnded = false;
        m_pending = true;
        continue;
      }
    } else if ((m_pending || m_input.length > 0) && framingKnown()) {
      result = inflateBuffered(out, length, produced);
      if (result.failed()) {
        m_failure = result;
        break;
      }
      if (m_ended || produced == length) break;
      if (m_memberEnded) continue;
    }
    // Everything buffered is inflated; only more input can help.
    if (limitReached()) {
      result = kZResultFail;
      break;
    }
    if (m_sourceEnded && !m_tookInput && m_sourceLength < 0) {
      // A source that gave nothing at all held no compressed stream: an
      // empty body, not one cut off.
      m_ended = true;
      result = kZResultEOF;
      break;
    }
    if (m_sourceEnded) {
      zLog(kTag, this, 2, "compressed stream cut off after %llu bytes of output",
           static_cast<unsigned long long>(produced));
      result = m_failure = kZResultZLibBufError;
      break;
    }
    uint64_t want = kSourceChunk;
    if (m_sourceLength >= 0)
      want = std::min<uint64_t>(want, static_cast<uint64_t>(m_sourceLength - m_consumed));
    uint8_t chunk[kSourceChunk];
    uint64_t count = 0;
    ZSmartPtr<ZInputStream> source = m_source;
    pthread_mutex_unlock(&m_streamMutex);
    ZResult r = source->read(chunk, want, &count);
    pthread_mutex_lock(&m_streamMutex);
    if (r.succeeded() || r == kZResultEOF) {
      count = std::min<uint64_t>(count, want);
      m_input.appendBytes(chunk, count);
      m_consumed += static_cast<int64_t>(count);
      if (count > 0) m_pending = m_tookInput = true;
    }
    if (r == kZResultEOF) {
      // Whatever zlib still holds comes out before the end is judged.
      m_sourceEnded = true;
      m_pending = true;
      continue;
    }
    if (r.failed() || count == 0) {
      result = r.failed() ? r : ZResult(kZResultSocketEmpty);
      break;
    }
    result = kZResultOK;
  }
  pthread_mutex_unlock(&m_streamMutex);
  // Bytes produced are delivered; the failure, if any, comes with the next
  // read (it stays, or meets the same state again).
  if (produced > 0) result = kZResultOK;
  if (bytesRead && result.succeeded()) *bytesRead = produced;
  if (produced > 0) addBytesRead(produced);
  return result;
}

ZResult ZGUnZipStream::waitForDataWithTimeout(double seconds) {
  pthread_mutex_lock(&m_streamMutex);
  ZResult result = m_failure;
  const bool ready = m_memberEnded
                         ? m_input.length >= 2 || m_sourceEnded || limitReached()
                         : !framingUndecided() && (m_pending || m_ended || m_input.length > 0 ||
                                                   limitReached() || m_sourceEnded);
  ZSmartPtr<ZInputStream> source = m_source;
  pthread_mutex_unlock(&m_streamMutex);
  if (result.failed() || ready) return result;
  if (!source) return kZResultNotReady;
  result = source->waitForDataWithTimeout(seconds);
  // The source's end is not ours: the read tells the end of the compressed
  // stream from a cut-off one.
  return result == kZResultEOF ? ZResult(kZResultOK) : result;
}

void ZGUnZipStream::readToEnd(ZSmartPtr<ZMutableData>& out) {
  out = nullptr;
  pthread_mutex_lock(&m_streamMutex);
  const uint64_t cap = m_maxOutput;
  pthread_mutex_unlock(&m_streamMutex);
  ZSmartPtr<ZMutableData> data;
  ZMutableData::data(data);
  ZByteStorage& bytes = data->storage();
  for (;;) {
    ZResult wait = waitForData();
    if (wait.failed()) return;
    const uint64_t start = bytes.length;
    // One byte past the cap tells a stream of exactly the cap from a longer one.
    const uint64_t room = cap - start < kReadToEndChunk ? cap - start + 1 : kReadToEndChunk;
    bytes.setLength(start + room);
    uint64_t count = 0;
    ZResult r = read(bytes.bytes + start, room, &count);
    bytes.setLength(start + (r.succeeded() ? std::min(count, room) : 0));
    if (r == kZResultEOF) break;
    if (r.failed() && r != kZResultSocketEmpty) return;
    if (bytes.length > cap) {
      zLog(kTag, this, 2, "readToEnd(): output beyond %llu bytes",
           static_cast<unsigned long long>(cap));
      return;
    }
  }
  out = std::move(data);
}

void ZGUnZipStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  pthread_mutex_lock(&m_streamMutex);
  ZSmartPtr<ZInputStream> source = m_source;
  pthread_mutex_unlock(&m_streamMutex);
  if (source)
    source->runLoopSource(out);
  else
    out = nullptr;
}
