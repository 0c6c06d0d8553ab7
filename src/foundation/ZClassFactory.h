// The process-wide class registry that joins the subsystems. Static
// initialisers register each class's creator under the class's own name and,
// for a class that implements an abstract service, in that service's chain
// of implementations. At run time code creates objects by name, asks for the
// n-th implementation of a service, and obtains named singletons that the
// registry keeps. The registry also keeps objects alive for a short while
// after their owners let go, knows the registered threads that must end
// before the process may exit, and performs the orderly shutdown.
//
// Order of a chain: lower priority numbers first; with equal priorities (every
// registration passes 1) the first registered comes first, then the others
// newest first.
//
// Threading: the entry table is filled during static initialisation only and
// read without a lock afterwards. Singletons, registered threads and delayed
// releases are guarded by one recursive mutex, which is never held while
// creators, releases, joins or cancellations run. Delayed releases happen on
// the main thread.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <vector>

#include "foundation/ZObject.h"

class ZThread;

// Makes a new object with count 0, or answers null.
using ZClassCreator = ZObject* (*)();

// A plug-in table of classes that the registry asks for names it does not
// know itself.
class ZClassFactoryLib : public ZObject {
  Z_DECLARE_CLASS(ZClassFactoryLib, ZObject)

 public:
  virtual void createFromIndex(ZSmartPtr<ZObject>& out, int64_t index) = 0;
  // The index in the library's own table, or negative when absent.
  virtual int64_t indexOfName(int mode, const char* name) = 0;
  virtual void createImplementation(ZSmartPtr<ZObject>& out, int mode, const char* name,
                                    uint64_t n) = 0;
  virtual uint64_t implementationCount(int mode, const char* name) = 0;
};

class ZClassFactory : public ZObject {
  Z_DECLARE_CLASS(ZClassFactory, ZObject)

 public:
  // How look-ups compare names.
  enum : int {
    kCompareCharacters = 0,
    kCompareAddress = 1,
  };
  static constexpr int64_t kNotFound = INT64_MAX;

  ZClassFactory();
  ~ZClassFactory() override;

  // The shared registry, created on first use (in a static initialiser).
  static void sharedInstance(ZSmartPtr<ZClassFactory>& out);
  // Lowers the shared registry's use count; at zero it shuts the registry
  // down and lets it go. The last step of the main function.
  static void releaseShared();

  // Registers a creator under a name; a name already present (same address)
  // is logged and ignored.
  void registerModule(const char* name, ZClassCreator creator);
  // Registers the class under its own name, then adds it to the service's
  // chain of implementations.
  void registerImplementation(const char* className, const char* serviceName,
                              ZClassCreator creator, int32_t priority);

  // The index of the entry found under the name, or kNotFound.
  int64_t indexOfName(int mode, const char* name) const;
  // The length of the name's chain; 0 for a name not registered.
  uint64_t implementationCount(int mode, const char* name);
  // A new object from the n-th implementation (0 is the head); null when the
  // name is unknown, the chain is shorter or the creator answers null.
  void createImplementation(ZSmartPtr<ZObject>& out, int mode, const char* name, uint64_t n);
  void createFromEntry(ZSmartPtr<ZObject>& out, int64_t index, uint64_t n);
  // The one shared object of the class under the name, created on first
  // request and kept; null after terminate() or for an unknown name.
  void singleton(ZSmartPtr<ZObject>& out, int mode, const char* name);
  // The shared registry's singleton of class T (by its kClassName's
  // address), or null when the registry is gone.
  template <class T>
  static void sharedSingleton(ZSmartPtr<T>& out) {
    out = nullptr;
    ZSmartPtr<ZClassFactory> registry;
    sharedInstance(registry);
    if (!registry) return;
    ZSmartPtr<ZObject> object;
    registry->singleton(object, kCompareAddress, T::kClassName);
    out = zCast<T>(object.get());
  }

  void registerThread(ZThread* thread);
  // Removes every entry that is the thread itself.
  void unregisterThread(ZThread* thread);
  uint64_t registeredThreadCount();

  // Holds one count on the object and drops it on the main thread once the
  // delay has passed.
  void releaseLater(ZObject* object, double seconds);
  // Drops at once the count a pending releaseLater() holds on the object.
  void releaseNow(ZObject* object);
  // Releases every pending object whose time has come or lies more than 5
  // seconds ahead, then answers whether any remain.
  bool hasPendingReleases();
  // hasPendingReleases under its other name.
  bool drainDelayedReleases() { return hasPendingReleases(); }

  // The orderly shutdown: waits for delayed releases due within 5 seconds
  // and releases later ones at once, cancels and joins every registered
  // thread, cancels every cancellable singleton, then releases the
  // singletons that only the registry holds, pass after pass, until a pass
  // releases none.
  void terminate();

  // Prints the entry table with debugPrintf, one line per chain node.
  void dump() const;

  void addLibrary(ZClassFactoryLib* library);

 private:
  struct Node {
    const char* name;
    const char* className;
    ZClassCreator creator;
    int32_t priority;
    Node* next;
  };
  struct Singleton {
    int64_t index;
    ZSmartPtr<ZObject> object;
  };
  struct PendingRelease {
    ZSmartPtr<ZObject> object;
    double deadline;  // monotonic seconds
  };

  static bool sameName(int mode, const char* a, const char* b);
  void createFromLibrary(ZSmartPtr<ZObject>& out, int64_t index);
  // Releases the first pending object that is due or lies more than 5
  // seconds ahead, with the lock released; false when there is none. Called
  // with the lock held.
  bool releaseOneDue();
  void delayedReleaseStep();
  void lock() const { pthread_mutex_lock(&m_mutex); }
  void unlock() const { pthread_mutex_unlock(&m_mutex); }

  mutable pthread_mutex_t m_mutex;
  std::vector<Node> m_entries;
  std::vector<Singleton> m_singletons;
  bool m_singletonsGone = false;
  std::vector<ZSmartPtr<ZThread>> m_threads;
  std::vector<PendingRelease> m_pendingReleases;
  bool m_terminating = false;
  std::vector<ZSmartPtr<ZClassFactoryLib>> m_libraries;
};

// Registers a class from a static initialiser with the shared registry:
//   static const ZClassRegistration gReg(ZFoo::kClassName, &ZFoo::createInstance);
//   static const ZClassRegistration gReg(ZFooPosix::kClassName, ZFoo::kClassName,
//                                        &ZFooPosix::createInstance);
struct ZClassRegistration {
  ZClassRegistration(const char* name, ZClassCreator creator);
  ZClassRegistration(const char* className, const char* serviceName, ZClassCreator creator,
                     int32_t priority = 1);
};
