#include "foundation/ZThreadPosix.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>

#include "foundation/ZClassFactory.h"
#include "foundation/ZLog.h"
#include "foundation/ZSelector.h"

Z_CLASS_NAME_DEF(ZThreadPosix);

namespace {
const char kTag[] = "ThreadPosix";
std::atomic<ZThreadPosix::CreateFunction> gCreate{nullptr};

// Linux keeps 15 bytes of a thread's name; cut at a character boundary.
void nameCallingThread(const char* name) {
  char shortName[16];
  size_t length = std::strlen(name);
  if (length > 15) {
    length = 15;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(shortName, name, length);
  shortName[length] = 0;
  pthread_setname_np(pthread_self(), shortName);
}

// The crash handler runs on an alternate signal stack, which each thread
// needs of its own: without one, a stack overflow on this thread ends the
// process before any report is written.
constexpr size_t kAlternateStackSize = 64 * 1024;

// The stack installed, or null when the thread had one already.
void* installAlternateStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return nullptr;
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  if (sigaltstack(&stack, nullptr) != 0) {
    munmap(memory, kAlternateStackSize);
    return nullptr;
  }
  return memory;
}

void removeAlternateStack(void* memory) {
  if (!memory) return;
  stack_t off = {};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(memory, kAlternateStackSize);
}
}  // namespace

ZThreadPosix::ZThreadPosix(const char* name, ZClassFactory* registry)
    : ZThread(name), m_registry(registry) {
  if (m_registry) m_registry->retain();
}

void ZThreadPosix::create(ZSmartPtr<ZThreadPosix>& out, const char* name, bool registered) {
  ZSmartPtr<ZClassFactory> registry;
  if (registered) ZClassFactory::sharedInstance(registry);
  out = new ZThreadPosix(name, registry);
}

void ZThreadPosix::createRegisteredWith(ZSmartPtr<ZThreadPosix>& out, const char* name,
                                        ZClassFactory* registry) {
  out = new ZThreadPosix(name, registry);
}

ZThreadPosix::~ZThreadPosix() {
  if (m_started && !m_joined) {
    if (pthread_equal(m_handle, pthread_self()))
      pthread_detach(m_handle);
    else
      pthread_join(m_handle, nullptr);
  }
  if (m_registry) m_registry->release();
}

void ZThreadPosix::selector(ZSmartPtr<ZSelector>& out) {
  lock();
  out = m_body;
  unlock();
}

void ZThreadPosix::setSelector(ZSelector* body) {
  ZSmartPtr<ZSelector> old;
  lock();
  old = std::move(m_body);
  m_body = body;
  unlock();
}

bool ZThreadPosix::isStarted() {
  lock();
  bool started = m_started;
  unlock();
  return started;
}

void ZThreadPosix::start() {
  lock();
  if (m_started) {
    unlock();
    return;
  }
  if (m_registry) {
    if (m_body) m_body->retainTarget();
    m_registry->registerThread(this);
  }
  // The count the body runs with is taken here, not in the new thread: the
  // owner may drop its reference before the thread gets to run.
  retain();
  CreateFunction create = gCreate.load();
  int error = (create ? create : &pthread_create)(&m_handle, nullptr, &ZThreadPosix::threadMain, this);
  if (error != 0) {
    zLog(kTag, this, 3, "failed to create thread with reason %s", std::strerror(error));
    ZSmartPtr<ZSelector> body = m_body;
    unlock();
    // Undo the registration, or shutdown would wait for a thread that
    // never ran.
    if (m_registry) {
      m_registry->unregisterThread(this);
      if (body) body->releaseTarget();
    }
    release();
    return;
  }
  m_started = true;
  if (m_priority != 1)
    ignoreResult(applyPriority(m_priority), "a priority the system refuses leaves the default one");
  unlock();
}

void* ZThreadPosix::threadMain(void* self) {
  static_cast<ZThreadPosix*>(self)->run();
  return nullptr;
}

void ZThreadPosix::run() {
  // One count on this object was taken by start(); one more on the body.
  ZSmartPtr<ZSelector> body;
  lock();
  body = m_body;
  unlock();

  setCurrent(this);
  nameCallingThread(name());
  void* alternateStack = installAlternateStack();
  if (body) body->invoke();
  removeAlternateStack(alternateStack);
  if (m_registry && body) body->releaseTarget();
  setFinished();

  lock();
  if (!m_joined) {
    m_joined = true;
    pthread_detach(pthread_self());
  }
  unlock();

  if (m_registry) m_registry->unregisterThread(this);
  setCurrent(nullptr);
  body.reset();
  release();  // may destroy this object
}

void ZThreadPosix::join() {
  lock();
  bool started = m_started;
  bool joined = m_joined;
  pthread_t handle = m_handle;
  // A body cannot wait for its own end; left unjoined, the thread detaches
  // itself when the body returns.
  if (started && !joined && pthread_equal(handle, pthread_self())) {
    unlock();
    zLog(kTag, this, 3, "skipping join of the calling thread");
    return;
  }
  // A join asked before the start must not mark the thread joined: its body
  // would then neither detach itself nor be joined, and leak the thread.
  if (started) m_joined = true;
  if (started && !joined) m_joiner = pthread_self();
  unlock();
  if (!started || joined) {
    zLog(kTag, this, 3, "skipping join %d created %d joined", started ? 1 : 0, joined ? 1 : 0);
    // Another caller's join may be under way: this one too returns only
    // once the body has ended (at once when the thread ended already).
    if (started && !pthread_equal(handle, pthread_self())) waitFinished();
    return;
  }
  int error = pthread_join(handle, nullptr);
  if (error != 0)
    zLog(kTag, this, 3, "join %lx error %d", static_cast<unsigned long>(handle), error);
}

ZResult ZThreadPosix::setPriority(int32_t priority) {
  lock();
  m_priority = priority;
  ZResult result = m_started ? applyPriority(priority) : ZResult(kZResultOK);
  unlock();
  return result;
}

ZResult ZThreadPosix::applyPriority(int32_t priority) {
  sched_param param{};
  int policy = SCHED_OTHER;
  if (priority == 0) {
    policy = SCHED_RR;
    param.sched_priority = sched_get_priority_max(SCHED_RR);
  }
  int error = pthread_setschedparam(m_handle, policy, &param);
  if (error != 0) {
    zLog(kTag, this, 3, "ZThread::setPriority %d error %d", priority, error);
    return kZResultFail;
  }
  return kZResultOK;
}

void ZThreadPosix::setName(const char* name) {
  if (name) nameCallingThread(name);
}

void ZThreadPosix::setCreateFunctionForTesting(CreateFunction create) { gCreate.store(create); }
