// A named thread of the system, whose body is a bound callback. Threads carry
// a cancellation flag that long-running bodies poll, and a list of
// cancellable objects (streams, sockets, other threads) that are told when
// the thread is cancelled, so that whatever the body waits for stops.
// ZThreadPosix is the one implementation; this class holds what every thread
// has and answers the questions about the calling thread.
//
// Threading: every operation may be called from any thread; the fields are
// guarded by the thread's own recursive mutex, and the cancellables are
// called with it released.
#pragma once

#include <cstdint>
#include <pthread.h>
#include <string>

#include "foundation/MCancellable.h"
#include "foundation/ZObject.h"
#include "foundation/ZResult.h"
#include "foundation/ZVector.h"

class ZMutableDictionary;
class ZSelector;

class ZThread : public ZObject, public MCancellable {
  Z_DECLARE_CLASS_WITH_INTERFACES(ZThread, ZObject, MCancellable)

 public:
  ~ZThread() override;

  // A new thread (not started) with the body; the caller then calls start().
  // A registered thread is known to the class registry from its start to
  // its end, so that shutdown cancels it and waits for it.
  static void threadWithSelector(ZSmartPtr<ZThread>& out, ZSelector* body, const char* name,
                                 bool registered);

  // The thread whose body runs on the calling thread; null on threads that
  // the system did not start, such as the main thread.
  static void currentThread(ZSmartPtr<ZThread>& out);
  // The current thread's name, or "Main" on any other thread.
  static const char* currentThreadName();
  static bool currentThreadIsCancelled();

  // The body; null in this class.
  virtual void selector(ZSmartPtr<ZSelector>& out);
  // -7 ("Not implemented") in this class.
  virtual ZResult setPriority(int32_t priority);
  virtual void setSelector(ZSelector* body) = 0;
  virtual void start() = 0;
  // The full name given at creation.
  const char* name() const { return m_name.c_str(); }
  // Names the calling platform thread; nothing in this class.
  virtual void setName(const char* name);
  // Values that code running on the thread keeps per thread.
  void threadDictionary(ZSmartPtr<ZMutableDictionary>& out);
  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }
  // Waits for the thread's end; nothing in this class.
  virtual void join();
  // Holds the object until it is removed or the thread dies.
  void addCancellable(MCancellable* cancellable);
  // Removes and releases the first entry that is this very pointer.
  void removeCancellable(MCancellable* cancellable);
  // Sets the flag, then calls every cancellable in the order added. The
  // thread is not stopped: its body sees the flag and ends by itself.
  ZResult cancel() override;

  bool isCancelled();
  bool isFinished();

 protected:
  explicit ZThread(const char* name);
  void setFinished();
  // Waits until the body has ended (setFinished).
  void waitFinished();
  // The calling thread's object for currentThread(); set by the body.
  static void setCurrent(ZThread* thread);

  pthread_mutex_t m_mutex;

 private:
  pthread_cond_t m_finishedCondition;
  bool m_cancelled = false;
  bool m_finished = false;
  std::string m_name;
  ZSmartPtr<ZMutableDictionary> m_dictionary;  // made on first request
  ZVector<MCancellable*> m_cancellables{ZVectorGrowPowersOfTwo};
};

// True on the process's main thread.
bool isMainThread();
// Stops the process, naming the function, unless called on the main thread.
void assertMainThread(const char* function);
// Opens a method of a class whose rule is "main thread only": debug builds
// check the rule on every call, release builds pay nothing.
#ifdef NDEBUG
#define ZAssertMainThread() ((void)0)
#else
#define ZAssertMainThread() assertMainThread(__func__)
#endif
// Sleeps for the whole seconds plus the fraction; negative sleeps not at all.
void sleepSeconds(double seconds);
