/*
 * Keeps a table of creators that static initialisers fill through ZClassRegistration, and makes
 * objects from it by name. Each table entry is the head of a linked chain of implementations, and
 * an entry's index doubles as the key of its singleton, so entries must not move once singletons
 * exist. Names missing from the table are passed on to the added libraries. The mutable lists
 * share one mutex, and the methods move or copy objects out of them so that foreign code runs
 * after unlocking. terminate() empties these lists in a fixed order: delayed releases, threads,
 * then singletons.
 */
#include "foundation/ZClassFactory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "foundation/MCancellable.h"
#include "foundation/ZDebug.h"
#include "foundation/ZLog.h"
#include "foundation/ZMonotonicClock.h"
#include "foundation/ZNumber.h"
#include "foundation/ZObjectExecutor.h"
#include "foundation/ZSelector.h"
#include "foundation/ZString.h"
#include "foundation/ZThread.h"

Z_CLASS_NAME_DEF(ZClassFactoryLib);
Z_CLASS_NAME_DEF(ZClassFactory);

namespace {

const char kTag[] = "ClassFactory";
// Pending releases further ahead than this are not waited for.
constexpr double kReleaseHorizon = 5.0;

double monotonicSeconds() { return static_cast<double>(monotonicMicroseconds()) / 1e6; }

// Constant-initialised, so registrations from static initialisers of any
// unit find it whatever the order of units.
ZClassFactory* gShared = nullptr;
// Nothing raises this above the 1 set at creation, so the first releaseShared() already shuts the
// registry down.
int64_t gSharedUseCount = 0;
std::once_flag gSharedOnce;

}  // namespace

ZClassFactory::ZClassFactory() { initRecursiveMutex(&m_mutex); }

ZClassFactory::~ZClassFactory() {
  // Heads live by value in the vector; only the nodes behind them were allocated with new and need
  // deleting.
  for (Node& entry : m_entries) {
    Node* node = entry.next;
    while (node) {
      Node* next = node->next;
      delete node;
      node = next;
    }
  }
  pthread_mutex_destroy(&m_mutex);
}

void ZClassFactory::sharedInstance(ZSmartPtr<ZClassFactory>& out) {
  // Usually first called from a static initialiser, before any thread
  // exists; a program without registrations may first ask from any thread.
  std::call_once(gSharedOnce, [] {
    gShared = new ZClassFactory;
    // This count belongs to gShared itself and is given back by the release() in releaseShared().
    gShared->retain();
    gSharedUseCount = 1;
  });
  out = gShared;
}

void ZClassFactory::releaseShared() {
  if (!gShared || --gSharedUseCount > 0) return;
  ZClassFactory* shared = gShared;
  // gShared stays set during terminate(), so code run by the shutdown can still reach the
  // registry. Afterwards the once flag prevents a second creation, and sharedInstance() answers
  // null from then on.
  shared->terminate();
  gShared = nullptr;
  shared->release();
  ZNumber::releaseSharedNumbers();
}

// Comparing addresses tells apart two arrays with the same characters, so it suits callers that
// pass the very kClassName used at registration. Comparing characters never matches a null name.
bool ZClassFactory::sameName(int mode, const char* a, const char* b) {
  if (mode == kCompareAddress) return a == b;
  return a && b && std::strcmp(a, b) == 0;
}

void ZClassFactory::registerModule(const char* name, ZClassCreator creator) {
  for (const Node& entry : m_entries) {
    if (entry.name == name) {
      zLog(kTag, this, 2, "Module %s ALREADY REGISTERED!", name);
      return;
    }
  }
  m_entries.push_back(Node{name, name, creator, 1, nullptr});
}

void ZClassFactory::registerImplementation(const char* className, const char* serviceName,
                                           ZClassCreator creator, int32_t priority) {
  // This may grow m_entries and move its nodes, so the pointer to the head is looked up only
  // afterwards.
  registerModule(className, creator);
  Node* head = nullptr;
  for (Node& entry : m_entries) {
    if (entry.name == serviceName) {
      head = &entry;
      break;
    }
  }
  if (!head) {
    m_entries.push_back(Node{serviceName, className, creator, priority, nullptr});
    return;
  }
  // The new class becomes the head by overwriting the entry in place, with the old head copied
  // into a node behind it. The entry keeps its index, which look-ups and singletons depend on.
  if (head->priority > priority) {
    head->next = new Node{head->name, head->className, head->creator, head->priority, head->next};
    head->className = className;
    head->creator = creator;
    head->priority = priority;
    return;
  }
  Node* at = head;
  while (at->priority < priority && at->next) at = at->next;
  at->next = new Node{serviceName, className, creator, priority, at->next};
}

