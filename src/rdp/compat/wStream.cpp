#include "rdp/compat/wStream.h"

Z_CLASS_NAME_DEF(wStream);

wStream::wStream() = default;

wStream::wStream(size_t size) {
  auto* storage = static_cast<uint8_t*>(size ? std::calloc(1, size) : nullptr);
  if (!storage) return;
  m_buffer = m_position = storage;
  m_length = m_capacity = size;
  m_ownsBuffer = true;
}

wStream::~wStream() {
  if (m_ownsBuffer && m_buffer) std::free(m_buffer);
}

void wStream::fromBuffer(ZSmartPtr<wStream>& out, uint8_t* data, size_t size, bool owns) {
  auto* s = new wStream();
  s->m_buffer = s->m_position = data;
  s->m_length = s->m_capacity = data ? size : 0;
  s->m_ownsBuffer = owns && data;
  out.holdNew(s);
}

bool wStream::ensureCapacity(size_t n) {
  if (m_capacity < n) {
    // A borrowed buffer is the caller's to size; only a stream that owns its
    // storage (or has none yet) grows.
    if (m_buffer && !m_ownsBuffer) return false;
    if (n > (SIZE_MAX >> 1) + 1) return false;
    size_t grown = 8;
    while (grown < n) grown <<= 1;
    size_t at = getPosition();
    auto* storage = static_cast<uint8_t*>(std::realloc(m_buffer, grown));
    if (!storage) return false;
    // Reserved bytes a writer skips must not carry old heap contents onto
    // the wire.
    std::memset(storage + m_capacity, 0, grown - m_capacity);
    m_buffer = storage;
    m_position = storage + at;
    m_capacity = grown;
    m_ownsBuffer = true;
  }
  m_length = n;
  return true;
}

bool wStream::reserveWrite(size_t n) {
  size_t at = getPosition();
  if (n > SIZE_MAX - at) return false;
  return ensureCapacity(at + n);
}
