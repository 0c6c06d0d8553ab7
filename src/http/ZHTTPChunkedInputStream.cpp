/*
 * A state machine takes the chunk framing apart byte by byte and copies chunk data in blocks, and
 * the stream feeds it from a fixed buffer that is filled from the source. The decoder keeps its
 * state between calls, so input may break off at any byte and go on with the next block. The
 * stream needs setSource() before a read can succeed. Whatever the buffer still holds when the
 * decoder finishes belongs to the next message and is what surplus() gives.
 */
#include "http/ZHTTPChunkedInputStream.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZData.h"
#include "foundation/ZLockGuard.h"
#include "foundation/ZLog.h"

Z_CLASS_NAME_DEF(ZHTTPChunkedInputStream);

namespace {

const char kTag[] = "ZHTTPChunkedInputStream";
constexpr uint64_t kMaxChunkSize = 0x7FFFFFFF;
constexpr uint32_t kMaxExtensionBytes = 4096;
constexpr uint32_t kMaxTrailerBytes = 64 * 1024;

int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that may stand in an extension or a field line: visible, space,
// tab, or obs-text.
bool isLineByte(uint8_t c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

// The range shuts out controls, space, DEL and bytes from 0x80 up; the list shuts out the
// delimiters.
bool isTokenByte(uint8_t c) {
  return c > 0x20 && c < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

}  // namespace

// Logs and returns the failure in one expression, so a state can use it as the other arm of a
// conditional.
ZResult ZHTTPChunkedDecoder::fail(const char* why) {
  zLog(kTag, nullptr, 3, "chunked framing: %s", why);
  return kZResultFail;
}

ZResult ZHTTPChunkedDecoder::decode(const uint8_t* input, size_t inputLength, uint8_t* output,
                                    size_t outputLength, size_t* consumed, size_t* produced) {
  size_t in = 0;
  size_t out = 0;
  ZResult result = kZResultOK;
  // Stopping at kFinished leaves the rest of the input unconsumed, which is how the stream can
  // tell surplus bytes from the body.
  while (in < inputLength && m_state != kFinished && result.succeeded()) {
    if (m_state == kData) {
      // The block is bounded by the chunk, the input and the output room. m_left is above 0 in
      // this state and input remains, so n is 0 only when the output is full.
      const size_t n = static_cast<size_t>(
          std::min<uint64_t>(m_left, std::min(inputLength - in, outputLength - out)));
      if (n == 0) break;
      std::memcpy(output + out, input + in, n);
      in += n;
      out += n;
      m_left -= n;
      if (m_left == 0) m_state = kDataCR;
      continue;
    }
    // Framing needs no output room, so it is consumed even after the output is full; decoding then
    // stops at the next data byte.
    const uint8_t c = input[in++];
    switch (m_state) {
      case kSize: {
        const int digit = hexValue(c);
        if (digit >= 0) {
          m_size = m_size * 16 + static_cast<uint64_t>(digit);
          m_hasDigits = true;
          // Checking after each digit keeps m_size far from wrapping: "10000000000000000" is
          // refused at its ninth digit, when the value reaches 2^32.
          if (m_size > kMaxChunkSize) {
            zLog(kTag, nullptr, 3, "chunk size above %llu",
                 static_cast<unsigned long long>(kMaxChunkSize));
            result = kZResultOverflow;
          }
        } else if (!m_hasDigits) {
          // m_hasDigits tells an empty size line from a size of 0, which would otherwise end the
          // body.
          result = fail("size without digits");
        } else if (c == ';' || c == ' ' || c == '\t') {
          m_state = kExtension;
          // The byte that opens the extension is not counted, so 4096 more may follow it, and the
          // count begins anew on each size line.
          m_extensionBytes = 0;
        } else if (c == '\r') {
          m_state = kSizeLF;
        } else {
          result = fail("bad byte in chunk size");
        }
        break;
      }
      case kExtension:
        if (c == '\r')
          m_state = kSizeLF;
        else if (!isLineByte(c))
          result = fail("control byte in chunk extension");
        else if (++m_extensionBytes > kMaxExtensionBytes)
          result = fail("chunk extension too long");
        break;
      case kSizeLF:
        if (c != '\n') {
          // A size of 0 marks the last chunk, after which trailers or the closing empty line
          // follow.
          result = fail("size line without LF");
        } else if (m_size == 0) {
          m_state = kTrailerStart;
          m_trailerBytes = 0;
        } else {
          m_left = m_size;
          m_state = kData;
        }
        // Cleared only after the branches above have used the size, ready for the next size line.
        m_size = 0;
        m_hasDigits = false;
        break;
      case kDataCR:
        // The comma expression moves the state on and yields success; a wrong byte leaves the
        // state as it is.
        result = c == '\r' ? (m_state = kDataLF, ZResult(kZResultOK)) : fail("data without CR");
        break;
      case kDataLF:
        result = c == '\n' ? (m_state = kSize, ZResult(kZResultOK)) : fail("data without LF");
        break;
      case kTrailerStart:
        // A CR at the start of a line is the empty line that ends the trailers.
        if (c == '\r') {
          m_state = kEndLF;
          break;
        }
        // The byte count covers the whole section: a line's first byte is
        // known only here.
        if (c == ':') {
          result = fail("trailer line without a field name");
          break;
        }
        m_trailerColon = false;
        m_state = kTrailerField;
        [[fallthrough]];
      case kTrailerField:
        // The count runs over all field lines and includes their CRs: "X: ", 65532 bytes and a CR
        // make 65536, the most that passes.
        if (++m_trailerBytes > kMaxTrailerBytes) {
          result = fail("trailer section too long");
        } else if (c == '\r') {
          if (m_trailerColon)
            m_state = kTrailerLF;
          else
            result = fail("trailer line without a field name");
        } else if (!m_trailerColon) {
          if (c == ':')
            m_trailerColon = true;
          else if (!isTokenByte(c))
            result = fail("bad trailer field name");
        } else if (!isLineByte(c)) {
          result = fail("control byte in trailer");
        }
        break;
      case kTrailerLF:
        result =
            c == '\n' ? (m_state = kTrailerStart, ZResult(kZResultOK)) : fail("trailer without LF");
        break;
      case kEndLF:
        result =
            c == '\n' ? (m_state = kFinished, ZResult(kZResultOK)) : fail("last line without LF");
        break;
      // Neither state gets here: data is handled before the switch and kFinished ends the loop.
      case kData:
      case kFinished:
        break;
    }
  }
  *consumed = in;
  *produced = out;
  return result;
}

ZHTTPChunkedInputStream::ZHTTPChunkedInputStream() { initRecursiveMutex(&m_mutex); }

ZHTTPChunkedInputStream::~ZHTTPChunkedInputStream() { pthread_mutex_destroy(&m_mutex); }

ZResult ZHTTPChunkedInputStream::setSource(ZInputStream* source) {
  ZLockGuard guard(&m_mutex);
  m_source = source;
  m_decoder.reset();
  // Forgets buffered bytes as well, so a caller that wants the surplus must take it before setting
  // the next source.
  m_start = m_end = 0;
  return kZResultOK;
}

ZResult ZHTTPChunkedInputStream::waitForDataWithTimeout(double seconds) {
  ZLockGuard guard(&m_mutex);
  if (m_decoder.isFinished() || m_start < m_end) return kZResultOK;
  // The local reference keeps the source alive once the mutex is released, even if setSource()
  // replaces it during the wait.
  ZSmartPtr<ZInputStream> source = m_source;
  guard.unlock();
  return source ? source->waitForDataWithTimeout(seconds) : ZResult(kZResultFail);
}

ZResult ZHTTPChunkedInputStream::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  ZLockGuard guard(&m_mutex);
  if (bytesRead) *bytesRead = 0;
  // The end is tested before the length and the source, so a finished stream answers kZResultEOF
  // even to a read of 0 bytes.
  if (m_decoder.isFinished()) return kZResultEOF;
  if (length == 0) return kZResultOK;
  if (!m_source) return kZResultFail;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t produced = 0;
  while (produced < length && !m_decoder.isFinished()) {
    // The buffer is refilled only when every byte in it was decoded, so nothing undecoded is
    // overwritten.
    if (m_start == m_end) {
      uint64_t count = 0;
      const ZResult result = m_source->read(m_buffer, kBufferSize, &count);
      // Success without bytes means nothing yet: only the source's end
      // ends the body.
      if (result == kZResultSocketEmpty || (result.succeeded() && count == 0)) break;
      if (result.failed()) {
        zLog(kTag, this, 3, "chunked fail");
        // Data already decoded goes out as a success; the next read asks the source again and
        // reports what it says then.
        if (produced > 0) break;
        return result;
      }
      m_start = 0;
      m_end = static_cast<size_t>(count);
    }
    size_t consumed = 0;
    size_t made = 0;
    const ZResult result =
        m_decoder.decode(m_buffer + m_start, m_end - m_start, out + produced,
                         static_cast<size_t>(length) - produced, &consumed, &made);
    m_start += consumed;
    produced += made;
    // bytesRead stays at the 0 set above, so data decoded earlier in this call is not reported.
    if (result.failed()) return result;
  }
  if (bytesRead) *bytesRead = produced;
  addBytesRead(produced);
  if (produced > 0) return kZResultOK;
  // A read that met only framing ends here: with the end if the last chunk was completed,
  // otherwise with "nothing now".
  return m_decoder.isFinished() ? kZResultEOF : kZResultSocketEmpty;
}

void ZHTTPChunkedInputStream::runLoopSource(ZSmartPtr<MRunLoopSource>& out) {
  ZLockGuard guard(&m_mutex);
  out = nullptr;
  if (m_source) m_source->runLoopSource(out);
}

bool ZHTTPChunkedInputStream::isFinished() {
  ZLockGuard guard(&m_mutex);
  return m_decoder.isFinished();
}

void ZHTTPChunkedInputStream::surplus(ZSmartPtr<ZData>& out) {
  ZLockGuard guard(&m_mutex);
  out = nullptr;
  // The bytes are copied out but stay in the buffer, so a second call gives them again until
  // setSource().
  if (m_decoder.isFinished() && m_start < m_end)
    ZData::dataWithBytes(out, m_buffer + m_start, m_end - m_start);
}
