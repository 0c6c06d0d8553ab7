// The root of the object model: reference-counted objects with a cast by name
// in place of run-time type information, and the owning reference ZSmartPtr.
//
// Threading: the reference count is atomic, so references may be taken and
// dropped on any thread; nothing else about an object is synchronised here.
// destroy() runs on whichever thread dropped the last reference.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <type_traits>
#include <utility>

class ZObject;
class ZString;
template <class T>
class ZSmartPtr;

// Allocation functions used for every object and buffer of the system. They
// add no handling of their own for exhausted memory.
void* zAlloc(size_t size);
void* zCalloc(size_t size);
void* zRealloc(void* block, size_t size);
void zFree(void* block);
void zFreeIfSet(void* block);
void zeroMemory(void* bytes, size_t length);

// Initialises a POSIX mutex of the recursive type.
void initRecursiveMutex(pthread_mutex_t* mutex);

// Declares the one class-name constant of a class or interface. Casts and
// registry look-ups compare the constant's address, never its characters.
#define Z_CLASS_NAME_DECL static const char kClassName[]
#define Z_CLASS_NAME_DEF(Class) const char Class::kClassName[] = #Class

// Declares className() and castTo() for a class that derives from Base and
// implements no interface of its own.
#define Z_DECLARE_CLASS(Class, Base)                                   \
 public:                                                               \
  Z_CLASS_NAME_DECL;                                                   \
  const char* className() const override { return kClassName; }       \
  void* castTo(const char* name) const override {                      \
    if (name == kClassName)                                            \
      return static_cast<Class*>(const_cast<Class*>(this));            \
    return Base::castTo(name);                                         \
  }                                                                    \
                                                                       \
 private:

// The root interface. Every interface (the names that begin with M) derives
// from it; its operations act on the whole (primary) object.
class MObject {
 public:
  Z_CLASS_NAME_DECL;

  virtual ~MObject() = default;
  virtual const char* className() const = 0;
  // The primary object that carries the reference count.
  virtual ZObject* object() const = 0;
  // Answers a pointer of the named class or interface, or null.
  virtual void* castTo(const char* name) const = 0;
  virtual void destroy() = 0;
};

class ZObject : public MObject {
 public:
  Z_CLASS_NAME_DECL;

  ZObject() = default;
  ZObject(const ZObject&) = delete;
  ZObject& operator=(const ZObject&) = delete;
  ~ZObject() override = default;

  static void* operator new(size_t size) { return zAlloc(size); }
  static void operator delete(void* block) { zFree(block); }

  const char* className() const override { return kClassName; }
  ZObject* object() const override { return const_cast<ZObject*>(this); }
  void* castTo(const char* name) const override;
  // Runs when the count drops to zero; deletes the object unless a class
  // replaces it (a pooled buffer returns itself to its pool).
  void destroy() override;

  // True only when other is this very object, unless a class compares values.
  virtual bool isEqual(const ZObject* other) const;
  // The object's address, unless a class hashes its value.
  virtual uint64_t hash() const;
  // The class name as a new string, unless a class describes itself.
  virtual void description(ZSmartPtr<ZString>& out) const;
  // Null: the object cannot be copied.
  virtual void copy(ZSmartPtr<ZObject>& out) const;
  virtual void mutableCopy(ZSmartPtr<ZObject>& out) const;
  // The platform counterpart: for the value and collection classes a new
  // GVariant the caller unrefs (platform/foundation/ZVariantBridge.h), for
  // every other class null.
  virtual void* toNative() const;

  void retain() const { m_count.fetch_add(1, std::memory_order_relaxed); }
  // retain() for an object no other thread can reach yet (just made): a
  // plain store, where the atomic add would first wait for every earlier
  // write, the object's contents, to drain.
  void retainUnshared() const {
    m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  void release() const {
    if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
      const_cast<ZObject*>(this)->destroy();
  }
  // A count taken only while the object is alive (count above zero); false
  // once its last release has begun its destruction.
  bool tryRetain() const {
    int32_t count = m_count.load(std::memory_order_relaxed);
    while (count > 0)
      if (m_count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed)) return true;
    return false;
  }
  int32_t retainCount() const { return m_count.load(std::memory_order_relaxed); }

  // Operations through an interface pointer act on the primary object.
  static void retainInterface(const MObject* iface);
  static void releaseInterface(const MObject* iface);
  static int32_t retainCountViaInterface(const MObject* iface);
  static bool isEqualViaInterface(const MObject* iface, const ZObject* other);
  static uint64_t hashViaInterface(const MObject* iface);
  static void descriptionViaInterface(ZSmartPtr<ZString>& out, const MObject* iface);
  static void copyViaInterface(ZSmartPtr<ZObject>& out, const MObject* iface);
  static void mutableCopyViaInterface(ZSmartPtr<ZObject>& out, const MObject* iface);

