/*
 * Wraps the C heap and supplies the behaviour a class inherits until it overrides it: equality by
 * identity, a hash of the address, null copies. The functions that take an interface pointer go
 * through object() first, so they reach the primary object's reference count and its virtual
 * overrides.
 */
#include "foundation/ZObject.h"

#include <cstdlib>
#include <cstring>

#include "foundation/ZString.h"
#include "platform/foundation/ZVariantBridge.h"

// A request for 0 bytes becomes 1, because malloc(0) may return null, which a caller could not
// tell from exhausted memory.
void* zAlloc(size_t size) { return std::malloc(size ? size : 1); }
void* zCalloc(size_t size) { return std::calloc(1, size ? size : 1); }
// On failure the result is null and the old block stays allocated, so keep the old pointer until
// the result has been checked.
void* zRealloc(void* block, size_t size) { return std::realloc(block, size ? size : 1); }
void zFree(void* block) { std::free(block); }
void zFreeIfSet(void* block) {
  if (block) std::free(block);
}
void zeroMemory(void* bytes, size_t length) {
  if (length) std::memset(bytes, 0, length);
}

void initRecursiveMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // The owning thread may lock again without deadlock, but must unlock as many times as it locked.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

Z_CLASS_NAME_DEF(MObject);
Z_CLASS_NAME_DEF(ZObject);

void* ZObject::castTo(const char* name) const {
  // The base chain of casts ends here, so a name that reaches this point unmatched gives null.
  if (name == kClassName || name == MObject::kClassName)
    return const_cast<ZObject*>(this);
  return nullptr;
}

void ZObject::destroy() { delete this; }

bool ZObject::isEqual(const ZObject* other) const { return other == this; }

// Agrees with isEqual() by identity; a class that compares values must override both, or equal
// objects would hash differently.
uint64_t ZObject::hash() const { return reinterpret_cast<uintptr_t>(this); }

void ZObject::description(ZSmartPtr<ZString>& out) const {
  ZString::stringWithUTF8String(out, className());
}

// Assigning null also releases whatever out held before.
void ZObject::copy(ZSmartPtr<ZObject>& out) const { out = nullptr; }

void ZObject::mutableCopy(ZSmartPtr<ZObject>& out) const { out = nullptr; }

void* ZObject::toNative() const { return variantFromObject(this); }

void ZObject::retainInterface(const MObject* iface) { iface->object()->retain(); }

void ZObject::releaseInterface(const MObject* iface) { iface->object()->release(); }

int32_t ZObject::retainCountViaInterface(const MObject* iface) {
  return iface->object()->retainCount();
}

bool ZObject::isEqualViaInterface(const MObject* iface, const ZObject* other) {
  return iface->object()->isEqual(other);
}

uint64_t ZObject::hashViaInterface(const MObject* iface) { return iface->object()->hash(); }

void ZObject::descriptionViaInterface(ZSmartPtr<ZString>& out, const MObject* iface) {
  iface->object()->description(out);
}

void ZObject::copyViaInterface(ZSmartPtr<ZObject>& out, const MObject* iface) {
  iface->object()->copy(out);
}

void ZObject::mutableCopyViaInterface(ZSmartPtr<ZObject>& out, const MObject* iface) {
  iface->object()->mutableCopy(out);
}

bool ZObject::equalObjects(const ZObject* a, const ZObject* b) {
  if (a && b) return a->isEqual(b);
  return a == nullptr && b == nullptr;
}

void ZObject::destroyObject(ZObject* object) {
  if (object) object->destroy();
}
