/*
 * Adapts the random device to the stream interface and registers the class as an implementation of
 * ZRandomStream, so that ZRandomStream::create can find it by name.
 */
#include "foundation/services/ZRandomStreamApple.h"

#include "foundation/ZClassFactory.h"

Z_CLASS_NAME_DEF(ZRandomStreamApple);

namespace {
// Registration happens during static initialisation, through this object's constructor.
const ZClassRegistration gRegistration(ZRandomStreamApple::kClassName, ZRandomStream::kClassName,
                                       &ZRandomStreamApple::createInstance);
}  // namespace

ZObject* ZRandomStreamApple::createInstance() { return new ZRandomStreamApple; }

ZRandomStreamApple::ZRandomStreamApple() = default;

ZRandomStreamApple::ZRandomStreamApple(const char* path, const char* fallbackPath)
    : m_device(path, fallbackPath) {}

ZResult ZRandomStreamApple::waitForDataWithTimeout(double) { return m_device.waitUntilReadable(); }

ZResult ZRandomStreamApple::read(void* buffer, uint64_t length, uint64_t* bytesRead) {
  size_t count = 0;
  ZResult result = m_device.readSome(buffer, static_cast<size_t>(length), &count);
  // Leaves before bytesRead or the stream's running total is changed.
  if (result.failed()) return result;
  if (bytesRead) *bytesRead = count;
  addBytesRead(count);
  return kZResultOK;
}