  // a->isEqual(b) when both are set; otherwise true only when both are null.
  static bool equalObjects(const ZObject* a, const ZObject* b);
  // destroy() that tolerates a null object.
  static void destroyObject(ZObject* object);

 private:
  mutable std::atomic<int32_t> m_count{0};
};

// Declares className(), castTo() and the primary-object forwarding for a class
// that derives from Base and implements the listed interfaces. The cast tries
// the class itself, then the base chain, then the interfaces in order.
#define Z_DECLARE_CLASS_WITH_INTERFACES(Class, Base, ...)                       \
 public:                                                                        \
  Z_CLASS_NAME_DECL;                                                            \
  const char* className() const override { return kClassName; }                \
  void* castTo(const char* name) const override {                               \
    return zCastWithInterfaces<Class, Base, __VA_ARGS__>(this, name);           \
  }                                                                             \
  ZObject* object() const override { return Base::object(); }                   \
  void destroy() override { Base::destroy(); }                                  \
                                                                                \
 private:

// Declares the name constant of an interface.
#define Z_DECLARE_INTERFACE(Interface) \
 public:                               \
  Z_CLASS_NAME_DECL;                   \
                                       \
 private:

template <class Class, class Base, class... Interfaces>
void* zCastWithInterfaces(const Class* self, const char* name) {
  Class* s = const_cast<Class*>(self);
  if (name == Class::kClassName) return s;
  if (void* p = s->Base::castTo(name)) return p;
  void* found = nullptr;
  ((found == nullptr && name == Interfaces::kClassName
        ? (found = static_cast<Interfaces*>(s), 0)
        : 0),
   ...);
  return found;
}

// The cast by name: a pointer of type T into object, or null.
template <class T>
T* zCast(const MObject* object) {
  return object ? static_cast<T*>(object->castTo(T::kClassName)) : nullptr;
}

namespace zdetail {
template <class T>
inline void retainAny(const T* p) {
  if constexpr (std::is_base_of_v<ZObject, T>)
    p->retain();
  else
    ZObject::retainInterface(p);
}
template <class T>
inline void releaseAny(const T* p) {
  if constexpr (std::is_base_of_v<ZObject, T>)
    p->release();
  else
    ZObject::releaseInterface(p);
}
}  // namespace zdetail

// The owning reference: holds one count on its object (a class or an
// interface) for as long as it holds it. It may hold null.
template <class T>
class ZSmartPtr {
 public:
  ZSmartPtr() = default;
  ZSmartPtr(std::nullptr_t) {}
  ZSmartPtr(T* p) : m_p(p) {
    if (m_p) zdetail::retainAny(m_p);
  }
  ZSmartPtr(const ZSmartPtr& other) : ZSmartPtr(other.m_p) {}
  ZSmartPtr(ZSmartPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ZSmartPtr(const ZSmartPtr<U>& other) : ZSmartPtr(static_cast<T*>(other.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ZSmartPtr(ZSmartPtr<U>&& other) noexcept : m_p(other.detach()) {}
  ~ZSmartPtr() { reset(); }

  ZSmartPtr& operator=(const ZSmartPtr& other) {
    assign(other.m_p);
    return *this;
  }
  ZSmartPtr& operator=(ZSmartPtr&& other) noexcept {
    if (this != &other) {
      T* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
      if (old) zdetail::releaseAny(old);
    }
    return *this;
  }
  ZSmartPtr& operator=(T* p) {
    assign(p);
    return *this;
  }
  ZSmartPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  void reset() {
    if (T* old = std::exchange(m_p, nullptr)) zdetail::releaseAny(old);
  }
  // Gives up the held count without releasing it; the caller owns it.
  T* detach() { return std::exchange(m_p, nullptr); }
  // Takes over a count the caller already owns.
  void adopt(T* p) {
    reset();
    m_p = p;
  }
  // Holds an object that was just made and that no other thread can reach
  // yet; see ZObject::retainUnshared.
  void holdNew(T* p) {
    if (p) p->retainUnshared();
    adopt(p);
  }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  operator T*() const { return m_p; }

  // The cast by name into another owning reference; null when the object
  // does not answer to U.
  template <class U>
  ZSmartPtr<U> cast() const {
    return ZSmartPtr<U>(zCast<U>(m_p));
  }

 private:
  void assign(T* p) {
    if (p) zdetail::retainAny(p);
    T* old = std::exchange(m_p, p);
    if (old) zdetail::releaseAny(old);
  }

  T* m_p = nullptr;
};