int64_t ZClassFactory::indexOfName(int mode, const char* name) const {
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (sameName(mode, m_entries[i].name, name)) return static_cast<int64_t>(i);
  return kNotFound;
}

uint64_t ZClassFactory::implementationCount(int mode, const char* name) {
  int64_t index = indexOfName(mode, name);
  if (index == kNotFound) {
    lock();
    // The copy keeps the libraries alive and lets them be called without the lock. The first
    // library with a count above 0 decides the answer.
    std::vector<ZSmartPtr<ZClassFactoryLib>> libraries = m_libraries;
    unlock();
    for (auto& library : libraries)
      if (uint64_t count = library->implementationCount(mode, name)) return count;
    return 0;
  }
  uint64_t count = 0;
  for (const Node* node = &m_entries[index]; node; node = node->next) ++count;
  return count;
}

void ZClassFactory::createFromEntry(ZSmartPtr<ZObject>& out, int64_t index, uint64_t n) {
  out = nullptr;
  // The range check also catches kNotFound, which is INT64_MAX and thus beyond the table.
  if (index < 0 || static_cast<uint64_t>(index) >= m_entries.size()) return;
  const Node* node = &m_entries[index];
  while (node && n > 0) {
    node = node->next;
    --n;
  }
  // The creator hands over an object with count 0; storing it in out takes the first count.
  if (node && node->creator) out = node->creator();
}

void ZClassFactory::createImplementation(ZSmartPtr<ZObject>& out, int mode, const char* name,
                                         uint64_t n) {
  int64_t index = indexOfName(mode, name);
  if (index != kNotFound) {
    createFromEntry(out, index, n);
    return;
  }
  out = nullptr;
  lock();
  std::vector<ZSmartPtr<ZClassFactoryLib>> libraries = m_libraries;
  unlock();
  for (auto& library : libraries) {
    library->createImplementation(out, mode, name, n);
    if (out) return;
  }
}

void ZClassFactory::createFromLibrary(ZSmartPtr<ZObject>& out, int64_t index) {
  out = nullptr;
  lock();
  ZSmartPtr<ZClassFactoryLib> library = m_libraries.empty() ? nullptr : m_libraries[0];
  unlock();
  // Undoes the offset added in singleton(): with 40 entries, library index 2 is stored as 42 and
  // comes back as 2.
  if (library) library->createFromIndex(out, index - static_cast<int64_t>(m_entries.size()));
}

void ZClassFactory::singleton(ZSmartPtr<ZObject>& out, int mode, const char* name) {
  out = nullptr;
  int64_t index = indexOfName(mode, name);
  bool fromLibrary = false;
  if (index == kNotFound) {
    lock();
    ZSmartPtr<ZClassFactoryLib> library = m_libraries.empty() ? nullptr : m_libraries[0];
    unlock();
    int64_t libraryIndex = library ? library->indexOfName(mode, name) : -1;
    if (libraryIndex < 0) return;
    // Library classes are numbered after the table's own entries, so both kinds share one key
    // space in m_singletons. The offset says nothing about which library is meant, so singletons
    // use only the first one.
    index = static_cast<int64_t>(m_entries.size()) + libraryIndex;
    fromLibrary = true;
  }

  lock();
  if (m_singletonsGone) {
    unlock();
    return;
  }
  for (const Singleton& s : m_singletons) {
    if (s.index == index) {
      out = s.object;
      unlock();
      return;
    }
  }
  unlock();

  // The creator runs outside the lock, so it may ask for other singletons.
  ZSmartPtr<ZObject> created;
  if (fromLibrary)
    createFromLibrary(created, index);
  else
    createFromEntry(created, index, 0);
  if (!created) return;

  lock();
  // Checked again because terminate() may have finished while the creator ran; a singleton kept
  // now would never be released by it.
  if (m_singletonsGone) {
    unlock();
    return;
  }
  // Two first requests at once: the first one kept wins, the other's object
  // is dropped (outside the lock, when `created` goes).
  for (const Singleton& s : m_singletons) {
    if (s.index == index) {
      out = s.object;
      unlock();
      return;
    }
  }
  m_singletons.push_back(Singleton{index, created});
  out = created;
  unlock();
}

