/*
 * Queues samples in an array under one recursive mutex: push appends at the end, pop takes from
 * the front, and bufferedDuration reads both ends to work out the seconds held.
 */
#include "media/core/ZMediaSamplesBuffer.h"

#include "foundation/ZLockGuard.h"

Z_CLASS_NAME_DEF(ZMediaSamplesBuffer);

ZMediaSamplesBuffer::ZMediaSamplesBuffer() {
  initRecursiveMutex(&m_mutex);
  ZMutableArray::create(m_samples);
}

ZMediaSamplesBuffer::~ZMediaSamplesBuffer() {
  m_samples = nullptr;
  pthread_mutex_destroy(&m_mutex);
}

void ZMediaSamplesBuffer::push(ZMediaSample* sample) {
  if (!sample) return;
  ZLockGuard guard(&m_mutex);
  m_samples->addObject(sample);
}

void ZMediaSamplesBuffer::pop(ZSmartPtr<ZMediaSample>& out) {
  ZLockGuard guard(&m_mutex);
  // Cleared before the empty check, so a caller that reuses its pointer never mistakes an earlier
  // sample for a new one.
  out = nullptr;
  if (m_samples->count() == 0) return;
  // out takes its reference before the array drops its own; the other order could free the sample.
  out = zCast<ZMediaSample>(m_samples->objectAtIndexUnretained(0));
  m_samples->removeFirstObject();
}

void ZMediaSamplesBuffer::clear() {
  ZLockGuard guard(&m_mutex);
  m_samples->removeAllObjects();
}

uint64_t ZMediaSamplesBuffer::count() {
  ZLockGuard guard(&m_mutex);
  return m_samples->count();
}

double ZMediaSamplesBuffer::bufferedDuration() {
  ZLockGuard guard(&m_mutex);
  const uint64_t n = m_samples->count();
  if (n == 0) return 0.0;
  auto* oldest = zCast<ZMediaSample>(m_samples->objectAtIndexUnretained(0));
  auto* newest = zCast<ZMediaSample>(m_samples->objectAtIndexUnretained(n - 1));
  double d = newest->time() - oldest->time();
  const ZMediaType* type = newest->mediaType();
  if (!type || type->majorType() != kZMediaMajorTypeAudio || type->format() != kZMediaFormatPCM)
    return d;
  const int64_t rate = type->int64Attribute(kZMediaTypeSampleRate);
  const int64_t channels = type->int64Attribute(kZMediaTypeChannels);
  // Whole bytes only: a depth below 8 bits gives 0 and leads to the fixed 0.02 below.
  const int64_t bytesPerSample = type->int64Attribute(kZMediaTypeDepthBits) / 8;
  ZMediaSampleBuffer* buffer = newest->buffer();
  if (rate > 0 && channels > 0 && bytesPerSample > 0) {
    const uint64_t length = buffer ? buffer->length() : 0;
    // For example, 1920 bytes at 48000 Hz, 2 channels and 2 bytes each last 1920 / 192000 = 0.01
    // s.
    d += static_cast<double>(length) / static_cast<double>(rate * channels * bytesPerSample);
  } else {
    d += 0.02;
  }
  return d;
}