void ZClassFactory::registerThread(ZThread* thread) {
  lock();
  // Such a thread is only reported and still joins the list, so terminate() waits for it if its
  // join loop has not finished.
  if (m_terminating) zLog(kTag, this, 2, "register thread while terminating!");
  m_threads.emplace_back(thread);
  unlock();
}

void ZClassFactory::unregisterThread(ZThread* thread) {
  // Declared before the lock is taken and destroyed after unlock(), so a thread object whose last
  // count goes here is not destroyed under the mutex.
  std::vector<ZSmartPtr<ZThread>> removed;
  lock();
  for (size_t i = 0; i < m_threads.size();) {
    if (m_threads[i].get() == thread) {
      removed.push_back(std::move(m_threads[i]));
      m_threads.erase(m_threads.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  unlock();
}

uint64_t ZClassFactory::registeredThreadCount() {
  lock();
  uint64_t count = m_threads.size();
  unlock();
  return count;
}

void ZClassFactory::releaseLater(ZObject* object, double seconds) {
  if (!object) return;
  lock();
  // The entry holds the object's count until a release step, releaseNow() or terminate() removes
  // it. Each call also schedules its own step.
  m_pendingReleases.push_back(PendingRelease{object, monotonicSeconds() + seconds});
  unlock();
  ZSmartPtr<ZSelector> step;
  bindSelector(step, this, &ZClassFactory::delayedReleaseStep);
  performOnMainThreadAfterDelay(step, seconds);
}

void ZClassFactory::releaseNow(ZObject* object) {
  // Carries the count out of the locked section, so the object's destructor runs after unlock().
  // Only the first matching entry is dropped; an object queued twice keeps its second count.
  ZSmartPtr<ZObject> held;
  lock();
  for (size_t i = 0; i < m_pendingReleases.size(); ++i) {
    if (m_pendingReleases[i].object.get() == object) {
      held = std::move(m_pendingReleases[i].object);
      m_pendingReleases.erase(m_pendingReleases.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  unlock();
}

bool ZClassFactory::releaseOneDue() {
  double now = monotonicSeconds();
  for (size_t i = 0; i < m_pendingReleases.size(); ++i) {
    double deadline = m_pendingReleases[i].deadline;
    // With now at 100, a deadline of 99 or 106 is released at once, while 103 stays and is worth
    // waiting for.
    if (now > deadline || deadline > now + kReleaseHorizon) {
      ZSmartPtr<ZObject> held = std::move(m_pendingReleases[i].object);
      m_pendingReleases.erase(m_pendingReleases.begin() + static_cast<ptrdiff_t>(i));
      // The destructor may call back into the registry and change the list, so the scan ends here
      // and the caller starts again from the front.
      unlock();
      held.reset();
      lock();
      return true;
    }
  }
  return false;
}

bool ZClassFactory::hasPendingReleases() {
  lock();
  while (releaseOneDue()) {
  }
  bool pending = !m_pendingReleases.empty();
  unlock();
  return pending;
}

void ZClassFactory::delayedReleaseStep() {
  lock();
  for (;;) {
    double now = monotonicSeconds();
    bool released = false;
    for (size_t i = 0; i < m_pendingReleases.size(); ++i) {
      // Unlike releaseOneDue(), this takes only deadlines that have passed; an object due a minute
      // ahead keeps its full delay. After each release the scan restarts, since the list may have
      // changed while unlocked.
      if (now > m_pendingReleases[i].deadline) {
        ZSmartPtr<ZObject> held = std::move(m_pendingReleases[i].object);
        m_pendingReleases.erase(m_pendingReleases.begin() + static_cast<ptrdiff_t>(i));
        unlock();
        held.reset();
        lock();
        released = true;
        break;
      }
    }
    if (!released) break;
  }
  bool remaining = !m_pendingReleases.empty();
  double earliest = remaining ? m_pendingReleases[0].deadline : 0;
  for (const PendingRelease& p : m_pendingReleases) earliest = std::min(earliest, p.deadline);
  unlock();
  if (remaining) {
    ZSmartPtr<ZSelector> step;
    bindSelector(step, this, &ZClassFactory::delayedReleaseStep);
    // The deadline may have passed since the scan, so a negative delay becomes 0.
    double left = earliest - monotonicSeconds();
    performOnMainThreadAfterDelay(step, left > 0 ? left : 0);
  }
}

void ZClassFactory::terminate() {
  lock();
  m_terminating = true;

  while (!m_pendingReleases.empty()) {
    if (!releaseOneDue()) {
      unlock();
      // Sleeping without the lock lets other threads add or drop releases meanwhile.
      sleepSeconds(0.1);
      lock();
    }
  }

  std::vector<ZSmartPtr<ZThread>> threads = m_threads;
  unlock();
  // All threads are cancelled before the first join, so they can wind down side by side. No lock
  // is held, because a thread that ends must be able to unregister itself.
  for (auto& thread : threads)
    ignoreResult(thread->cancel(), "cancelling reports nothing the caller acts on");
  threads.clear();
  lock();

  while (!m_threads.empty()) {
    ZSmartPtr<ZThread> thread = m_threads.front();
    zLog(kTag, this, 3, "Waiting for thread %s", thread->name());
    unlock();
    thread->join();
    // A thread unregisters itself as it ends; one that never ran (or was
    // already detached) must not keep this loop going.
    unregisterThread(thread);
    thread.reset();
    lock();
  }

  std::vector<ZSmartPtr<ZObject>> singletons;
  for (const Singleton& s : m_singletons) singletons.push_back(s.object);
  unlock();
  for (auto& object : singletons)
    if (auto* cancellable = zCast<MCancellable>(object.get()))
      ignoreResult(cancellable->cancel(), "cancelling reports nothing the caller acts on");
  // These copies must go before the loop below, which takes a count of 1 to mean that only the
  // registry holds the object.
  singletons.clear();
  lock();

  for (;;) {
    std::vector<ZSmartPtr<ZObject>> released;
    for (size_t i = 0; i < m_singletons.size();) {
      if (m_singletons[i].object->retainCount() == 1) {
        released.push_back(std::move(m_singletons[i].object));
        m_singletons.erase(m_singletons.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
    if (released.empty()) break;
    unlock();
    // Destroying these objects can free others: if singleton B holds A, the first pass releases B,
    // A's count drops to 1, and the next pass releases A.
    released.clear();
    lock();
  }

  for (const Singleton& s : m_singletons) {
    ZSmartPtr<ZString> description;
    s.object->description(description);
    // The registry's own count is subtracted, leaving the number held by others.
    zLog(kTag, this, 3, "singleton %s is still retained with %d count",
         description ? description->UTF8String() : "(null)", s.object->retainCount() - 1);
  }
  // The remaining references move to a local that is destroyed after unlock(). Since
  // m_singletonsGone is set under the same lock, no request can find the emptied list and create a
  // singleton anew.
  std::vector<Singleton> dropped = std::move(m_singletons);
  m_singletons.clear();
  m_singletonsGone = true;
  zLog(kTag, this, 3, "cleaned");
  unlock();
}

// Reads the table without the lock. Position 0 is the head of a chain, the implementation that
// singleton() creates.
void ZClassFactory::dump() const {
  for (const Node& entry : m_entries) {
    int position = 0;
    for (const Node* node = &entry; node; node = node->next, ++position)
      debugPrintf("mod[%d] %s (%p) %s (%p) %d", position, node->name,
                  static_cast<const void*>(node->name), node->className,
                  static_cast<const void*>(node->className), node->priority);
  }
}

void ZClassFactory::addLibrary(ZClassFactoryLib* library) {
  lock();
  // Libraries are asked in the order they were added.
  m_libraries.emplace_back(library);
  unlock();
}

ZClassRegistration::ZClassRegistration(const char* name, ZClassCreator creator) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerModule(name, creator);
}

ZClassRegistration::ZClassRegistration(const char* className, const char* serviceName,
                                       ZClassCreator creator, int32_t priority) {
  ZSmartPtr<ZClassFactory> registry;
  ZClassFactory::sharedInstance(registry);
  registry->registerImplementation(className, serviceName, creator, priority);
}
